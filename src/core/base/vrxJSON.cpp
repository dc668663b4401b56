#include "core/base/vrxJSON.h"

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <functional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vrx {
namespace detail {
namespace {

// ---------------------------------------------------------------------------------
// Escaping of names and values added while EscapeStrings is set. The rules are
// defined per UTF-16 code unit, so UTF-8 is decoded first; a byte that does not start
// a well-formed sequence is taken as the code point of its own value (Latin-1), so
// that no input is lost.

uint32_t DecodeUTF8(std::string_view aText, size_t& aPos) {
  const auto* s = reinterpret_cast<const unsigned char*>(aText.data());
  const uint32_t lead = s[aPos];
  const int extra = lead < 0xC2 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead <= 0xF4 ? 3 : 0;
  if (extra == 0 || aPos + extra >= aText.size()) {
    ++aPos;
    return lead;
  }
  uint32_t cp = lead & (0x3Fu >> extra);
  for (int i = 1; i <= extra; ++i) {
    const uint32_t next = s[aPos + i];
    if ((next & 0xC0) != 0x80) {
      ++aPos;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF) {
    ++aPos;
    return lead;
  }
  aPos += size_t(extra) + 1;
  return cp;
}

void AppendUnitEscape(std::string& aOut, uint32_t aUnit) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[6] = {'\\', 'u', kHex[(aUnit >> 12) & 0xF], kHex[(aUnit >> 8) & 0xF],
                 kHex[(aUnit >> 4) & 0xF], kHex[aUnit & 0xF]};
  aOut.append(buf, 6);
}

std::string EscapeJSONText(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 8);
  size_t pos = 0;
  while (pos < aText.size()) {
    uint32_t cp = DecodeUTF8(aText, pos);
    switch (cp) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case '"': case '/': case '\\':
        out += '\\';
        out += char(cp);
        continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x10000) {
      AppendUnitEscape(out, cp);
    } else {
      cp -= 0x10000;
      AppendUnitEscape(out, 0xD800 + (cp >> 10));
      AppendUnitEscape(out, 0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Tokens. The reader and the entries that stay in the text share these scanners; each
// looks at every character of its token once, whatever the token holds.

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The first byte flagged (high bit set) in aFlags, a mask over the word read from aPos.
const char* FirstFlagged(const char* aPos, uint64_t aFlags) {
  if constexpr (std::endian::native == std::endian::little)
    return aPos + (std::countr_zero(aFlags) >> 3);
  else
    return aPos + (std::countl_zero(aFlags) >> 3);
}

// The first quotation mark or backslash in [aPos, aEnd), or aEnd; sixteen or eight
// bytes at a time while that many are left.
const char* FindQuoteOrBackslash(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  while (aEnd - aPos >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aPos));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)));
    if (hits) return aPos + std::countr_zero(unsigned(hits));
    aPos += 16;
  }
#endif
  while (aEnd - aPos >= 8) {
    uint64_t word;
    std::memcpy(&word, aPos, 8);
    const uint64_t quotes = word ^ (kOnes * '"');
    const uint64_t slashes = word ^ (kOnes * '\\');
    // A byte becomes zero where it matches; the lowest flagged byte is always a match.
    const uint64_t hits = (((quotes - kOnes) & ~quotes) | ((slashes - kOnes) & ~slashes)) & kHighs;
    if (hits) return FirstFlagged(aPos, hits);
    aPos += 8;
  }
  while (aPos < aEnd && *aPos != '"' && *aPos != '\\') ++aPos;
  return aPos;
}

// FindStringEnd past its quick look: the escapes and what follows them.
const char* FindStringEndScanning(const char* aPos, const char* aEnd) {
  aPos = FindQuoteOrBackslash(aPos, aEnd);
  for (;;) {
    if (aPos == aEnd) return nullptr;  // no closing quotation mark
    if (*aPos == '"') return aPos;
    const size_t pair = aPos + 1 < aEnd && aPos[1] == 'u' ? 6 : 2;
    if (size_t(aEnd - aPos) < pair) return nullptr;  // escape cut off by the end
    aPos += pair;
    // Escapes often come in runs: the next one may stand right here.
    if (aPos == aEnd || (*aPos != '\\' && *aPos != '"')) aPos = FindQuoteOrBackslash(aPos, aEnd);
  }
}

#ifdef __SSE2__
// The quotation marks among the sixteen bytes at aBlock, from the aSkip-th on, that
// come before the first backslash there (all of them when there is none), as bits
// counted from the aSkip-th byte.
[[gnu::always_inline]] inline unsigned QuotesBeforeBackslash(const char* aBlock, unsigned aSkip) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBlock));
  const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))) >> aSkip;
  const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))) >> aSkip;
  return quotes & ((slashes & (0u - slashes)) - 1u);
}
#endif

// From just after a string's opening quotation mark: its closing quotation mark, or
// nullptr when the text ends first. A backslash takes the next character with it,
// "\u" the four after the "u" as well, so a quotation mark that is not part of such a
// pair always ends the string. Most strings end within sixteen bytes and hold no
// escape, which one comparison settles without a call.
[[gnu::always_inline]] inline const char* FindStringEnd(const char* aPos, const char* aEnd) {
#ifdef __SSE2__
  if (aEnd - aPos >= 16) {
    if (const unsigned before = QuotesBeforeBackslash(aPos, 0)) return aPos + std::countr_zero(before);
  }
#endif
  return FindStringEndScanning(aPos, aEnd);
}

// FindStringEnd for a string of the text that begins at aBegin: near the text's end,
// the sixteen bytes that end there are looked at instead.
[[gnu::always_inline]] inline const char* FindStringEndIn(const char* aPos, const char* aBegin, const char* aEnd) {
#ifdef __SSE2__
  const ptrdiff_t left = aEnd - aPos;
  if (left < 16 && aEnd - aBegin >= 16) {
    if (const unsigned before = QuotesBeforeBackslash(aEnd - 16, unsigned(16 - left)))
      return aPos + std::countr_zero(before);
    return FindStringEndScanning(aPos, aEnd);
  }
#else
  (void)aBegin;
#endif
  return FindStringEnd(aPos, aEnd);
}

// Eight bytes at a time while that many are left: ids and times run to 10-19 digits.
inline const char* SkipDigits(const char* aPos, const char* aEnd) {
  while (aEnd - aPos >= 8) {
    uint64_t word;
    std::memcpy(&word, aPos, 8);
    // A byte is a digit when it is 0x30-0x39: its distance from "0" is below ten.
    // Flag the bytes whose distance has its high bit set or reaches ten (added
    // without the high bits, so that no carry crosses into the next byte).
    const uint64_t distance = word ^ (kOnes * '0');
    const uint64_t others = (((distance & ~kHighs) + kOnes * (0x80 - 10)) | distance) & kHighs;
    if (others) return FirstFlagged(aPos, others);
    aPos += 8;
  }
  while (aPos < aEnd && *aPos >= '0' && *aPos <= '9') ++aPos;
  return aPos;
}

// Optional sign, digits, optional fraction, optional exponent: the end of the literal
// that starts at aPos, or nullptr when it is not one.
inline const char* FindNumberEnd(const char* aPos, const char* aEnd) {
  if (*aPos == '+' || *aPos == '-') ++aPos;
  const char* digits = aPos;
  if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;
  if (aPos < aEnd && *aPos == '.') {
    digits = ++aPos;
    if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;  // "." without digits
  }
  if (aPos < aEnd && (*aPos == 'e' || *aPos == 'E')) {
    ++aPos;
    if (aPos < aEnd && (*aPos == '+' || *aPos == '-')) ++aPos;
    digits = aPos;
    if ((aPos = SkipDigits(aPos, aEnd)) == digits) return nullptr;  // exponent without digits
  }
  return aPos;
}

// ---------------------------------------------------------------------------------
// Entries that stay in the text. The reader made them from complete tokens only, so
// scanning them again always finds their end.

// The raw content of the entry's name, empty for an element of an array.
[[gnu::always_inline]] inline std::string_view SlotName(std::string_view aText, TvrxJSONSlot aSlot) {
  if (aSlot.FName == TvrxJSONSlot::NoName) return {};
  const char* start = aText.data() + aSlot.FName;
  size_t size = aSlot.NameSize();
  if (size == TvrxJSONSlot::LongName) size = size_t(FindStringEnd(start, aText.data() + aText.size()) - start);
  return {start, size};
}

// The kind of a scalar from its first character.
TvrxJSONtype TextValueType(char aFirst) {
  switch (aFirst) {
    case '"': return vrxJSONString;
    case 't': case 'T': case 'f': case 'F': return vrxJSONBoolean;
    case 'n': case 'N': return vrxJSONNull;
    default: return vrxJSONNumber;
  }
}

// The end of the scalar token that starts at aValue (a string's closing quotation
// mark included).
const char* ScalarEnd(std::string_view aText, uint32_t aValue) {
  const char* start = aText.data() + aValue;
  const char* end = aText.data() + aText.size();
  switch (*start) {
    case '"': return FindStringEnd(start + 1, end) + 1;
    case 't': case 'T': case 'n': case 'N': return start + 4;
    case 'f': case 'F': return start + 5;
    default: return FindNumberEnd(start, end);
  }
}

// The end of an InText entry's scalar token, as the reader recorded it.
const char* SlotValueEnd(std::string_view aText, TvrxJSONSlot aSlot) {
  const uint32_t size = aSlot.ValueSize();
  return size == TvrxJSONSlot::LongValue ? ScalarEnd(aText, aSlot.Where()) : aText.data() + aSlot.Where() + size;
}

// The scalar token [aStart, aEnd) as a member holds its value: a string's raw content,
// a number's literal, the lower-case word for the others.
std::string_view TokenValue(const char* aStart, const char* aEnd) {
  switch (*aStart) {
    case '"': return {aStart + 1, size_t(aEnd - aStart) - 2};
    case 't': case 'T': return "true";
    case 'f': case 'F': return "false";
    case 'n': case 'N': return "null";
    default: return {aStart, size_t(aEnd - aStart)};
  }
}

std::string_view SlotValue(std::string_view aText, TvrxJSONSlot aSlot) {
  return TokenValue(aText.data() + aSlot.Where(), SlotValueEnd(aText, aSlot));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Entry storage

TvrxJSONSlots::~TvrxJSONSlots() {
  if (FCapacity) std::free(FData);
}

void TvrxJSONSlots::Reallocate(size_t aCapacity) {
  // Never fewer than the entries present: a block made for borrowed entries takes
  // them all.
  aCapacity = std::max<size_t>(aCapacity, FSize);
  if (aCapacity > UINT32_MAX) throw std::bad_alloc();  // more entries than positions count
  // Entries are trivially copyable, so realloc may move them; an empty block is
  // freed rather than reallocated to size 0.
  static_assert(std::is_trivially_copyable_v<TvrxJSONSlot>);
  if (aCapacity == 0) {
    Release();
    return;
  }
  if (FCapacity == 0) {
    // Borrowed entries (or none) move into a block of their own.
    auto* block = static_cast<TvrxJSONSlot*>(std::malloc(aCapacity * sizeof(TvrxJSONSlot)));
    if (!block) throw std::bad_alloc();
    if (FSize) std::memcpy(block, FData, FSize * sizeof(TvrxJSONSlot));
    FData = block;
  } else {
    void* block = std::realloc(FData, aCapacity * sizeof(TvrxJSONSlot));
    if (!block) throw std::bad_alloc();
    FData = static_cast<TvrxJSONSlot*>(block);
  }
  FCapacity = uint32_t(aCapacity);
}

void TvrxJSONSlots::Own() {
  if (FCapacity == 0 && FSize) Reallocate(FSize);
}

void TvrxJSONSlots::Release() {
  if (FCapacity) std::free(FData);
  FData = nullptr;
  FSize = FCapacity = 0;
}

void TvrxJSONSlots::Assign(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast) {
  const size_t count = size_t(aLast - aFirst);
  FSize = 0;  // nothing present is kept (nor copied out of a borrowed block)
  if (count > FCapacity) Reallocate(count);
  if (count) std::memcpy(FData, aFirst, count * sizeof(TvrxJSONSlot));
  FSize = uint32_t(count);
}

void TvrxJSONSlots::AppendGrowing(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast) {
  const size_t count = size_t(aLast - aFirst);
  const size_t size = size_t(FSize) + count;
  if (size > FCapacity) Reallocate(std::max<size_t>({size, 2 * size_t(FCapacity), 64}));
  std::memcpy(FData + FSize, aFirst, count * sizeof(TvrxJSONSlot));
  FSize = uint32_t(size);
}

void TvrxJSONSlots::Fit() {
  if (FCapacity > size_t(FSize) + 4096) Reallocate(FSize);
}

// ---------------------------------------------------------------------------------
// Index of a document's names: for each name, the position of its first entry and the
// number of entries that carry it. Open addressing with linear probing; a bucket
// holds a position and the name's hash, and the name itself is read from the entry
// at that position, so the index holds no copies of names.
//
// Names of member objects can change behind the document's back (SetName): a rename
// of a member that an index has seen counts in NameChanges, and an index built before
// the last such rename is dropped and built again on the next look-up.

std::atomic<uint64_t>& NameChanges() {
  static std::atomic<uint64_t> changes{0};
  return changes;
}

class TvrxJSONIndex {
public:
  explicit TvrxJSONIndex(const TvrxJSON& aDoc)
      : FDoc(aDoc), FBuilt(NameChanges().load(std::memory_order_relaxed)), FBuckets(16) {
    std::string_view name;
    for (size_t i = 0; i < aDoc.FData.size(); ++i)
      if (aDoc.NameAt(i, name)) Added(i, name);
  }

  bool IsCurrent() const { return FBuilt == NameChanges().load(std::memory_order_relaxed); }

  size_t Find(std::string_view aName) const {
    const size_t b = FindBucket(aName, Hash(aName));
    return b == npos ? npos : FBuckets[b].Pos;
  }

  // The entry at aPos now carries aName.
  void Added(size_t aPos, std::string_view aName) {
    FDoc.MarkIndexed(aPos);
    const uint32_t hash = Hash(aName);
    const size_t b = FindBucket(aName, hash);
    if (b != npos) {
      TBucket& bucket = FBuckets[b];
      ++bucket.Count;
      if (aPos < bucket.Pos) bucket.Pos = uint32_t(aPos);
      return;
    }
    if (2 * (FUsed + 1) > FBuckets.size()) Grow();
    size_t free = hash & Mask();
    while (FBuckets[free].Count != 0) free = (free + 1) & Mask();
    FBuckets[free] = {uint32_t(aPos), hash, 1};
    ++FUsed;
  }

  // The entry at aPos, which carries aName, is about to be replaced; the entries
  // after it still carry their names.
  void Removed(size_t aPos, std::string_view aName) {
    const size_t b = FindBucket(aName, Hash(aName));
    if (b == npos) return;
    TBucket& bucket = FBuckets[b];
    if (--bucket.Count == 0) {
      Erase(b);
      return;
    }
    if (bucket.Pos != aPos) return;  // an earlier entry still comes first
    std::string_view name;
    for (size_t i = aPos + 1; i < FDoc.FData.size(); ++i) {
      if (FDoc.NameAt(i, name) && name == aName) {
        bucket.Pos = uint32_t(i);
        return;
      }
    }
    Erase(b);
  }

private:
  static constexpr size_t npos = std::string_view::npos;

  // Count 0: a free bucket.
  struct TBucket {
    uint32_t Pos = 0;
    uint32_t Hash = 0;
    uint32_t Count = 0;
  };

  static uint32_t Hash(std::string_view aName) { return uint32_t(std::hash<std::string_view>{}(aName)); }
  size_t Mask() const { return FBuckets.size() - 1; }

  size_t FindBucket(std::string_view aName, uint32_t aHash) const {
    std::string_view name;
    for (size_t b = aHash & Mask();; b = (b + 1) & Mask()) {
      const TBucket& bucket = FBuckets[b];
      if (bucket.Count == 0) return npos;
      if (bucket.Hash == aHash && FDoc.NameAt(bucket.Pos, name) && name == aName) return b;
    }
  }

  void Grow() {
    std::vector<TBucket> old(FBuckets.size() * 2);
    old.swap(FBuckets);
    for (const TBucket& bucket : old) {
      if (bucket.Count == 0) continue;
      size_t b = bucket.Hash & Mask();
      while (FBuckets[b].Count != 0) b = (b + 1) & Mask();
      FBuckets[b] = bucket;
    }
  }

  // Frees bucket aHole and moves later buckets of the same probe run back into it, so
  // that no run is broken by a free bucket.
  void Erase(size_t aHole) {
    for (size_t next = (aHole + 1) & Mask(); FBuckets[next].Count != 0; next = (next + 1) & Mask()) {
      const size_t home = FBuckets[next].Hash & Mask();
      if (((next - home) & Mask()) >= ((next - aHole) & Mask())) {
        FBuckets[aHole] = FBuckets[next];
        aHole = next;
      }
    }
    FBuckets[aHole] = TBucket();
    --FUsed;
  }

  const TvrxJSON& FDoc;
  const uint64_t FBuilt;
  std::vector<TBucket> FBuckets;
  size_t FUsed = 0;
};

// A container being read (see the reader below).
struct TvrxJSONReadFrame {
  uint32_t Mark;        // where its entries begin on the builder's stack
  uint32_t Name;        // its member's name: offset of the first character, or NoName
  uint32_t Start;       // offset of its opening bracket
  uint32_t NameSize;
  size_t MemberBase;    // (member objects) where the enclosing container's members begin
  bool Object;
};

// What a document has only once members were asked for or added, or an owner holds it.
struct TvrxJSONExtra {
  std::vector<IvrxObjectJSON> Members;
  std::unique_ptr<TvrxJSONIndex> Index;
  TvrxJSONOwnerLink* OwnerLink = nullptr;
};

// What a read leaves behind: the copy of the text, and the entries of every nested
// container in one block, each container's entries together (its number indexes
// Containers). A document for a nested container is made only when it is asked for;
// those made as views (FindChild, ItemChild) stay here and are used again by later
// reads, those handed out in a member object (GetNode, GetItem) of a document that
// holds the storage leave and hold it too, so that their values outlive the next read
// of the document.
//
// Nothing the storage owns may hold the storage, or neither would ever be freed. The
// views it owns hold it only through their member objects, so a container handed out
// in a member object of a view gets a storage of its own (CopyOut), not this one.
struct TvrxJSONStorage : std::enable_shared_from_this<TvrxJSONStorage> {
  struct TContainer {
    // Its entries in Store; how many; its text: length and offset.
    uint32_t First, Count, Bytes, Start;
  };

  std::string Text;
  TvrxJSONSlots Store;
  std::vector<TContainer> Containers;
  // Documents for containers by number, kept for the next read. MadeIn holds, for
  // each, the number of the read (Reads) it was made for: those of this read stand for
  // its containers, so that a new read needs only a new number (IsMade).
  std::vector<IvrxJSON> Children;
  std::vector<uint32_t> MadeIn;
  uint32_t Reads = 1;
  // The reader's stack of open containers, kept for the next read.
  std::vector<TvrxJSONReadFrame> Frames;

  // Ready for reading aText, keeping the room of the last read unless it is far more
  // than aText can need (each entry and each container takes a character or more).
  void Reset(std::string_view aText) {
    const size_t most = 2 * aText.size() + 4096;
    const bool inside = aText.data() >= Text.data() && aText.data() <= Text.data() + Text.size();
    if (!inside && Text.capacity() > most + (1 << 16)) std::string().swap(Text);
    Text.assign(aText);
    if (Store.capacity() > most) Store = TvrxJSONSlots();
    Store.Clear();
    if (Containers.capacity() > most) Containers = {};
    Containers.clear();
    if (Children.size() > most / 4) {
      Children = {};
      MadeIn = {};
    }
    if (++Reads == 0) {
      // After four billion reads: no mark may stand for this one.
      std::fill(MadeIn.begin(), MadeIn.end(), 0);
      Reads = 1;
    }
  }

  bool IsMade(uint32_t aId) const { return aId < MadeIn.size() && MadeIn[aId] == Reads; }

  const TvrxJSON* MadeChild(uint32_t aId) const { return IsMade(aId) ? Children[aId].get() : nullptr; }

  // Room for a view of every container of this read; Children has a place for every
  // mark.
  void SizeViews() {
    if (MadeIn.size() < Containers.size()) MadeIn.resize(Containers.size(), 0);
    if (Children.size() < MadeIn.size()) Children.resize(MadeIn.size());
  }

  TvrxJSON* View(TvrxJSON& aDoc, uint32_t aId) {
    const TContainer& c = Containers[aId];
    aDoc.FData.Borrow(Store.begin() + c.First, c.Count);
    aDoc.FNamesSeen = 0;
    aDoc.FNameBits = 0;
    aDoc.FReadBytes = c.Bytes;
    aDoc.FIsArray = false;
    aDoc.EscapeStrings = false;
    aDoc.UseStore(this);
    MadeIn[aId] = Reads;
    return &aDoc;
  }

  // Child for a container without a view yet, or whose view was asked for more
  // than reads (member objects, an index, entries of its own): those go.
  [[gnu::noinline]] TvrxJSON* FreshView(uint32_t aId) {
    if (aId >= MadeIn.size()) SizeViews();
    IvrxJSON& place = Children[aId];
    if (MadeIn[aId] == Reads) return place.get();
    if (!place) place = std::make_shared<TvrxJSON>();
    TvrxJSON& doc = *place;
    doc.FData = TvrxJSONSlots();
    doc.FStorage.reset();
    if (doc.FExtra) {
      doc.FExtra->Members.clear();
      doc.FExtra->Index.reset();
    }
    return View(doc, aId);
  }

  // The document of container aId, made on first use in this read. It reads the
  // container's entries here in Store (borrowed: nothing is copied), which stay as
  // they are until the next read resets the storage, and copies them only when it
  // changes them. A view used before in the same way (nothing asked of it but
  // reads) needs only its entries.
  TvrxJSON* Child(uint32_t aId) {
    if (aId < MadeIn.size()) {
      TvrxJSON* doc = Children[aId].get();
      if (MadeIn[aId] == Reads) return doc;
      if (doc && !doc->FExtra && !doc->FStorage && doc->FData.capacity() == 0) return View(*doc, aId);
    }
    return FreshView(aId);
  }

  // The document of container aId for a member object: it leaves the views and keeps
  // this storage alive.
  IvrxJSON HandOut(uint32_t aId) {
    Child(aId);
    IvrxJSON doc = std::move(Children[aId]);
    MadeIn[aId] = 0;
    doc->FStorage = shared_from_this();
    return doc;
  }

  // The document of container aId for a member object of a view, in a storage of its
  // own that holds the container's text and the entries below it. The documents made
  // for it and for the containers inside it move along, so that pointers to them stay
  // good and changes made through them stay in the text.
  IvrxJSON CopyOut(uint32_t aId) {
    const TContainer c = Containers[aId];
    auto copy = std::make_shared<TvrxJSONStorage>();
    copy->Text.assign(Text, c.Start, c.Bytes);
    IvrxJSON doc;
    if (MadeChild(aId)) {
      doc = std::move(Children[aId]);
      MadeIn[aId] = 0;
    } else {
      doc = std::make_shared<TvrxJSON>();
      doc->FData.Assign(Store.begin() + c.First, Store.begin() + c.First + c.Count);
      doc->FReadBytes = c.Bytes;
    }
    for (size_t i = 0; i < doc->FData.size(); ++i) doc->FData[i] = copy->Moved(*this, doc->FData[i], c.Start);
    doc->FStorage = std::move(copy);
    doc->UseStore(doc->FStorage.get());
    return doc;
  }

private:
  // aSlot of aFrom, whose text this storage holds from offset aStart on, as an entry
  // of this storage; a nested container comes over with its entries.
  TvrxJSONSlot Moved(TvrxJSONStorage& aFrom, TvrxJSONSlot aSlot, uint32_t aStart) {
    if (aSlot.FName != TvrxJSONSlot::NoName) aSlot.FName -= aStart;
    switch (aSlot.Kind()) {
      case TvrxJSONSlot::InText:
        return TvrxJSONSlot::Make(aSlot.FName, TvrxJSONSlot::InText, aSlot.Where() - aStart, aSlot.FSizes);
      case TvrxJSONSlot::ChildObject:
      case TvrxJSONSlot::ChildList:
        return TvrxJSONSlot::Make(aSlot.FName, aSlot.Kind(), MovedContainer(aFrom, aSlot.Where(), aStart),
                                  aSlot.FSizes);
      default:
        return aSlot;
    }
  }

  uint32_t MovedContainer(TvrxJSONStorage& aFrom, uint32_t aId, uint32_t aStart) {
    const TContainer c = aFrom.Containers[aId];
    const auto id = uint32_t(Containers.size());
    const auto first = uint32_t(Store.size());
    TvrxJSON* made = aFrom.IsMade(aId) ? aFrom.Children[aId].get() : nullptr;
    // A container with a document stands in that document's entries only (they may
    // have changed); its entries here are not read before the next read of the text.
    Containers.push_back({first, made ? 0 : c.Count, c.Bytes, c.Start - aStart});
    if (made) {
      if (Children.size() <= id) Children.resize(id + 1);
      if (MadeIn.size() <= id) MadeIn.resize(id + 1, 0);
      Children[id] = std::move(aFrom.Children[aId]);
      aFrom.MadeIn[aId] = 0;
      MadeIn[id] = Reads;
      made->UseStore(this);
      for (size_t i = 0; i < made->FData.size(); ++i) made->FData[i] = Moved(aFrom, made->FData[i], aStart);
      return id;
    }
    Store.Append(aFrom.Store.begin() + c.First, aFrom.Store.begin() + c.First + c.Count);
    // By index: containers further in append to Store.
    for (uint32_t i = first; i < first + c.Count; ++i) {
      const TvrxJSONSlot slot = Moved(aFrom, Store[i], aStart);
      Store[i] = slot;
    }
    return id;
  }
};

// ---------------------------------------------------------------------------------
// Reader: one loop over the whole text. The containers being read are kept on a stack
// of frames rather than on the call stack, so that a value costs a switch and no call
// however deep it lies. What the values become is the builder's affair: entries that
// stay in the storage's copy of the text (TSlotBuilder), or member objects
// (TMemberBuilder). A fault ends the read: the entries made before it stay, and every
// container still open is closed with what it holds.
//
// A text of up to MaxTextBytes is copied into the storage and its scalars stay there
// as entries; a larger one (offsets would not fit an entry) gets member objects and
// a document of its own for each nested container.


// The records the compact loop writes (entries, frames, containers) are a few 32-bit
// fields each: GCC gathers them in vector registers first, which takes more
// instructions than storing the fields.
#if defined(__GNUC__) && !defined(__clang__)
#define VRX_JSON_SCALAR_STORES [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define VRX_JSON_SCALAR_STORES
#endif

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

bool SkipBlanksAndComments(const char*& aPos, const char* aEnd) {
  while (aPos < aEnd) {
    if (IsBlank(*aPos)) {
      ++aPos;
    } else if (*aPos == '#') {
      const void* lf = std::memchr(aPos, '\n', size_t(aEnd - aPos));
      aPos = lf ? static_cast<const char*>(lf) : aEnd;
    } else {
      return true;
    }
  }
  return false;
}

// Skips blanks and "#" comments (up to the next line feed); false at the end.
inline bool SkipBlanks(const char*& aPos, const char* aEnd) {
  // Compact text: the next character is already what comes (blanks are all below "!").
  if (aPos < aEnd && static_cast<unsigned char>(*aPos) > ' ' && *aPos != '#') [[likely]]
    return true;
  return SkipBlanksAndComments(aPos, aEnd);
}

// true, false and null in any letter case; the position moves past the word's length
// even when it does not match.
bool ReadWord(const char*& aPos, const char* aEnd, std::string_view aWord) {
  if (size_t(aEnd - aPos) < aWord.size()) {
    aPos = aEnd;
    return false;
  }
  const char* start = aPos;
  aPos += aWord.size();
  for (size_t i = 0; i < aWord.size(); ++i)
    if ((start[i] | 0x20) != aWord[i]) return false;
  return true;
}

uint32_t Offset(const char* aPos, const char* aBegin) { return uint32_t(aPos - aBegin); }

uint32_t ReadBytes(const char* aStart, const char* aPos) {
  return uint32_t(std::min<size_t>(size_t(aPos - aStart), UINT32_MAX));
}

// The containers from the one whose opening bracket lies just before aPos (an object
// when aObject is set) to its end: the position after its closing bracket, or where a
// fault stopped the read. aFrames starts empty.
//
// A read another loop began goes on from where that one left it: aFrames holds its
// aOpen containers open below the outermost, the innermost an object when aInObject
// is set, and aPos lies before a member or an element, or after a value (aAfterValue).
template <class TBuilder>
const char* ReadContainers(TBuilder& aBuilder, std::vector<TvrxJSONReadFrame>& aFrames, const char* aBegin,
                           const char* aPos, const char* aEnd, const bool aObject, size_t aOpen = 0,
                           bool aInObject = false, bool aAfterValue = false) {
  constexpr uint32_t NoName = TvrxJSONSlot::NoName;
  const char* pos = aPos;
  // Containers open below the outermost one (the frames' count, kept at hand).
  size_t open = aOpen;
  bool object = aOpen ? aInObject : aObject;
  uint32_t name = NoName;
  size_t nameSize = 0;
  const char* start;
  const char* end;
  if (aAfterValue) goto next;
  for (;;) {
    // A member, an element or the end of the container; commas are optional.
    if (!SkipBlanks(pos, aEnd)) break;  // end of text before the closing bracket
    if (object) {
      if (*pos == '}') goto close;
      if (*pos != '"' || !(end = FindStringEnd(pos + 1, aEnd))) break;  // a name must be a string
      name = Offset(pos + 1, aBegin);
      nameSize = size_t(end - pos - 1);
      pos = end + 1;
      // Compact text has the colon and the value right there.
      if (pos < aEnd && *pos == ':') {
        ++pos;
      } else {
        if (!SkipBlanks(pos, aEnd) || *pos != ':') break;
        ++pos;
      }
      if (!SkipBlanks(pos, aEnd)) break;
    } else {
      if (*pos == ']') goto close;
      name = NoName;
      nameSize = 0;
    }
    start = pos;
    switch (*pos) {
      case '"':
        if (!(end = FindStringEnd(pos + 1, aEnd))) goto fail;
        pos = end + 1;
        break;
      case '{':
      case '[':
        if (open + 1 >= size_t(TvrxJSON::MaxDepth)) goto fail;  // nesting too deep
        object = *pos == '{';
        aBuilder.Open(aFrames, name, nameSize, Offset(pos, aBegin), object);
        ++open;
        ++pos;
        continue;
      case 't': case 'T':
        if (!ReadWord(pos, aEnd, "true")) goto fail;
        break;
      case 'f': case 'F':
        if (!ReadWord(pos, aEnd, "false")) goto fail;
        break;
      case 'n': case 'N':
        if (!ReadWord(pos, aEnd, "null")) goto fail;
        break;
      default:
        if (!(end = FindNumberEnd(pos, aEnd))) goto fail;
        pos = end;
        break;
    }
    if (!aBuilder.Scalar(name, nameSize, start, pos)) break;
  next:
    // After a value: blanks, then an optional comma (compact text: the comma is next).
    if (pos < aEnd && *pos == ',') {
      ++pos;
      continue;
    }
    if (!SkipBlanks(pos, aEnd)) break;
    if (*pos == ',') ++pos;
    continue;
  close:
    ++pos;
    if (open == 0) return pos;
    aBuilder.Close(aFrames, pos);
    --open;
    object = open == 0 ? aObject : aFrames.back().Object;
    goto next;
  }
fail:
  // Each container still open keeps what was read of it.
  for (; open > 0; --open) aBuilder.Close(aFrames, pos);
  return pos;
}

}  // namespace

class TvrxJSONReader {
public:
  static constexpr size_t MaxTextBytes = TvrxJSONSlot::MaxWhere;

  // aStorage holds the copy of the text to read; null: read aText into member objects.
  TvrxJSONReader(std::string_view aText, TvrxJSONStorage* aStorage) : FStorage(aStorage) {
    if (aStorage) aText = aStorage->Text;
    FBegin = aText.data();
    FEnd = aText.data() + aText.size();
  }

  // aDoc has been cleared; aSlots is storage to reuse for its entries.
  void ReadDocument(TvrxJSON& aDoc, TvrxJSONSlots aSlots) {
    if (FStorage) {
      TSlotBuilder builder(*FStorage, std::move(aSlots));
      Read(aDoc, builder, FStorage->Frames);
    } else {
      TMemberBuilder builder(FBegin, std::move(aSlots));
      std::vector<TvrxJSONReadFrame> frames;
      Read(aDoc, builder, frames);
    }
  }

private:
  // Entries in the storage: a scalar stays in the copy of the text, the entries of a
  // nested container move into the storage's block when it ends.
  class TSlotBuilder {
  public:
    TSlotBuilder(TvrxJSONStorage& aStorage, TvrxJSONSlots aSlots)
        : FStorage(aStorage), FBegin(aStorage.Text.data()), FSlots(std::move(aSlots)) {}

    bool Scalar(uint32_t aName, size_t aNameSize, const char* aStart, const char* aEnd) {
      FSlots.push_back(TvrxJSONSlot::Make(aName, TvrxJSONSlot::InText, Offset(aStart, FBegin),
                                          TvrxJSONSlot::Sizes(aNameSize, size_t(aEnd - aStart))));
      return true;
    }
    void Open(std::vector<TvrxJSONReadFrame>& aFrames, uint32_t aName, size_t aNameSize, uint32_t aStart,
              bool aObject) {
      aFrames.push_back({uint32_t(FSlots.size()), aName, aStart,
                         uint32_t(std::min<size_t>(aNameSize, TvrxJSONSlot::LongName)), 0, aObject});
    }
    [[gnu::always_inline]] void Close(std::vector<TvrxJSONReadFrame>& aFrames, const char* aPos) {
      const TvrxJSONReadFrame frame = aFrames.back();
      aFrames.pop_back();
      const auto id = uint32_t(FStorage.Containers.size());
      const uint32_t count = uint32_t(FSlots.size()) - frame.Mark;
      FStorage.Containers.push_back(
          {uint32_t(FStorage.Store.size()), count, ReadBytes(FBegin + frame.Start, aPos), frame.Start});
      FStorage.Store.Append(FSlots.begin() + frame.Mark, count);
      FSlots.Truncate(frame.Mark);
      const auto kind = frame.Object ? TvrxJSONSlot::ChildObject : TvrxJSONSlot::ChildList;
      FSlots.push_back(TvrxJSONSlot::Make(frame.Name, kind, id, TvrxJSONSlot::Sizes(frame.NameSize, 0)));
    }
    void Finish(TvrxJSON& aDoc) {
      aDoc.FData = std::move(FSlots);
      aDoc.FData.Fit();
    }

    // Where ReadCompact left the read.
    struct TCompactEnd {
      const char* Pos;
      size_t Open;       // containers open below the outermost (in the frames)
      bool Object;       // the innermost open container is an object
      bool AfterValue;   // Pos lies after a value, else before a member or an element
      bool Done;         // the outermost container was closed; Pos lies after it
    };

    // The reader's loop for the texts programs mostly exchange: compact (no blanks,
    // no comments), commas between values, words in lower case, a few levels deep.
    // The text's copy ends in a zero byte (aEnd), which no test below takes for a
    // character it looks for, so most tests need no look at the end. Anything else
    // leaves the read to ReadContainers, at the start of the member or element where
    // it stands (nothing of it made yet) or right after a value, with the containers
    // still open in aFrames: what it reads and where a fault stops it are then its
    // own, as if it had read the whole text.
    VRX_JSON_SCALAR_STORES
    TCompactEnd ReadCompact(std::vector<TvrxJSONReadFrame>& aFrames, const char* aPos, const char* aEnd,
                            bool aObject) {
      constexpr size_t Deepest = 32;
      // An open container: where its entries begin on the stack, its member's name,
      // its opening bracket, and the sizes of its entry (its name's length) with, in
      // the lowest bit (the value's length, none for a container), whether the
      // container it lies in is an object.
      struct TOpen {
        uint32_t Mark, Name, Start, Sizes;
      };
      TOpen opened[Deepest];
      const char* const begin = FBegin;
      const char* pos = aPos;
      size_t open = 0;
      bool object = aObject;
      bool after = false;
      // The entry stack and the storage's block, filled through local pointers and
      // sizes: stores of entries cannot then be taken to change them. Both keep Spare
      // entries of room beyond those used, so that a container's entries move in
      // sixteen-byte steps that may run past them.
      constexpr size_t Spare = 2;
      static_assert(Spare * sizeof(TvrxJSONSlot) >= 15);
      TvrxJSONSlots& store = FStorage.Store;
      TvrxJSONSlot* slots = FSlots.Room(Spare + 1);
      size_t slotCount = FSlots.size();
      size_t slotLimit = FSlots.capacity() - Spare;
      TvrxJSONSlot* stored = store.Room(0);
      size_t storeCount = store.size(), storeRoom = store.capacity();
      const auto push = [&](TvrxJSONSlot aSlot) {
        if (slotCount >= slotLimit) [[unlikely]] {
          FSlots.Resize(slotCount);
          slots = FSlots.Room(Spare + 1);
          slotLimit = FSlots.capacity() - Spare;
        }
        slots[slotCount++] = aSlot;
      };
      for (;;) {
        uint32_t name = TvrxJSONSlot::NoName;
        uint32_t nameSizes = 0;  // the name's part of the entry's sizes
        const char* value = pos;
        const char* valueEnd;
        if (object) {
          if (*pos != '"') {
            if (*pos == '}') goto close;
            break;
          }
          const char* end = FindStringEndIn(pos + 1, begin, aEnd);
          if (!end || end[1] != ':') break;
          name = Offset(pos + 1, begin);
          nameSizes = TvrxJSONSlot::Sizes(size_t(end - pos - 1), 0);
          value = end + 2;
        } else if (*pos == ']') {
          goto close;
        }
        // Strings first: most values are.
        if (*value == '"') {
          if (!(valueEnd = FindStringEndIn(value + 1, begin, aEnd))) goto stop;
          ++valueEnd;
        } else switch (*value) {
          case '{':
          case '[':
            if (open == Deepest) goto stop;
            opened[open++] = {uint32_t(slotCount), name, Offset(value, begin),
                              nameSizes | uint32_t(object)};
            object = *value == '{';
            pos = value + 1;
            continue;
          case '-': case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9': {
            // Integers end at a byte that carries no number on; the others go through
            // the full scan.
            const char* digits = value + (*value == '-');
            valueEnd = SkipDigits(digits, aEnd);
            if (valueEnd == digits || *valueEnd == '.' || (*valueEnd | 0x20) == 'e')
              if (!(valueEnd = FindNumberEnd(value, aEnd))) goto stop;
            break;
          }
          case 't':
          case 'n':
            if (aEnd - value < 4 || std::memcmp(value, *value == 't' ? "true" : "null", 4) != 0) goto stop;
            valueEnd = value + 4;
            break;
          case 'f':
            if (aEnd - value < 5 || std::memcmp(value, "false", 5) != 0) goto stop;
            valueEnd = value + 5;
            break;
          default:
            goto stop;
        }
        push(TvrxJSONSlot::Make(name, TvrxJSONSlot::InText, Offset(value, begin),
                                nameSizes | TvrxJSONSlot::Sizes(0, size_t(valueEnd - value))));
        pos = valueEnd;
      next:
        if (*pos == ',') {
          ++pos;
          continue;
        }
        if (*pos != (object ? '}' : ']')) {
          after = true;
          break;
        }
      close:
        ++pos;
        if (open == 0) {
          FSlots.Resize(slotCount);
          store.Resize(storeCount);
          return {pos, 0, false, false, true};
        }
        {
          const TOpen frame = opened[--open];
          const auto id = uint32_t(FStorage.Containers.size());
          const size_t count = slotCount - frame.Mark;
          // Texts kept in the storage are shorter than MaxWhere: their lengths fit.
          FStorage.Containers.push_back(
              {uint32_t(storeCount), uint32_t(count), Offset(pos, begin) - frame.Start, frame.Start});
          if (storeCount + count + Spare > storeRoom) [[unlikely]] {
            store.Resize(storeCount);
            stored = store.Room(count + Spare);
            storeRoom = store.capacity();
          }
#ifdef __SSE2__
          const char* from = reinterpret_cast<const char*>(slots + frame.Mark);
          char* to = reinterpret_cast<char*>(stored + storeCount);
          for (size_t done = 0; done < count * sizeof(TvrxJSONSlot); done += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
#else
          if (count) std::memcpy(stored + storeCount, slots + frame.Mark, count * sizeof(TvrxJSONSlot));
#endif
          storeCount += count;
          // The container's entry takes the place of its first: within the room the
          // stack had for its entries (at least up to its mark).
          const auto kind = object ? TvrxJSONSlot::ChildObject : TvrxJSONSlot::ChildList;
          slots[frame.Mark] = TvrxJSONSlot::Make(frame.Name, kind, id, frame.Sizes & ~uint32_t(1));
          slotCount = frame.Mark + 1;
          object = frame.Sizes & 1;
        }
        goto next;
      }
    stop:
      FSlots.Resize(slotCount);
      store.Resize(storeCount);
      // The containers still open, as ReadContainers keeps them.
      aFrames.clear();
      for (size_t k = 0; k < open; ++k) {
        const TOpen& frame = opened[k];
        const bool kind = k + 1 < open ? opened[k + 1].Sizes & 1 : object;
        aFrames.push_back({frame.Mark, frame.Name, frame.Start, frame.Sizes >> TvrxJSONSlot::NameSizeShift, 0, kind});
      }
      return {pos, open, object, after, false};
    }

  private:
    TvrxJSONStorage& FStorage;
    const char* FBegin;
    TvrxJSONSlots FSlots;
  };

  // Member objects, and a document of its own for each nested container.
  class TMemberBuilder {
  public:
    TMemberBuilder(const char* aBegin, TvrxJSONSlots aSlots) : FBegin(aBegin), FSlots(std::move(aSlots)) {}

    bool Scalar(uint32_t aName, size_t aNameSize, const char* aStart, const char* aEnd) {
      auto member = NewMember(aName, aNameSize, TextValueType(*aStart));
      member->FValue = Variant(std::string(TokenValue(aStart, aEnd)));
      return AddMember(std::move(member));
    }
    void Open(std::vector<TvrxJSONReadFrame>& aFrames, uint32_t aName, size_t aNameSize, uint32_t aStart,
              bool aObject) {
      aFrames.push_back({uint32_t(FSlots.size()), aName, aStart, uint32_t(aNameSize), FMemberBase, aObject});
      FMemberBase = FMembers.size();
    }
    void Close(std::vector<TvrxJSONReadFrame>& aFrames, const char* aPos) {
      const TvrxJSONReadFrame frame = aFrames.back();
      aFrames.pop_back();
      auto child = std::make_shared<TvrxJSON>();
      child->FReadBytes = ReadBytes(FBegin + frame.Start, aPos);
      TakeEntries(*child, frame.Mark, FMemberBase);
      FMemberBase = frame.MemberBase;
      auto member = NewMember(frame.Name, frame.NameSize, frame.Object ? vrxJSONObject : vrxJSONList);
      member->FJSONObject = std::move(child);
      AddMember(std::move(member));
    }
    void Finish(TvrxJSON& aDoc) { TakeEntries(aDoc, 0, 0); }

  private:
    IvrxObjectJSON NewMember(uint32_t aName, size_t aNameSize, TvrxJSONtype aType) const {
      auto member = std::make_shared<TvrxObjectJSON>();
      if (aName != TvrxJSONSlot::NoName) member->FName.assign(FBegin + aName, aNameSize);
      member->FJSONType = aType;
      return member;
    }

    bool AddMember(IvrxObjectJSON aMember) {
      const size_t where = FMembers.size() - FMemberBase;
      if (where > TvrxJSONSlot::MaxWhere) return false;  // more members than an entry can index
      FSlots.push_back(TvrxJSONSlot::Make(TvrxJSONSlot::NoName, TvrxJSONSlot::Member, where));
      FMembers.push_back(std::move(aMember));
      return true;
    }

    // Moves the stack's entries above the marks into aDoc. A whole stack moves without
    // a copy (the top level, or a container that is the first thing read); nested
    // containers may have left it far larger than needed.
    void TakeEntries(TvrxJSON& aDoc, size_t aSlotMark, size_t aMemberMark) {
      if (aSlotMark == 0) {
        aDoc.FData = std::move(FSlots);
        FSlots = TvrxJSONSlots();
        aDoc.FData.Fit();
      } else {
        aDoc.FData.Assign(FSlots.begin() + aSlotMark, FSlots.end());
        FSlots.Truncate(aSlotMark);
      }
      if (FMembers.size() > aMemberMark) MoveAbove(FMembers, aMemberMark, aDoc.Extra().Members);
    }

    template <class T>
    static void MoveAbove(std::vector<T>& aStack, size_t aMark, std::vector<T>& aTo) {
      if (aMark == 0) {
        aTo = std::move(aStack);
        aStack = {};
        if (aTo.capacity() > 2 * aTo.size() + 1024) aTo.shrink_to_fit();
      } else if (aStack.size() > aMark) {
        aTo.assign(std::make_move_iterator(aStack.begin() + ptrdiff_t(aMark)), std::make_move_iterator(aStack.end()));
        aStack.resize(aMark);
      }
    }

    const char* FBegin;
    TvrxJSONSlots FSlots;
    std::vector<IvrxObjectJSON> FMembers;
    // Where the innermost container's members begin on their stack; the indexes in its
    // entries count from there.
    size_t FMemberBase = 0;
  };

  template <class TBuilder>
  void Read(TvrxJSON& aDoc, TBuilder& aBuilder, std::vector<TvrxJSONReadFrame>& aFrames) {
    const char* pos = FBegin;
    aFrames.clear();
    if (pos < FEnd && *pos == '[') {
      aDoc.FIsArray = true;
      pos = ReadOutermost(aBuilder, aFrames, pos + 1, false);
    } else if (SkipBlanks(pos, FEnd) && *pos == '{') {
      pos = ReadOutermost(aBuilder, aFrames, pos + 1, true);
    }
    aDoc.FReadBytes = ReadBytes(FBegin, pos);
    aBuilder.Finish(aDoc);
  }

  // The outermost container, from after its opening bracket: compact text through
  // the storage's quick loop, and what that loop leaves through the general one.
  template <class TBuilder>
  const char* ReadOutermost(TBuilder& aBuilder, std::vector<TvrxJSONReadFrame>& aFrames, const char* aPos,
                            bool aObject) {
    if constexpr (std::is_same_v<TBuilder, TSlotBuilder>) {
      const typename TSlotBuilder::TCompactEnd left = aBuilder.ReadCompact(aFrames, aPos, FEnd, aObject);
      if (left.Done) return left.Pos;
      return ReadContainers(aBuilder, aFrames, FBegin, left.Pos, FEnd, aObject, left.Open, left.Object,
                            left.AfterValue);
    } else {
      return ReadContainers(aBuilder, aFrames, FBegin, aPos, FEnd, aObject);
    }
  }

  TvrxJSONStorage* FStorage;  // null when the text is too large to keep
  const char* FBegin;
  const char* FEnd;
};

// ---------------------------------------------------------------------------------
// Writer: appends to one output string. Members that write nothing (Undefined, or an
// empty value in an array) get no separator either, so the output stays valid JSON.

class TvrxJSONWriter {
public:
  static void AppendDocument(std::string& aOut, const TvrxJSON& aDoc) {
    const bool isArray = aDoc.FIsArray;
    aOut += isArray ? '[' : '{';
    AppendMembers(aOut, aDoc, isArray);
    aOut += isArray ? ']' : '}';
  }

private:
  static void AppendMembers(std::string& aOut, const TvrxJSON& aDoc, bool aAsElements) {
    AppendSlots(aOut, aDoc.FStore, &aDoc, aDoc.FData.begin(), aDoc.FData.end(), aAsElements);
  }

  // The entries [aFirst, aLast): a document's (aDoc) or a nested container's that no
  // document was made for (aDoc null; such entries are never member objects).
  static void AppendSlots(std::string& aOut, const TvrxJSONStorage* aStore, const TvrxJSON* aDoc,
                          const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast, bool aAsElements) {
    bool any = false;
    for (const TvrxJSONSlot* p = aFirst; p != aLast; ++p) {
      const TvrxJSONSlot slot = *p;
      if (slot.Kind() != TvrxJSONSlot::Member) {
        if (any) aOut += ',';
        AppendEntry(aOut, *aStore, slot, aAsElements);
        any = true;
        continue;
      }
      const IvrxObjectJSON& member = aDoc->FExtra->Members[slot.Where()];
      if (!member) continue;
      const size_t mark = aOut.size();
      if (any) aOut += ',';
      const size_t start = aOut.size();
      AppendMember(aOut, *member, aAsElements);
      if (aOut.size() == start)
        aOut.resize(mark);
      else
        any = true;
    }
  }

  // A nested container: through its document when one was made (the program may
  // have changed it), else from its entries.
  static void AppendContainer(std::string& aOut, const TvrxJSONStorage& aStore, uint32_t aId, bool aList) {
    if (const TvrxJSON* made = aStore.MadeChild(aId)) {
      if (!aList) return made->AppendText(aOut);
      aOut += '[';
      AppendMembers(aOut, *made, true);
      aOut += ']';
      return;
    }
    const TvrxJSONStorage::TContainer c = aStore.Containers[aId];
    const TvrxJSONSlot* first = aStore.Store.begin() + c.First;
    aOut += aList ? '[' : '{';
    AppendSlots(aOut, &aStore, nullptr, first, first + c.Count, aList);
    aOut += aList ? ']' : '}';
  }

  // An entry that stays in the text: its tokens go out as they stand there, apart
  // from the words, which are written in lower case. A member that stands in the text
  // exactly as it is written goes out in one piece.
  static void AppendEntry(std::string& aOut, const TvrxJSONStorage& aStore, TvrxJSONSlot aSlot, bool aAsElement) {
    const std::string_view text(aStore.Text);
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    if (aSlot.Kind() == TvrxJSONSlot::InText) {
      const TvrxJSONtype type = TextValueType(text[aSlot.Where()]);
      if (type == vrxJSONString || type == vrxJSONNumber) {
        value = text.data() + aSlot.Where();
        valueEnd = SlotValueEnd(text, aSlot);
      }
    }
    const bool asIs = value != nullptr;
    if (!aAsElement) {
      if (aSlot.FName == TvrxJSONSlot::NoName) {
        aOut += "\"\":";
      } else {
        const std::string_view name = SlotName(text, aSlot);
        const char* quote = name.data() - 1;
        const char* nameEnd = name.data() + name.size() + 1;
        if (asIs && *nameEnd == ':' && nameEnd + 1 == value) {
          aOut.append(quote, size_t(valueEnd - quote));
          return;
        }
        aOut.append(quote, size_t(nameEnd - quote));
        aOut += ':';
      }
    }
    switch (aSlot.Kind()) {
      case TvrxJSONSlot::ChildObject: AppendContainer(aOut, aStore, aSlot.Where(), false); break;
      case TvrxJSONSlot::ChildList: AppendContainer(aOut, aStore, aSlot.Where(), true); break;
      default:
        if (asIs)
          aOut.append(value, size_t(valueEnd - value));
        else
          aOut += SlotValue(text, aSlot);
        break;
    }
  }

  static void AppendName(std::string& aOut, const TvrxObjectJSON& aMember) {
    aOut += '"';
    aOut += aMember.FName;
    aOut += "\":";
  }

  static void AppendMember(std::string& aOut, const TvrxObjectJSON& aMember, bool aAsElement) {
    if (aMember.FJSONType == vrxJSONUndefined) return;
    if (!aAsElement) AppendName(aOut, aMember);
    switch (aMember.FJSONType) {
      case vrxJSONObject:
        if (aMember.FJSONObject)
          aMember.FJSONObject->AppendText(aOut);
        else
          aOut += "{}";
        break;
      case vrxJSONList:
        aOut += '[';
        if (aMember.FJSONObject) AppendMembers(aOut, *aMember.FJSONObject, true);
        aOut += ']';
        break;
      case vrxJSONString: AppendString(aOut, aMember); break;
      case vrxJSONNumber: AppendNumber(aOut, aMember.FValue); break;
      case vrxJSONBoolean: aMember.FValue.AppendTo(aOut); break;
      default: aOut += "null"; break;
    }
  }

  // Quoted unless the member holds embedded JSON or the text brings its own quotes.
  static void AppendString(std::string& aOut, const TvrxObjectJSON& aMember) {
    const std::string* text = aMember.FValue.TextPtr();
    std::string converted;
    if (!text) {
      converted = aMember.FValue.AsString();
      text = &converted;
    }
    const bool quote = aMember.FQuoted && (text->empty() || text->front() != '"');
    if (quote) aOut += '"';
    aOut += *text;
    if (quote) aOut += '"';
  }

  // A number's text may come from a locale with a decimal comma.
  static void AppendNumber(std::string& aOut, const Variant& aValue) {
    const size_t start = aOut.size();
    aValue.AppendTo(aOut);
    for (size_t i = start; i < aOut.size(); ++i)
      if (aOut[i] == ',') aOut[i] = '.';
  }
};

// Keeps a document created with an owner component alive until that owner goes,
// and empties it then.
class TvrxJSONOwnerLink : public TComponent {
public:
  TvrxJSONOwnerLink(TComponent* aOwner, IvrxJSON aJSON) : TComponent(aOwner), FInstance(std::move(aJSON)) {
    FInstance->Extra().OwnerLink = this;
  }
  ~TvrxJSONOwnerLink() override {
    FInstance->Extra().OwnerLink = nullptr;
    FInstance->Clear();
  }

private:
  IvrxJSON FInstance;
};

}  // namespace detail

// ---------------------------------------------------------------------------------
// Document

namespace {

using detail::TvrxJSONSlot;

// Smaller documents are searched in order; the index pays off from here on.
constexpr size_t kIndexedFrom = 16;

void RaiseListIndexError(int i) {
  throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

}  // namespace

TvrxJSON::TvrxJSON() = default;

TvrxJSON::~TvrxJSON() = default;

void TvrxJSON::UseStore(detail::TvrxJSONStorage* aStore) {
  FStore = aStore;
  FText = aStore ? aStore->Text.data() : nullptr;
}

detail::TvrxJSONExtra& TvrxJSON::Extra() const {
  if (!FExtra) FExtra = std::make_unique<detail::TvrxJSONExtra>();
  return *FExtra;
}

// A new place among the member objects, for an entry that becomes one.
size_t TvrxJSON::NewMemberPlace() const {
  std::vector<IvrxObjectJSON>& members = Extra().Members;
  if (members.size() > TvrxJSONSlot::MaxWhere) throw EListError("List capacity out of bounds");
  // Room for each entry of a small document at once: reading its members one after
  // the other would otherwise grow the list a few times per document.
  if (members.empty()) members.reserve(std::min<size_t>(FData.size(), 16));
  members.emplace_back();
  return members.size() - 1;
}

IvrxObjectJSON TvrxJSON::MemberAt(size_t i) const {
  const TvrxJSONSlot slot = FData.At(i);
  if (slot.Kind() == TvrxJSONSlot::Member) return FExtra->Members[slot.Where()];
  const size_t where = NewMemberPlace();
  IvrxObjectJSON& place = FExtra->Members[where];
  place = std::make_shared<TvrxObjectJSON>();
  TvrxObjectJSON& member = *place;
  const std::string_view text(FStore->Text);
  member.FName.assign(detail::SlotName(text, slot));
  member.FIndexed = LiveIndex() != nullptr;  // the index holds its name already
  switch (slot.Kind()) {
    case TvrxJSONSlot::ChildObject:
    case TvrxJSONSlot::ChildList:
      member.FJSONType = slot.Kind() == TvrxJSONSlot::ChildObject ? vrxJSONObject : vrxJSONList;
      // A view (no storage of its own) belongs to the storage: what it holds gets a copy.
      member.FJSONObject = FStorage ? FStore->HandOut(slot.Where()) : FStore->CopyOut(slot.Where());
      break;
    default:
      member.FJSONType = detail::TextValueType(text[slot.Where()]);
      member.FValue = Variant(std::string(detail::SlotValue(text, slot)));
      break;
  }
  FData[i] = TvrxJSONSlot::Make(slot.FName, TvrxJSONSlot::Member, where, slot.FSizes);
  return place;
}

// Most values read are strings and numbers of the text whose length the reader
// recorded: they need neither the kind's switch nor a look at the token's end.
[[gnu::noinline]] bool TvrxJSON::OtherTextAt(size_t i, std::string_view& aValue, TvrxJSONtype* aType) const {
  const TvrxJSONSlot slot = FData.At(i);
  TvrxJSONtype type;
  switch (slot.Kind()) {
    case TvrxJSONSlot::InText: {
      const std::string_view text(FStore->Text);
      type = detail::TextValueType(text[slot.Where()]);
      aValue = detail::SlotValue(text, slot);
      break;
    }
    case TvrxJSONSlot::Member: {
      const TvrxObjectJSON* member = FExtra->Members[slot.Where()].get();
      const std::string* value = member ? member->FValue.TextPtr() : nullptr;
      if (!value || member->FJSONType == vrxJSONObject || member->FJSONType == vrxJSONList) return false;
      type = member->FJSONType;
      aValue = *value;
      break;
    }
    default:
      return false;
  }
  if (aType) *aType = type;
  return true;
}

const TvrxJSON* TvrxJSON::ChildAt(size_t i) const {
  const TvrxJSONSlot& slot = FData.At(i);
  switch (slot.Kind()) {
    case TvrxJSONSlot::ChildObject:
    case TvrxJSONSlot::ChildList:
      return FStore->Child(slot.Where());
    case TvrxJSONSlot::Member: {
      const TvrxObjectJSON* member = FExtra->Members[slot.Where()].get();
      if (!member || (member->FJSONType != vrxJSONObject && member->FJSONType != vrxJSONList)) return nullptr;
      return member->FJSONObject.get();
    }
    default:
      return nullptr;
  }
}

const TvrxJSON* TvrxJSON::FindChild(std::string_view aName) const {
  const size_t i = FindFirst(aName);
  return i == std::string_view::npos ? nullptr : ChildAt(i);
}

const TvrxJSON* TvrxJSON::ItemChild(int i) const {
  return size_t(i) < FData.size() ? ChildAt(size_t(i)) : nullptr;
}

bool TvrxJSON::NameAt(size_t i, std::string_view& aName) const {
  const TvrxJSONSlot slot = FData.At(i);
  if (slot.Kind() != TvrxJSONSlot::Member) {
    aName = detail::SlotName(FStore->Text, slot);
    return true;
  }
  const TvrxObjectJSON* member = FExtra->Members[slot.Where()].get();
  if (!member) return false;
  aName = member->FName;
  return true;
}

void TvrxJSON::MarkIndexed(size_t i) const {
  const TvrxJSONSlot slot = FData.At(i);
  if (slot.Kind() != TvrxJSONSlot::Member) return;
  if (TvrxObjectJSON* member = FExtra->Members[slot.Where()].get()) member->FIndexed = true;
}

detail::TvrxJSONIndex* TvrxJSON::LiveIndex() const {
  if (!FExtra) return nullptr;
  std::unique_ptr<detail::TvrxJSONIndex>& index = FExtra->Index;
  if (index && !index->IsCurrent()) index.reset();
  return index.get();
}

namespace {

// A name's first eight characters (at most) as one word in memory order, and the mask
// of their bytes in it.
struct TJSONNameHead {
  uint64_t Bytes = 0, Mask = 0;
};

TJSONNameHead JSONNameHead(std::string_view aName) {
  TJSONNameHead head;
  const size_t n = std::min<size_t>(aName.size(), 8);
  for (size_t k = 0; k < n; ++k) {
    const unsigned shift = std::endian::native == std::endian::little ? unsigned(8 * k) : unsigned(56 - 8 * k);
    head.Bytes |= uint64_t(static_cast<unsigned char>(aName[k])) << shift;
    head.Mask |= uint64_t(0xFF) << shift;
  }
  return head;
}

// The first eight bytes of the text at aStart (aWide) or its first four, in the places
// JSONNameHead gives them. A name of the text is followed there by three characters at
// least (its closing quotation mark, the colon, its value's first): four bytes from the
// start of any name, and eight from that of a name of five characters or more, are in
// the text.
uint64_t JSONTextHead(const char* aStart, bool aWide) {
  if (aWide) {
    uint64_t bytes;
    std::memcpy(&bytes, aStart, sizeof bytes);
    return bytes;
  }
  uint32_t bytes;
  std::memcpy(&bytes, aStart, sizeof bytes);
  return std::endian::native == std::endian::little ? uint64_t(bytes) : uint64_t(bytes) << 32;
}

// The bit of a name (not empty, shorter than LongName) in a document's FNameBits: from
// its length and first character, so that the names of one message mostly differ.
uint64_t JSONNameBit(unsigned char aFirst, uint32_t aSize) { return uint64_t(1) << ((aFirst ^ (aSize << 2)) & 63); }

// The first of aCount entries, none of them a member object, named aName
// (nine characters up to LongName - 1), or npos.
size_t FindLongJSONName(const TvrxJSONSlot* aSlots, size_t aCount, const char* aText, std::string_view aName) {
  const uint32_t sizes = uint32_t(aName.size()) << TvrxJSONSlot::NameSizeShift;
  const uint64_t head = JSONNameHead(aName).Bytes;
  for (size_t i = 0; i < aCount; ++i) {
    const TvrxJSONSlot& slot = aSlots[i];
    if ((slot.FSizes & ~TvrxJSONSlot::LongValue) != sizes) continue;
    const char* start = aText + slot.FName;
    if (JSONTextHead(start, true) == head && std::memcmp(start + 8, aName.data() + 8, aName.size() - 8) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// While the document holds no member objects (their names are not in the text, and may
// have changed) every entry has its name in the text and its length beside it.
//
// Programs mostly look up a message's fields in the order the text has them, and each
// look-up would pass again over the entries the last ones passed. So look-ups of names
// of up to eight characters leave what they saw: the first FNamesSeen entries have
// been passed, and FNameBits has the bit (JSONNameBit) of every name among them that
// such a look-up can find. A name whose bit is clear stands in none of them: its
// search starts after them, and mostly ends with the next entry. Both go back to
// nothing whenever entries change other than by additions at the end (Clear, a read,
// a view made again); member objects, whose names may change, end them.
size_t TvrxJSON::FindFirst(std::string_view aName) const {
  const size_t size = aName.size();
  const size_t next = FNamesSeen;
  if (next < FData.size() && size - 1 < 8 && !FExtra) {
    const TvrxJSONSlot& slot = FData.At(next);
    if (slot.FSizes >> TvrxJSONSlot::NameSizeShift == size) {
      const char* start = FText + slot.FName;
      const uint64_t bit = JSONNameBit(static_cast<unsigned char>(aName[0]), uint32_t(size));
      size_t k = 0;
      while (k < size && start[k] == aName[k]) ++k;
      if (k == size && !(FNameBits & bit)) {
        FNameBits |= bit;
        FNamesSeen = uint32_t(next + 1);
        return next;
      }
    }
  }
  return FindFirstInText(aName);
}

// Below the index's threshold, most entries are passed over on their name's length,
// the others on their first eight characters at most.
[[gnu::noinline]] size_t TvrxJSON::FindFirstInText(std::string_view aName) const {
  const size_t count = FData.size();
  const size_t size = aName.size();
  if (size - 1 >= TvrxJSONSlot::LongName - 1 || count >= kIndexedFrom || (FExtra && !FExtra->Members.empty()))
    return FindFirstOfAny(aName);
  if (count == 0) return std::string_view::npos;
  const TvrxJSONSlot* slots = FData.begin();
  const char* text = FText;
  if (size > 8) return FindLongJSONName(slots, count, text, aName);
  const TJSONNameHead head = JSONNameHead(aName);
  const bool wide = size > 4;
  const size_t seen = FNamesSeen;
  uint64_t bits = FNameBits;
  size_t i = bits & JSONNameBit(static_cast<unsigned char>(aName[0]), uint32_t(size)) ? 0 : seen;
  for (; i < count; ++i) {
    const TvrxJSONSlot& slot = slots[i];
    const uint32_t nameSize = slot.FSizes >> TvrxJSONSlot::NameSizeShift;
    if (nameSize - 1 >= 8) continue;  // no name, or one longer than any found here
    const char* start = text + slot.FName;
    bits |= JSONNameBit(static_cast<unsigned char>(*start), nameSize);
    if (nameSize == size && (JSONTextHead(start, wide) & head.Mask) == head.Bytes) break;
  }
  // The entries passed now and those passed before lie together from the first.
  if (i >= seen) {
    FNameBits = bits;
    FNamesSeen = uint32_t(i < count ? i + 1 : count);
  }
  return i < count ? i : std::string_view::npos;
}

size_t TvrxJSON::FindFirstOfAny(std::string_view aName) const {
  if (FData.size() >= kIndexedFrom) {
    detail::TvrxJSONIndex* index = LiveIndex();
    if (!index) index = (Extra().Index = std::make_unique<detail::TvrxJSONIndex>(*this)).get();
    return index->Find(aName);
  }
  std::string_view name;
  for (size_t i = 0; i < FData.size(); ++i)
    if (NameAt(i, name) && name == aName) return i;
  return std::string_view::npos;
}

void TvrxJSON::PutMember(size_t i, IvrxObjectJSON aValue) {
  TvrxJSONSlot& slot = FData[i];
  IvrxObjectJSON old;  // holds the old name until the index has let go of it
  const size_t where = slot.Kind() == TvrxJSONSlot::Member ? slot.Where() : NewMemberPlace();
  if (slot.Kind() == TvrxJSONSlot::Member) old = FExtra->Members[where];
  detail::TvrxJSONIndex* index = LiveIndex();
  std::string_view name;
  if (index && NameAt(i, name)) index->Removed(i, name);
  slot = TvrxJSONSlot::Make(TvrxJSONSlot::NoName, TvrxJSONSlot::Member, where);
  FExtra->Members[where] = std::move(aValue);
  if (index && NameAt(i, name)) IndexAdded(*index, i, name);
}

// Growing the index is its only step that can fail; an index that missed an entry
// is dropped and built again on the next look-up.
void TvrxJSON::IndexAdded(detail::TvrxJSONIndex& aIndex, size_t i, std::string_view aName) const {
  try {
    aIndex.Added(i, aName);
  } catch (...) {
    FExtra->Index.reset();
    throw;
  }
}

IvrxObjectJSON TvrxJSON::GetNode(std::string_view aName) const {
  const size_t i = FindFirst(aName);
  return i == std::string_view::npos ? nullptr : MemberAt(i);
}

void TvrxJSON::SetNode(std::string_view aName, IvrxObjectJSON aValue) {
  const size_t i = FindFirst(aName);
  if (i != std::string_view::npos) PutMember(i, std::move(aValue));
}

IvrxObjectJSON TvrxJSON::GetItem(int i) const {
  if (i < 0) RaiseListIndexError(i);
  return size_t(i) < FData.size() ? MemberAt(size_t(i)) : nullptr;
}

void TvrxJSON::SetItem(int i, IvrxObjectJSON aValue) {
  if (i < 0) RaiseListIndexError(i);
  if (size_t(i) < FData.size()) PutMember(size_t(i), std::move(aValue));
}

std::string TvrxJSON::EscapedOrPlain(std::string_view aText) const {
  return EscapeStrings ? detail::EscapeJSONText(aText) : std::string(aText);
}

IvrxObjectJSON TvrxJSON::AddMember(std::string_view aName, TAddKind aKind, Variant aValue) {
  if (IvrxObjectJSON existing = GetNode(aName)) {
    // The value goes in as given; kind, name and child stay. A text is escaped like
    // the text of a new member: unescaped, a quotation mark in it would end the
    // string and let the rest of the text stand as JSON of its own.
    if (aKind == TAddKind::Text) aValue = Variant(EscapedOrPlain(*aValue.TextPtr()));
    existing->FValue = std::move(aValue);
    return existing;
  }
  auto member = std::make_shared<TvrxObjectJSON>();
  member->FName = EscapedOrPlain(aName);
  switch (aKind) {
    case TAddKind::Text: {
      member->FJSONType = vrxJSONString;
      std::string text = EscapedOrPlain(*aValue.TextPtr());
      member->FQuoted = text.empty() || (text.front() != '{' && text.front() != '[');
      member->FValue = Variant(std::move(text));
      break;
    }
    case TAddKind::Number:
      member->FJSONType = vrxJSONNumber;
      member->FValue = std::move(aValue);
      break;
    case TAddKind::Boolean:
      member->FJSONType = vrxJSONBoolean;
      member->FValue = Variant(std::string(aValue.AsBoolean() ? "true" : "false"));
      break;
    case TAddKind::Null:
      member->FJSONType = vrxJSONNull;
      member->FValue = Variant(std::string());
      break;
    case TAddKind::Object:
    case TAddKind::List:
      member->FJSONType = aKind == TAddKind::Object ? vrxJSONObject : vrxJSONList;
      member->GetJSONObject()->Read(*aValue.TextPtr());
      break;
  }
  const size_t where = NewMemberPlace();
  FExtra->Members[where] = member;
  FData.push_back(TvrxJSONSlot::Make(TvrxJSONSlot::NoName, TvrxJSONSlot::Member, where));
  if (detail::TvrxJSONIndex* index = LiveIndex()) IndexAdded(*index, FData.size() - 1, member->FName);
  return member;
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName, std::string_view aValue) {
  return AddMember(aName, TAddKind::Text, Variant(std::string(aValue)));
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName, int32_t aValue) {
  return AddMember(aName, TAddKind::Number, Variant(aValue));
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName, int64_t aValue) {
  return AddMember(aName, TAddKind::Number, Variant(aValue));
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName, double aValue) {
  return AddMember(aName, TAddKind::Number, Variant(aValue));
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName, bool aValue) {
  return AddMember(aName, TAddKind::Boolean, Variant(aValue));
}

IvrxObjectJSON TvrxJSON::AddPair(std::string_view aName) {
  return AddMember(aName, TAddKind::Null, Variant(std::string()));
}

namespace {

// The number grammar of RFC 8259 6: [ "-" ] int [ frac ] [ exp ].
bool IsJSONNumberText(std::string_view aText) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t first = i;
    while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i;
    return i - first;
  };
  if (i < aText.size() && aText[i] == '-') ++i;
  const size_t intStart = i;
  const size_t intDigits = digits();
  if (intDigits == 0 || (intDigits > 1 && aText[intStart] == '0')) return false;
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < aText.size() && (aText[i] == 'e' || aText[i] == 'E')) {
    ++i;
    if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == aText.size();
}

}  // namespace

IvrxObjectJSON TvrxJSON::AddNumber(std::string_view aName, std::string_view aNumberText) {
  // Checked first: the text is written as it is, so anything but a number would
  // add JSON of its own to the document.
  if (!IsJSONNumberText(aNumberText))
    throw EConvertError("'" + std::string(aNumberText) + "' is not a valid floating point value");
  return AddMember(aName, TAddKind::Number, Variant(std::string(aNumberText)));
}

IvrxObjectJSON TvrxJSON::AddObject(std::string_view aName, std::string_view aJSONText) {
  return AddMember(aName, TAddKind::Object, Variant(std::string(aJSONText)));
}

IvrxObjectJSON TvrxJSON::AddArray(std::string_view aName, std::string_view aJSONText) {
  return AddMember(aName, TAddKind::List, Variant(std::string(aJSONText)));
}

void TvrxJSON::Clear() {
  FReadBytes = 0;
  FNamesSeen = 0;
  FNameBits = 0;
  // A small entry block stays for the next read, as in ReadText: an API that clears
  // its document and reads every message into it then allocates the block once.
  if (FData.capacity() <= 4096)
    FData.Clear();
  else
    FData = detail::TvrxJSONSlots();
  // So does the storage, while no document handed out from it holds it.
  if (FStorage && FStorage.use_count() != 1) FStorage.reset();
  UseStore(nullptr);
  if (FExtra) {
    FExtra->Members = {};
    FExtra->Index.reset();
  }
}

void TvrxJSON::Read(std::string_view aText) {
  ReadText(aText, aText.size() <= detail::TvrxJSONReader::MaxTextBytes);
}

void TvrxJSON::ReadText(std::string_view aText, bool aKeepText) {
  // The entry storage of the last read is kept for the next when it is small, as for
  // a command document that reads one line after the other.
  detail::TvrxJSONSlots slots;
  if (FData.capacity() <= 4096) {
    slots = std::move(FData);
    slots.Clear();
  }
  // aText may lie in the last read's storage: it stays until the read is done, and
  // when it is used again the text is copied over itself, which assign allows.
  std::shared_ptr<detail::TvrxJSONStorage> last = std::move(FStorage), storage;
  if (aKeepText) {
    if (last && last.use_count() == 1)
      storage = std::move(last);
    else
      storage = std::make_shared<detail::TvrxJSONStorage>();
    storage->Reset(aText);
  }
  Clear();
  FIsArray = false;
  FStorage = std::move(storage);
  UseStore(FStorage.get());
  detail::TvrxJSONReader(aText, FStore).ReadDocument(*this, std::move(slots));
}

void detail::ReadAsMembers(TvrxJSON& aDoc, std::string_view aText) { aDoc.ReadText(aText, false); }

std::string TvrxJSON::Text() const {
  std::string out;
  out.reserve(FReadBytes ? size_t(FReadBytes) + 16 : 256);
  AppendText(out);
  return out;
}

void TvrxJSON::AppendText(std::string& aOut) const {
  detail::TvrxJSONWriter::AppendDocument(aOut, *this);
}

// ---------------------------------------------------------------------------------
// Member

void TvrxObjectJSON::SetName(std::string aValue) {
  FName = std::move(aValue);
  if (FIndexed) detail::NameChanges().fetch_add(1, std::memory_order_relaxed);
}

IvrxJSON TvrxObjectJSON::GetJSONObject() {
  if (!FJSONObject) {
    FJSONObject = std::make_shared<TvrxJSON>();
    if (FJSONType != vrxJSONList) FJSONType = vrxJSONObject;
  }
  return FJSONObject;
}

Variant TvrxObjectJSON::GetValue() {
  if (FJSONType == vrxJSONObject) return Variant(GetJSONObject()->Text());
  if (FJSONType == vrxJSONList) {
    IvrxJSON child = GetJSONObject();
    child->SetIsArray(true);
    return Variant(child->Text());
  }
  return FValue;
}

// ---------------------------------------------------------------------------------
// Factory

IvrxJSON vrxCreateJSON(TComponent* aOwner) {
  auto json = std::make_shared<TvrxJSON>();
  if (aOwner) TComponent::CreateOwned<detail::TvrxJSONOwnerLink>(aOwner, json);
  return json;
}

void vrxFreeJSON(const IvrxJSON& aJSON) {
  if (!aJSON) return;
  IvrxJSON keep = aJSON;  // the owner link may hold the last other reference
  keep->Clear();
  if (detail::TvrxJSONOwnerLink* link = keep->FExtra ? keep->FExtra->OwnerLink : nullptr)
    link->GetOwner()->FreeComponent(link);
}

}  // namespace vrx
