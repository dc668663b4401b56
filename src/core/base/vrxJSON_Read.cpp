// The JSON document's reader: the quick loop for compact text and the general loop
// (blanks, comments, any fault) it hands over to, building either entries that stay in
// the storage's copy of the text or member objects; and Read, which sets the document
// up for them.
//
// May assume: the document was cleared; the scanner (vrxJSON_Scan.h) ends every
// token it is given. The hot loops and their helpers stay in this one unit so that
// they are inlined into each other.
#include "core/base/vrxJSON.h"
#include "core/base/vrxJSON_Scan.h"
#include "core/base/vrxJSON_Store.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vrx {
namespace detail {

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


// How GCC is to compile the compact loop. The records it writes (entries, frames,
// containers) are a few 32-bit fields each: GCC gathers them in vector registers
// first, which takes more instructions than storing the fields. And the loop keeps
// more values than there are registers: allocated for the whole function at once,
// with the loops' register pressure in view, they leave about an eighth fewer
// instructions (mostly loads and stores of spilled values) than region by region.
#if defined(__GNUC__) && !defined(__clang__)
#define VRX_JSON_COMPACT_LOOP [[gnu::optimize("no-tree-slp-vectorize", "ira-loop-pressure", "ira-region=one")]]
#else
#define VRX_JSON_COMPACT_LOOP
#endif

namespace {

// The blanks JSON allows between tokens.
bool IsJSONBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool SkipBlanksAndComments(const char*& aPos, const char* aEnd, bool& aTolerated) {
  while (aPos < aEnd) {
    if (IsJSONBlank(*aPos)) {
      ++aPos;
    } else if (*aPos == '\f') {
      aTolerated = true;  // a form feed is no blank in JSON
      ++aPos;
    } else if (*aPos == '#') {
      aTolerated = true;  // nor are there comments
      const void* lf = std::memchr(aPos, '\n', size_t(aEnd - aPos));
      aPos = lf ? static_cast<const char*>(lf) : aEnd;
    } else {
      return true;
    }
  }
  return false;
}

// Skips blanks and "#" comments (up to the next line feed); false at the end. What
// JSON does not allow of them (form feeds, comments) sets aTolerated.
inline bool SkipBlanks(const char*& aPos, const char* aEnd, bool& aTolerated) {
  // Compact text: the next character is already what comes (blanks are all below "!").
  if (aPos < aEnd && static_cast<unsigned char>(*aPos) > ' ' && *aPos != '#') [[likely]]
    return true;
  return SkipBlanksAndComments(aPos, aEnd, aTolerated);
}

// true, false and null in any letter case; the position moves past the word's length
// even when it does not match. JSON has them in lower case only (else aTolerated).
bool ReadWord(const char*& aPos, const char* aEnd, std::string_view aWord, bool& aTolerated) {
  if (size_t(aEnd - aPos) < aWord.size()) {
    aPos = aEnd;
    return false;
  }
  const char* start = aPos;
  aPos += aWord.size();
  for (size_t i = 0; i < aWord.size(); ++i)
    if ((start[i] | 0x20) != aWord[i]) return false;
  if (std::memcmp(start, aWord.data(), aWord.size()) != 0) aTolerated = true;
  return true;
}

// Whether the number literal [aStart, aEnd) (as FindNumberEnd ends it) is one JSON
// allows: no "+" before it, and no zero before other digits.
bool IsJSONNumber(const char* aStart, const char* aEnd) {
  if (*aStart == '+') return false;
  const char* digits = aStart + (*aStart == '-');
  return !(*digits == '0' && digits + 1 < aEnd && unsigned(digits[1] - '0') <= 9);
}

// FindStringEnd, setting aTolerated for a string JSON does not allow.
inline const char* FindStringEndNoting(const char* aPos, const char* aEnd, bool& aTolerated) {
  if (const char* end = FindValidStringEnd(aPos, aEnd)) return end;
  const char* end = FindStringEnd(aPos, aEnd);
  if (end) aTolerated = true;
  return end;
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
// is set, and aPos lies before a member or an element (after a comma when
// aAfterComma is set), or after a value (aAfterValue). aClosed tells which of the two
// it was. What the reader takes but JSON does not allow (see TvrxJSONRead) sets
// aTolerated.
template <class TBuilder>
const char* ReadContainers(TBuilder& aBuilder, std::vector<TvrxJSONReadFrame>& aFrames, const char* aBegin,
                           const char* aPos, const char* aEnd, const bool aObject, bool& aClosed, bool& aTolerated,
                           size_t aOpen = 0, bool aInObject = false, bool aAfterValue = false,
                           bool aAfterComma = false) {
  constexpr uint32_t NoName = TvrxJSONSlot::NoName;
  // What came last in the innermost container: its opening bracket, a value, a comma.
  // JSON wants a comma between values and none before the closing bracket.
  enum { kOpened, kValue, kComma } last = aAfterComma ? kComma : kOpened;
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
    if (!SkipBlanks(pos, aEnd, aTolerated)) break;  // end of text before the closing bracket
    if (*pos == (object ? '}' : ']')) {
      if (last == kComma) aTolerated = true;  // a comma before the closing bracket
      goto close;
    }
    if (last == kValue) aTolerated = true;  // no comma between two values
    if (object) {
      // A name must be a string.
      if (*pos != '"' || !(end = FindStringEndNoting(pos + 1, aEnd, aTolerated))) break;
      name = Offset(pos + 1, aBegin);
      nameSize = size_t(end - pos - 1);
      pos = end + 1;
      // Compact text has the colon and the value right there.
      if (pos < aEnd && *pos == ':') {
        ++pos;
      } else {
        if (!SkipBlanks(pos, aEnd, aTolerated) || *pos != ':') break;
        ++pos;
      }
      if (!SkipBlanks(pos, aEnd, aTolerated)) break;
    } else {
      name = NoName;
      nameSize = 0;
    }
    start = pos;
    switch (*pos) {
      case '"':
        if (!(end = FindStringEndNoting(pos + 1, aEnd, aTolerated))) goto fail;
        pos = end + 1;
        break;
      case '{':
      case '[':
        if (open + 1 >= size_t(TvrxJSON::MaxDepth)) goto fail;  // nesting too deep
        object = *pos == '{';
        aBuilder.Open(aFrames, name, nameSize, Offset(pos, aBegin), object);
        ++open;
        ++pos;
        last = kOpened;
        continue;
      case 't': case 'T':
        if (!ReadWord(pos, aEnd, "true", aTolerated)) goto fail;
        break;
      case 'f': case 'F':
        if (!ReadWord(pos, aEnd, "false", aTolerated)) goto fail;
        break;
      case 'n': case 'N':
        if (!ReadWord(pos, aEnd, "null", aTolerated)) goto fail;
        break;
      default:
        if (!(end = FindNumberEnd(pos, aEnd))) goto fail;
        if (!IsJSONNumber(pos, end)) aTolerated = true;  // "+1", "01"
        pos = end;
        break;
    }
    if (!aBuilder.Scalar(name, nameSize, start, pos)) break;
  next:
    // After a value: blanks, then an optional comma (compact text: the comma is next).
    last = kValue;
    if (pos < aEnd && *pos == ',') {
      ++pos;
      last = kComma;
      continue;
    }
    if (!SkipBlanks(pos, aEnd, aTolerated)) break;
    if (*pos == ',') {
      ++pos;
      last = kComma;
    }
    continue;
  close:
    ++pos;
    if (open == 0) {
      aClosed = true;
      return pos;
    }
    aBuilder.Close(aFrames, pos);
    --open;
    object = open == 0 ? aObject : aFrames.back().Object;
    goto next;
  }
fail:
  aClosed = false;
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

  // aDoc has been cleared; the room of its entry block is used again.
  void ReadDocument(TvrxJSON& aDoc) {
    if (FStorage) {
      TSlotBuilder builder(*FStorage, aDoc.FData);
      Read(aDoc, builder, FStorage->Frames);
    } else {
      TMemberBuilder builder(FBegin, std::move(aDoc.FData));
      std::vector<TvrxJSONReadFrame> frames;
      Read(aDoc, builder, frames);
    }
  }

private:
  // Entries in the storage: a scalar stays in the copy of the text, the entries of a
  // nested container move into the storage's block when it ends. The stack of entries
  // is the document's own block, which keeps those of the outermost container.
  class TSlotBuilder {
  public:
    TSlotBuilder(TvrxJSONStorage& aStorage, TvrxJSONSlots& aSlots)
        : FStorage(aStorage), FBegin(aStorage.Text.data()), FSlots(aSlots) {}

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
    void Finish(TvrxJSON&) { FSlots.Fit(); }

    // A string or a number begins with aFirst.
    static bool ScalarStart(char aFirst) { return aFirst == '"' || aFirst == '-' || unsigned(aFirst - '0') <= 9; }

    // Where ReadCompact left the read.
    struct TCompactEnd {
      const char* Pos;
      size_t Open;       // containers open below the outermost (in the frames)
      bool Object;       // the innermost open container is an object
      bool AfterValue;   // Pos lies after a value, else before a member or an element
      bool Done;         // the outermost container was closed; Pos lies after it
    };

    // The reader's loop for the texts programs mostly exchange: compact (no blanks,
    // no comments), valid JSON (commas between values and none before a closing
    // bracket, words in lower case, numbers and escapes as JSON has them; control
    // characters in strings are LastRead's to look for), a few levels deep.
    // The text's copy ends in a zero byte (aEnd), which no test below takes for a
    // character it looks for, so most tests need no look at the end. Anything else
    // leaves the read to ReadContainers, at the start of the member or element where
    // it stands (nothing of it made yet) or right after a value, with the containers
    // still open in aFrames: what it reads and where a fault stops it are then its
    // own, as if it had read the whole text. The text is shorter than LongValue, so
    // the length of every value fits its entry as it is.
    VRX_JSON_COMPACT_LOOP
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
      const char* const quick = QuickEnd(begin, aEnd);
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
      std::vector<TvrxJSONStorage::TContainer>& containers = FStorage.Containers;
      TvrxJSONSlot* slots = FSlots.Room(Spare + 1);
      size_t slotCount = FSlots.size();
      size_t slotLimit = FSlots.capacity() - Spare;
      TvrxJSONSlot* stored = store.Room(0);
      size_t storeCount = store.size(), storeRoom = store.capacity();
      // Room for one more entry at slotCount.
      const auto room = [&] {
        if (slotCount >= slotLimit) [[unlikely]] {
          FSlots.Resize(slotCount);
          slots = FSlots.Room(Spare + 1);
          slotLimit = FSlots.capacity() - Spare;
        }
      };
      const auto push = [&](TvrxJSONSlot aSlot) {
        room();
        slots[slotCount++] = aSlot;
      };
      for (;;) {
        uint32_t name = TvrxJSONSlot::NoName;
        uint32_t nameSizes = 0;  // the name's part of the entry's sizes
        const char* value = pos;
        const char* valueEnd;
        if (object) {
          if (*pos != '"') {
            // (A comma before the closing bracket is ReadContainers' to note.)
            if (*pos == '}' && pos[-1] != ',') goto close;
            break;
          }
          const char* end = FindValidStringEndQuick(pos + 1, quick, begin, aEnd);
          if (!end || end[1] != ':') break;
          name = Offset(pos + 1, begin);
          nameSizes = TvrxJSONSlot::Sizes(size_t(end - pos - 1), 0);
          value = end + 2;
        } else if (*pos == ']') {
          if (pos[-1] == ',') break;
          goto close;
        } else if (*pos == '[' && open < Deepest && ScalarStart(pos[1])) {
          goto flat;  // a row of a table: straight to the reading below
        }
        // Strings first: most values are.
        if (*value == '"') {
          if (!(valueEnd = FindValidStringEndQuick(value + 1, quick, begin, aEnd))) goto stop;
          ++valueEnd;
        } else switch (*value) {
          case '[':
            if (open == Deepest) goto stop;
            if (ScalarStart(value[1])) {
            flat:
              // An array of strings and numbers (a pair, a row of values: most
              // nested arrays) is read here at once, its entries written straight
              // into the storage's block, where they stay: nothing else can be
              // written there before it ends. Anything else in it leaves it to the
              // loop below, open, with its entries so far on the stack.
              const char* at = value + 1;
              size_t count = storeCount;  // the array's entries lie from storeCount on
              bool afterValue = false;
              for (;;) {
                const char* end;
                if (*at == '"') {
                  if (!(end = FindValidStringEndQuick(at + 1, quick, begin, aEnd))) break;
                  ++end;
                } else if (*at == '-' || unsigned(*at - '0') <= 9) {
                  const char* digits = at + (*at == '-');
                  end = SkipDigitsQuick(digits, quick, aEnd);
                  if (*digits == '0' && end - digits > 1) break;  // a zero before other digits
                  if (end == digits || *end == '.' || (*end | 0x20) == 'e')
                    if (!(end = FindNumberEnd(at, aEnd))) break;
                } else {
                  break;
                }
                if (count + Spare >= storeRoom) [[unlikely]] {
                  store.Resize(count);
                  stored = store.Room(Spare + 1);
                  storeRoom = store.capacity();
                }
                stored[count++] = TvrxJSONSlot::Make(TvrxJSONSlot::NoName, TvrxJSONSlot::InText, Offset(at, begin),
                                                     uint32_t(end - at));
                at = end;
                if (*at != ',') {
                  afterValue = true;
                  break;
                }
                ++at;
              }
              if (afterValue && *at == ']') {
                ++at;
                const auto id = uint32_t(containers.size());
                const uint32_t start = Offset(value, begin);
                containers.push_back(
                    {uint32_t(storeCount), uint32_t(count - storeCount), Offset(at, begin) - start, start});
                storeCount = count;
                push(TvrxJSONSlot::Make(name, TvrxJSONSlot::ChildList, id, nameSizes));
                pos = at;
                if (!object && at[0] == ',' && at[1] == '[' && ScalarStart(at[2]) && open < Deepest) {
                  // The next row of a table.
                  name = TvrxJSONSlot::NoName;
                  nameSizes = 0;
                  value = at + 1;
                  goto flat;
                }
                goto next;
              }
              room();
              opened[open++] = {uint32_t(slotCount), name, Offset(value, begin), nameSizes | uint32_t(object)};
              object = false;
              for (size_t k = storeCount; k < count; ++k) push(stored[k]);
              pos = at;
              if (afterValue) goto next;
              continue;
            }
            [[fallthrough]];
          case '{':
            if (open == Deepest) goto stop;
            // Its entry takes the place at its mark when it closes, like an entry
            // pushed there: without room made now, a run of empty containers would
            // write their entries past the stack.
            room();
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
            valueEnd = SkipDigitsQuick(digits, quick, aEnd);
            if (*digits == '0' && valueEnd - digits > 1) goto stop;  // a zero before other digits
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
                                nameSizes | uint32_t(valueEnd - value)));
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
          const auto id = uint32_t(containers.size());
          const size_t count = slotCount - frame.Mark;
          // Texts kept in the storage are shorter than MaxWhere: their lengths fit.
          containers.push_back(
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
    TvrxJSONSlots& FSlots;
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
    bool closed = false;
    bool tolerated = false;
    TvrxJSONRead read = jrNothing;
    if (pos < FEnd && *pos == '[') {
      aDoc.FIsArray = true;
      pos = ReadOutermost(aBuilder, aFrames, pos + 1, false, closed, tolerated);
      read = closed ? jrWhole : jrCut;
    } else if (SkipBlanks(pos, FEnd, tolerated) && *pos == '{') {
      pos = ReadOutermost(aBuilder, aFrames, pos + 1, true, closed, tolerated);
      read = closed ? jrWhole : jrCut;
    }
    // JSON allows nothing but blanks after the value.
    if (read == jrWhole && (tolerated || !OnlyBlanks(pos))) read = jrTolerated;
    aDoc.FReadBytes = ReadBytes(FBegin, pos);
    aDoc.FLastRead = read;
    // The strings the quick loop read are looked at for control characters when
    // LastRead is asked: a program that only reads values pays nothing for it.
    if (read == jrWhole && FQuickTo > FQuickFrom) {
      aDoc.FUncheckedFrom = Offset(FQuickFrom, FBegin);
      aDoc.FUncheckedTo = Offset(FQuickTo, FBegin);
      aDoc.FStringsUnchecked = true;
    }
    aBuilder.Finish(aDoc);
  }

  bool OnlyBlanks(const char* aPos) const {
    while (aPos < FEnd && IsJSONBlank(*aPos)) ++aPos;
    return aPos == FEnd;
  }

  // The outermost container, from after its opening bracket: compact text through
  // the storage's quick loop, and what that loop leaves through the general one.
  template <class TBuilder>
  const char* ReadOutermost(TBuilder& aBuilder, std::vector<TvrxJSONReadFrame>& aFrames, const char* aPos,
                            bool aObject, bool& aClosed, bool& aTolerated) {
    if constexpr (std::is_same_v<TBuilder, TSlotBuilder>) {
      if (size_t(FEnd - FBegin) >= TvrxJSONSlot::LongValue)
        return ReadContainers(aBuilder, aFrames, FBegin, aPos, FEnd, aObject, aClosed, aTolerated);
      const typename TSlotBuilder::TCompactEnd left = aBuilder.ReadCompact(aFrames, aPos, FEnd, aObject);
      FQuickFrom = aPos;
      FQuickTo = left.Pos;
      if (left.Done) {
        aClosed = true;
        return left.Pos;
      }
      // The quick loop reads no blanks: a comma it read is right before where it left.
      return ReadContainers(aBuilder, aFrames, FBegin, left.Pos, FEnd, aObject, aClosed, aTolerated, left.Open,
                            left.Object, left.AfterValue, !left.AfterValue && left.Pos[-1] == ',');
    } else {
      return ReadContainers(aBuilder, aFrames, FBegin, aPos, FEnd, aObject, aClosed, aTolerated);
    }
  }

  TvrxJSONStorage* FStorage;  // null when the text is too large to keep
  const char* FBegin;
  const char* FEnd;
  // What the quick loop read: text without blanks, where the control characters
  // the quick loop does not look for can stand only in strings.
  const char* FQuickFrom = nullptr;
  const char* FQuickTo = nullptr;
};

}  // namespace detail

void TvrxJSON::Read(std::string_view aText) {
  ReadText(aText, aText.size() <= detail::TvrxJSONReader::MaxTextBytes);
}

void TvrxJSON::ReadText(std::string_view aText, bool aKeepText) {
  // The storage of the last read is used again (nothing else holds it). aText may lie
  // in it: when it is used again the text is copied over itself, which assign allows,
  // and otherwise it stays until the read is done.
  std::shared_ptr<detail::TvrxJSONStorage> last;
  if (FStorage && !aKeepText) last = std::move(FStorage);
  if (aKeepText) {
    if (!FStorage) FStorage = std::make_shared<detail::TvrxJSONStorage>();
    FStorage->Reset(aText);
  }
  // As Clear, but for the storage: the entry block stays for the next read when it is
  // small, as for a command document that reads one line after the other.
  ForgetEntries();
  FIsArray = false;
  FStore = FStorage.get();
  FText = FStore ? FStore->Text.data() : nullptr;
  detail::TvrxJSONReader(aText, FStore).ReadDocument(*this);
}

void detail::ReadAsMembers(TvrxJSON& aDoc, std::string_view aText) { aDoc.ReadText(aText, false); }

}  // namespace vrx
