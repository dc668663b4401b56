// The JSON document's own operations: look-ups (by name, with the index, and the views
// FindChild and ItemChild), member objects made from entries, adding, setting and
// clearing members, the escaping of added texts, members, and the factory. The
// byte scanner, the index, the storage, the reader and the writer have files of their
// own (vrxJSON_Scan, vrxJSON_Index, vrxJSON_Store, vrxJSON_Read, vrxJSON_Write).
//
// May assume: a document's entries point into FStore's text unless they are member
// objects; a change to the entries goes through the block's writing calls, which
// take borrowed entries into a block of the document's own first.
#include "core/base/vrxJSON.h"
#include "core/base/vrxJSON_Index.h"
#include "core/base/vrxJSON_Scan.h"
#include "core/base/vrxJSON_Store.h"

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

}  // namespace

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

namespace {

// The views of a document that has none: no container is found in them.
constinit detail::TvrxJSONViews NoViews;

}  // namespace

TvrxJSON::TvrxJSON() : FViews(&NoViews) {}

TvrxJSON::~TvrxJSON() = default;

void TvrxJSON::UseStore(detail::TvrxJSONStorage* aStore) {
  FStore = aStore;
  FViews = aStore ? static_cast<detail::TvrxJSONViews*>(aStore) : &NoViews;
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
      // The container leaves the read with a copy of its text: a program may put it
      // below a member of a view, which the storage owns, and it must not hold the
      // storage then (see TvrxJSONStorage).
      member.FJSONObject = FStore->CopyOut(slot.Where());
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
  // Containers of the text first: views mostly look at them.
  if (TvrxJSONSlot::IsTextContainer(slot.FValue)) {
    FViews = FStore;  // for the next (ChildOf)
    return FStore->Child(slot.FValue & TvrxJSONSlot::MaxWhere);
  }
  if (slot.Kind() != TvrxJSONSlot::Member) return nullptr;
  const TvrxObjectJSON* member = FExtra->Members[slot.Where()].get();
  if (!member || (member->FJSONType != vrxJSONObject && member->FJSONType != vrxJSONList)) return nullptr;
  return member->FJSONObject.get();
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
// been passed, and FNameBits has the bit (NameBit) of every name among them that
// such a look-up can find. A name whose bit is clear stands in none of them: its
// search starts after them, and mostly ends with the next entry. Both go back to
// nothing whenever entries change other than by additions at the end (Clear, a read,
// a view made again); member objects, whose names may change, end them. FindFirst
// (inline) tries the entry after those seen; the rest is here.
//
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
  size_t i = bits & TvrxJSON::NameBit(static_cast<unsigned char>(aName[0]), uint32_t(size)) ? 0 : seen;
  for (; i < count; ++i) {
    const TvrxJSONSlot& slot = slots[i];
    const uint32_t nameSize = slot.FSizes >> TvrxJSONSlot::NameSizeShift;
    if (nameSize - 1 >= 8) continue;  // no name, or one longer than any found here
    const char* start = text + slot.FName;
    bits |= TvrxJSON::NameBit(static_cast<unsigned char>(*start), nameSize);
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

// The number grammar of RFC 8259 6: [ "-" ] int [ frac ] [ exp ].
bool vrxIsJSONNumberText(std::string_view aText) {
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

IvrxObjectJSON TvrxJSON::AddNumber(std::string_view aName, std::string_view aNumberText) {
  // Checked first: the text is written as it is, so anything but a number would
  // add JSON of its own to the document.
  if (!vrxIsJSONNumberText(aNumberText))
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
  ForgetEntries();
  // The storage stays for the next read, like a small entry block.
  UseStore(nullptr);
}

void TvrxJSON::CheckStrings() const {
  FStringsUnchecked = false;
  if (detail::HasControlByte(FText + FUncheckedFrom, FText + FUncheckedTo)) FLastRead = jrTolerated;
}

void TvrxJSON::ForgetEntries() {
  FReadBytes = 0;
  FLastRead = jrNothing;
  FStringsUnchecked = false;
  FNamesSeen = 0;
  FNameBits = 0;
  // A read sets FStore to FStorage after this; Clear sets none (UseStore).
  FViews = FStorage ? static_cast<detail::TvrxJSONViews*>(FStorage.get()) : &NoViews;
  // A small entry block stays for the next read: an API that clears its document (or
  // reads into it again) for every message then allocates the block once.
  if (FData.capacity() <= 4096)
    FData.Clear();
  else
    FData = detail::TvrxJSONSlots();
  if (FExtra) {
    FExtra->Members = {};
    FExtra->Index.reset();
  }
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
