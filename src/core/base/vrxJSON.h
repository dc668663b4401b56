// The system's JSON document: a small tree of members kept in insertion order, with a
// tolerant reader and a compact writer.
//
// Reading never raises. A malformed text leaves the document holding the members read
// before the fault; callers test for the members they expect. String contents are kept
// exactly as they stand in the text (escape sequences are not decoded) and written back
// unchanged, so a text read and written again keeps its escapes. Number values read
// from a text are kept as their literal text. Nesting deeper than MaxDepth levels stops
// the reader at that point, like any other fault. What is kept of a cut text is a
// different value than the one sent (a list without its last elements, an object
// without its later members). The reader also takes texts that are not JSON at all
// (missing or trailing commas, numbers with a leading zero, escapes JSON does not
// have, comments), which a peer that reads JSON reads differently or refuses. So
// whoever acts on text from outside (a command, a peer's record, a service's message)
// asks LastRead whether the text was valid JSON read to its end (jrWhole), and
// refuses it otherwise.
//
// The writer produces compact JSON without blanks. Names and string values are written
// as stored: values added by the program must already be in escaped form unless the
// document's EscapeStrings is set when they are added.
//
// Lifetime: documents and members are reference-counted through std::shared_ptr. A
// member replaced by SetNode or SetItem, or dropped by Clear, stays valid while anyone
// holds it; vrxFreeJSON empties a document at once and the object itself goes with its
// last reference.
//
// Threading: documents and members are not guarded; one thread uses a document (and
// the members reached through it) at a time.
//
// Costs: reading looks at each character of the text once. A document keeps a copy of
// the text it read, and a member read from it stays a small entry pointing into that
// copy (with the lengths of its name and value) until the program asks for it
// (GetNode, GetItem), when it becomes a member object that stays in place. The entries
// of nested objects and arrays lie together in one block beside the copy; a document
// object for one of them is made only when the program asks for it. The copy, the
// block and the documents made as views (FindChild, ItemChild) are kept and used again
// by the next read, so that a document reading message after message allocates
// nothing once it has seen messages of that shape; a nested document handed out in a
// member object takes a copy of its part of the text along.
// A view reads its container's entries where the block holds them, and copies them
// only when it is changed (a member object asked of it). Once a document has more than
// a few members, look-ups by name go through an index kept beside the ordered members,
// so adding and finding members take constant time; below that, entries are passed
// over on their names' lengths, and a look-up starts after the entries the last ones
// passed unless one of those may carry the name (fields read in the text's order pass
// each entry once). Renaming a member (SetName) that such an index has seen makes
// documents re-index on their next look-up.
#pragma once

#include "platform/rtl/Variants.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

class TComponent;

// How the last Read of a document ended.
enum TvrxJSONRead : uint8_t {
  jrNothing,    // the text began no object or array (plain text, empty): nothing was read
  jrWhole,      // the text is valid JSON (RFC 8259): the top-level object or array,
                // read to its closing bracket, with nothing but blanks around it
  jrCut,        // a fault stopped the reader inside it: a syntax error, nesting deeper
                // than MaxDepth, or the end of the text before the closing bracket
  jrTolerated,  // read to its closing bracket, but the text is no valid JSON: the
                // reader took what JSON does not allow (a missing comma, a comma
                // before a closing bracket, "+1" or "01", an escape JSON does not
                // have, a control character in a string, a word not in lower case,
                // a "#" comment, a form feed, text after the closing bracket)
};

// Whether a read began an object or an array but gave no valid JSON text (cut short,
// or taken only by the reader's tolerance): what it kept is not the text's value.
inline bool IsFaultyJSONRead(TvrxJSONRead aRead) { return aRead == jrCut || aRead == jrTolerated; }

enum TvrxJSONtype : uint8_t {
  vrxJSONUndefined,
  vrxJSONObject,
  vrxJSONList,
  vrxJSONString,
  vrxJSONNumber,
  vrxJSONBoolean,
  vrxJSONNull
};

class TvrxJSON;
class TvrxObjectJSON;
using IvrxJSON = std::shared_ptr<TvrxJSON>;
using IvrxObjectJSON = std::shared_ptr<TvrxObjectJSON>;

namespace detail {
class TvrxJSONReader;
class TvrxJSONWriter;
class TvrxJSONOwnerLink;
class TvrxJSONIndex;
struct TvrxJSONExtra;
struct TvrxJSONStorage;
struct TvrxJSONViews;

// One entry of a document's member list. An entry read from a text stays in that text:
// FName is the offset of its name's first character (after the opening quotation
// mark; NoName inside arrays), and FValue holds the kind of entry in its two high bits
// and, below them, the offset of the value's first character (InText), or the number
// of a nested container the reader laid out in the document's storage (ChildObject,
// ChildList), or the index of a member object (Member: the document's Members).
// FSizes holds what the reader found while reading, so that looking an entry up scans
// nothing again: the name's length in its high byte and the value's length (InText)
// below; a length too large for its field is kept as all ones and found again.
struct TvrxJSONSlot {
  static constexpr uint32_t NoName = UINT32_MAX;
  static constexpr uint32_t KindShift = 30;
  static constexpr uint32_t MaxWhere = (uint32_t(1) << KindShift) - 1;
  static constexpr uint32_t NameSizeShift = 24;
  static constexpr uint32_t LongName = 0xFF;
  static constexpr uint32_t LongValue = (uint32_t(1) << NameSizeShift) - 1;
  enum TKind : uint32_t { InText, ChildObject, ChildList, Member };

  uint32_t FName;
  uint32_t FValue;
  uint32_t FSizes;

  // Whether an entry's FValue is a container of the text (ChildObject or ChildList,
  // the kinds 1 and 2): one subtraction and one comparison.
  static constexpr bool IsTextContainer(uint32_t aValue) {
    static_assert(ChildList == ChildObject + 1);
    constexpr uint32_t first = uint32_t(ChildObject) << KindShift;
    return aValue - first < 2 * first;
  }
  static TvrxJSONSlot Make(uint32_t aName, TKind aKind, size_t aWhere, uint32_t aSizes = 0) {
    return {aName, (uint32_t(aKind) << KindShift) | uint32_t(aWhere), aSizes};
  }
  static uint32_t Sizes(size_t aNameSize, size_t aValueSize) {
    return (uint32_t(std::min<size_t>(aNameSize, LongName)) << NameSizeShift) |
           uint32_t(std::min<size_t>(aValueSize, LongValue));
  }
  TKind Kind() const { return TKind(FValue >> KindShift); }
  uint32_t Where() const { return FValue & MaxWhere; }
  uint32_t NameSize() const { return FSizes >> NameSizeShift; }
  uint32_t ValueSize() const { return FSizes & LongValue; }
};

// A document's entries, in one block that grows and shrinks with realloc: entries are
// plain values, and a large block changes size by moving its pages rather than
// copying them, so a long array never holds its old and its new block at once.
//
// The entries may also be borrowed (Borrow): a document made as a view of a nested
// container reads its entries where the storage of the read keeps them, without a
// copy. Borrowed entries are never written or freed here: the first change (the
// non-const operator[], push_back, Append, Assign) gives the block its own copy first.
// A capacity of 0 marks a block that is not its own (borrowed, or none).
class TvrxJSONSlots {
public:
  TvrxJSONSlots() = default;
  TvrxJSONSlots(const TvrxJSONSlots&) = delete;
  TvrxJSONSlots& operator=(const TvrxJSONSlots&) = delete;
  TvrxJSONSlots(TvrxJSONSlots&& aOther) noexcept { Swap(aOther); }
  TvrxJSONSlots& operator=(TvrxJSONSlots&& aOther) noexcept {
    TvrxJSONSlots(std::move(aOther)).Swap(*this);
    return *this;
  }
  ~TvrxJSONSlots() {
    if (FCapacity) Release();
  }

  size_t size() const { return FSize; }
  size_t capacity() const { return FCapacity; }
  // For writing: borrowed entries are copied first.
  TvrxJSONSlot& operator[](size_t i) {
    if (FCapacity == 0) Own();
    return FData[i];
  }
  const TvrxJSONSlot& operator[](size_t i) const { return FData[i]; }
  // For reading (the block is mutable in its documents, where operator[] would copy).
  const TvrxJSONSlot& At(size_t i) const { return FData[i]; }
  const TvrxJSONSlot* begin() const { return FData; }
  const TvrxJSONSlot* end() const { return FData + FSize; }

  void push_back(TvrxJSONSlot aSlot) {
    // Grown from the size, not the capacity: borrowed entries have none, and a block
    // made for them must hold every one of them and the new entry.
    if (FSize >= FCapacity) Reallocate(std::max<size_t>(8, 2 * size_t(FSize)));
    FData[FSize++] = aSlot;
  }
  // Exactly the entries [aFirst, aLast), which must not lie in this block.
  void Assign(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast);
  // The entries [aFirst, aLast), which must not lie in this block, after the present ones.
  void Append(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast) { Append(aFirst, size_t(aLast - aFirst)); }
  void Append(const TvrxJSONSlot* aFirst, size_t aCount) {
    if (size_t(FSize) + aCount > FCapacity) return AppendGrowing(aFirst, aFirst + aCount);
    // Most runs the reader moves are a few entries (a pair, a small object): copied
    // in place rather than by a call.
    TvrxJSONSlot* to = FData + FSize;
    for (size_t i = 0; i < aCount; ++i) to[i] = aFirst[i];
    FSize += uint32_t(aCount);
  }
  // Reads aCount entries at aFirst, which stay where they are while this block uses
  // them; a block of its own is given back.
  void Borrow(const TvrxJSONSlot* aFirst, size_t aCount) {
    if (FCapacity) Release();
    FData = const_cast<TvrxJSONSlot*>(aFirst);
    FSize = uint32_t(aCount);
  }
  void Truncate(size_t aSize) { FSize = aSize < FSize ? uint32_t(aSize) : FSize; }
  // For a loop that fills the block through a pointer of its own: the entries, with
  // room for aRoom more at least (any room is the block's own: borrowed entries have
  // none), and then the size it leaves (Resize, at most capacity()).
  TvrxJSONSlot* Room(size_t aRoom) {
    if (size_t(FSize) + aRoom > FCapacity)
      Reallocate(std::max<size_t>({size_t(FSize) + aRoom, 2 * size_t(FCapacity), 8}));
    return FData;
  }
  void Resize(size_t aSize) { FSize = uint32_t(aSize); }
  void Clear() { FSize = 0; }
  // Gives back unused room when there is much of it.
  void Fit() {
    if (FCapacity > size_t(FSize) + 4096) Reallocate(FSize);
  }

private:
  void Reallocate(size_t aCapacity);
  void AppendGrowing(const TvrxJSONSlot* aFirst, const TvrxJSONSlot* aLast);
  // A block of its own for borrowed entries.
  void Own();
  void Release();
  void Swap(TvrxJSONSlots& aOther) noexcept {
    std::swap(FData, aOther.FData);
    std::swap(FSize, aOther.FSize);
    std::swap(FCapacity, aOther.FCapacity);
  }

  TvrxJSONSlot* FData = nullptr;
  uint32_t FSize = 0;
  uint32_t FCapacity = 0;
};

// Reads aText into aDoc with a member object for every entry, as Read does for a text
// too large to keep a copy of; tests read their texts both ways.
void ReadAsMembers(TvrxJSON& aDoc, std::string_view aText);
}  // namespace detail

// A document: an object ({...}) or, with IsArray set, an array ([...]).
class TvrxJSON {
public:
  // Nesting levels the reader follows; the top-level object or array is level 1.
  static constexpr int MaxDepth = 512;

  TvrxJSON();
  ~TvrxJSON();
  TvrxJSON(const TvrxJSON&) = delete;
  TvrxJSON& operator=(const TvrxJSON&) = delete;

  // When set, AddPair/AddObject/AddArray escape the name of a member they create and
  // every text value they store, a new member's or an existing one's (quotation mark,
  // "\" and "/" get a backslash, control characters their short or \u form, everything
  // from U+0080 up \uXXXX per UTF-16 unit). Off at creation; the system never sets it itself.
  bool EscapeStrings = false;

  int GetCount() const { return int(FData.size()); }
  // The first member whose name equals aName exactly, or nullptr.
  IvrxObjectJSON GetNode(std::string_view aName) const;
  // Replaces the first member named aName by aValue; does nothing when there is none.
  void SetNode(std::string_view aName, IvrxObjectJSON aValue);
  // The member at index i, or nullptr when i >= Count; a negative i raises EListError.
  IvrxObjectJSON GetItem(int i) const;
  // The name of the member at i as the text holds it (escapes as written), without
  // making the member object; false for an entry without a name.
  bool MemberName(int i, std::string_view& aName) const {
    return i >= 0 && i < GetCount() && NameAt(size_t(i), aName);
  }
  // Replaces the member at i when i < Count; a negative i raises EListError.
  void SetItem(int i, IvrxObjectJSON aValue);
  bool GetIsArray() const { return FIsArray; }
  void SetIsArray(bool aValue) { FIsArray = aValue; }

  // ---- Reading without member objects ----
  // For the hot path of message dispatchers: these look a member up without turning
  // it into a member object (GetNode and GetItem do), so reading a message's fields
  // allocates nothing. The views point into the document and stay valid until it is
  // changed, cleared or read again.
  //
  // The scalar value of the first member named aName (FindText) or at index i
  // (ItemText), as it stands in the text: a string's content without its quotation
  // marks and with its escapes kept, a number as its literal, true, false or null.
  // False when there is no such member, when it holds an object or an array, or when
  // the program stored it as a number (GetNode reads those). aType, when given,
  // receives the value's kind.
  bool FindText(std::string_view aName, std::string_view& aValue, TvrxJSONtype* aType = nullptr) const {
    const size_t i = FindFirst(aName);
    return i != std::string_view::npos && TextAt(i, aValue, aType);
  }
  bool ItemText(int i, std::string_view& aValue, TvrxJSONtype* aType = nullptr) const {
    // A negative i converts to more than any count.
    return size_t(i) < FData.size() && TextAt(size_t(i), aValue, aType);
  }
  // The object or array held by the first member named aName (FindChild) or at index
  // i (ItemChild); nullptr when there is none or the member holds another kind. (A
  // nested array's document reads its elements by index; its IsArray is not set.)
  const TvrxJSON* FindChild(std::string_view aName) const {
    const size_t i = FindFirst(aName);
    return i == std::string_view::npos ? nullptr : ChildOf(i);
  }
  const TvrxJSON* ItemChild(int i) const {
    // As a loop over the indexes tests them (i < GetCount()), so that the test is
    // taken as made.
    return i >= 0 && i < GetCount() ? ChildOf(size_t(i)) : nullptr;
  }

  // Each Add... updates the Value of an existing member with that name (its kind,
  // name and child stay as they are) or appends a new member, and returns it.
  // A text value that begins with "{" or "[" is written raw, as embedded JSON.
  IvrxObjectJSON AddPair(std::string_view aName, std::string_view aValue);
  IvrxObjectJSON AddPair(std::string_view aName, const char* aValue) {
    return AddPair(aName, std::string_view(aValue ? aValue : ""));
  }
  IvrxObjectJSON AddPair(std::string_view aName, const std::string& aValue) {
    return AddPair(aName, std::string_view(aValue));
  }
  IvrxObjectJSON AddPair(std::string_view aName, int32_t aValue);
  IvrxObjectJSON AddPair(std::string_view aName, int64_t aValue);
  IvrxObjectJSON AddPair(std::string_view aName, double aValue);
  IvrxObjectJSON AddPair(std::string_view aName, bool aValue);
  // Other integer types (size_t, unsigned, long long) go in as 64-bit numbers.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, int32_t> && !std::same_as<T, int64_t> &&
             !std::same_as<T, char>)
  IvrxObjectJSON AddPair(std::string_view aName, T aValue) {
    return AddPair(aName, static_cast<int64_t>(aValue));
  }
  // A Null member.
  IvrxObjectJSON AddPair(std::string_view aName);
  // A Number member written exactly as aNumberText ("12345678.12345678" keeps every
  // digit, where a double would keep about 15). aNumberText must be a JSON number
  // ("-0.5", "12", "1e-3"); anything else raises EConvertError and changes nothing.
  IvrxObjectJSON AddNumber(std::string_view aName, std::string_view aNumberText);
  // An Object (AddObject) or List (AddArray) member whose child reads aJSONText.
  IvrxObjectJSON AddObject(std::string_view aName, std::string_view aJSONText);
  IvrxObjectJSON AddArray(std::string_view aName, std::string_view aJSONText);

  // Drops every member; IsArray stays as it is.
  void Clear();
  // Replaces the content by what can be read from aText. A text that begins with "["
  // (no blanks before it) is read as an array, anything else as an object ("{" after
  // optional blanks and "#" comments). Text after the top-level value is not read
  // (LastRead tells whether there is any but blanks).
  void Read(std::string_view aText);
  // How the last Read ended (jrNothing for a document that was never read, and after
  // Clear). The first call after a read of compact text may look through the text
  // once (for control characters in its strings, which the reader does not look for).
  TvrxJSONRead LastRead() const {
    if (FStringsUnchecked) CheckStrings();
    return FLastRead;
  }
  // The document as compact JSON text ("{}" or "[]" when empty).
  std::string Text() const;
  // Appends the document's text to aOut.
  void AppendText(std::string& aOut) const;

private:
  friend class detail::TvrxJSONReader;
  friend class detail::TvrxJSONWriter;
  friend class detail::TvrxJSONOwnerLink;
  friend class detail::TvrxJSONIndex;
  friend struct detail::TvrxJSONStorage;
  friend struct detail::TvrxJSONViews;
  friend void vrxFreeJSON(const IvrxJSON& aJSON);
  friend void detail::ReadAsMembers(TvrxJSON& aDoc, std::string_view aText);

  void ReadText(std::string_view aText, bool aKeepText);
  // LastRead's look at the strings of the text [FUncheckedFrom, FUncheckedTo), which
  // the reader read without blanks: a byte below U+0020 there stands in a string.
  void CheckStrings() const;
  // Clear without the storage: the entries, the member objects and what reads and
  // look-ups left.
  void ForgetEntries();

  enum class TAddKind { Text, Number, Boolean, Null, Object, List };
  IvrxObjectJSON AddMember(std::string_view aName, TAddKind aKind, Variant aValue);
  std::string EscapedOrPlain(std::string_view aText) const;

  // The member at i as an object, made from its entry on first use.
  IvrxObjectJSON MemberAt(size_t i) const;
  // The scalar text and the child of the entry at i, leaving it as it is.
  // Most values read are strings and numbers of the text whose length the reader
  // recorded: they are taken here, without a call.
  bool TextAt(size_t i, std::string_view& aValue, TvrxJSONtype* aType) const {
    const detail::TvrxJSONSlot& slot = FData.At(i);
    const uint32_t size = slot.ValueSize();
    // InText: the kind's bits are 0.
    if (slot.FValue <= detail::TvrxJSONSlot::MaxWhere && size != detail::TvrxJSONSlot::LongValue) {
      const char* start = FText + slot.FValue;
      if (*start == '"') {
        aValue = {start + 1, size_t(size) - 2};
        if (aType) *aType = vrxJSONString;
        return true;
      }
      if (*start == '-' || unsigned(*start - '0') <= 9) {
        aValue = {start, size};
        if (aType) *aType = vrxJSONNumber;
        return true;
      }
    }
    return OtherTextAt(i, aValue, aType);
  }
  // TextAt for all but the strings and numbers whose length the reader recorded.
  bool OtherTextAt(size_t i, std::string_view& aValue, TvrxJSONtype* aType) const;
  const TvrxJSON* ChildAt(size_t i) const;
  // ChildAt, with the view of a container of the text taken inline when it was made
  // in this read or can be pointed at it again (see TvrxJSONViews::Ready).
  const TvrxJSON* ChildOf(size_t i) const;
  // The name of the entry at i; false for an empty entry (nullptr).
  bool NameAt(size_t i, std::string_view& aName) const;
  // The index takes the name of the entry at i: a member object there must report
  // renames.
  void MarkIndexed(size_t i) const;
  // The bit of a name (not empty, shorter than LongName) in FNameBits: from its length
  // and first character, so that the names of one message mostly differ.
  static uint64_t NameBit(unsigned char aFirst, uint32_t aSize) {
    return uint64_t(1) << ((aFirst ^ (aSize << 2)) & 63);
  }
  // The index of the first entry named aName, or npos. Programs mostly look a
  // message's fields up in the order of the text, so that the entry after those seen
  // (see FNamesSeen) is mostly the one: it is tried here, inline, where the name's
  // length and characters are mostly known to the compiler (a literal), so that the
  // test takes a few instructions; anything else is FindFirstInText's.
  size_t FindFirst(std::string_view aName) const {
    const size_t size = aName.size();
    const size_t next = FNamesSeen;
    if (next < FData.size() && size - 1 < 8 && !FExtra) {
      const detail::TvrxJSONSlot& slot = FData.At(next);
      if (slot.FSizes >> detail::TvrxJSONSlot::NameSizeShift == size) {
        const char* start = FText + slot.FName;
        size_t k = 0;
        while (k < size && start[k] == aName[k]) ++k;
        const uint64_t bit = NameBit(static_cast<unsigned char>(aName[0]), uint32_t(size));
        if (k == size && !(FNameBits & bit)) {
          FNameBits |= bit;
          FNamesSeen = uint32_t(next + 1);
          return next;
        }
      }
    }
    return FindFirstInText(aName);
  }
  // FindFirst past its look at the entry after those seen: for a document whose
  // entries all stand in the text, and for any document (FindFirstOfAny) through the
  // index or by each entry's name.
  size_t FindFirstInText(std::string_view aName) const;
  size_t FindFirstOfAny(std::string_view aName) const;
  // Replaces the entry at i (i < Count) and keeps the index in step.
  void PutMember(size_t i, IvrxObjectJSON aValue);
  // Created on first use.
  detail::TvrxJSONExtra& Extra() const;
  // Points the document at aStore's text (null: none).
  void UseStore(detail::TvrxJSONStorage* aStore);
  size_t NewMemberPlace() const;
  // The index when there is one that is still current (see SetName).
  detail::TvrxJSONIndex* LiveIndex() const;
  void IndexAdded(detail::TvrxJSONIndex& aIndex, size_t i, std::string_view aName) const;

  bool FIsArray = false;
  mutable TvrxJSONRead FLastRead = jrNothing;
  // Set by a read that left LastRead's look at its strings to be done.
  mutable bool FStringsUnchecked = false;
  uint32_t FUncheckedFrom = 0;
  uint32_t FUncheckedTo = 0;
  // The length of the text this document was read from: how much room its text will
  // take when written.
  uint32_t FReadBytes = 0;
  // The members in order. Looking a member up turns its entry into an object (see
  // MemberAt), which callers do not see as a change: hence mutable.
  mutable detail::TvrxJSONSlots FData;
  // The copy of the text that InText entries point into, with the entries of the
  // nested containers read from it; kept and reused by the next read. Only this
  // document holds it (see TvrxJSONStorage). FStore is where this document's entries
  // point: its own storage, or (a nested document handed out only as a view) the
  // storage of the document it was read with, which outlives it.
  std::shared_ptr<detail::TvrxJSONStorage> FStorage;
  detail::TvrxJSONStorage* FStore = nullptr;
  // FStore's copy of the text, where InText entries point (UseStore sets both).
  const char* FText = nullptr;
  // FStore's views, for ChildOf, or none (an empty set, never null) until a view is
  // asked for. Whatever points FStore elsewhere sets it too (UseStore) or sets none
  // (ForgetEntries, which a read calls before it sets FStore): it is never another
  // storage's.
  mutable detail::TvrxJSONViews* FViews;
  // What look-ups by name have seen of the entries, so that the next starts where
  // they ended (see FindFirst); back to nothing whenever the entries are replaced.
  mutable uint64_t FNameBits = 0;
  mutable uint32_t FNamesSeen = 0;
  // Member objects, the index and the owner link; a document that is only read and
  // written (most nested ones) has none.
  mutable std::unique_ptr<detail::TvrxJSONExtra> FExtra;
};

// One member: a name, a kind, and either a value or a child document.
class TvrxObjectJSON {
public:
  TvrxObjectJSON() = default;
  TvrxObjectJSON(const TvrxObjectJSON&) = delete;
  TvrxObjectJSON& operator=(const TvrxObjectJSON&) = delete;

  // The child document, created on first use; creating it turns any kind other than
  // List into Object.
  IvrxJSON GetJSONObject();
  // Stores aValue as the child; the kind is not changed.
  void SetJSONObject(IvrxJSON aValue) { FJSONObject = std::move(aValue); }
  TvrxJSONtype GetJSONType() const { return FJSONType; }
  void SetJSONType(TvrxJSONtype aValue) { FJSONType = aValue; }

  // The child document's operations (they create the child, see GetJSONObject).
  IvrxObjectJSON GetNode(std::string_view aName) { return GetJSONObject()->GetNode(aName); }
  void SetNode(std::string_view aName, IvrxObjectJSON aValue) {
    GetJSONObject()->SetNode(aName, std::move(aValue));
  }
  IvrxObjectJSON GetItem(int i) { return GetJSONObject()->GetItem(i); }
  void SetItem(int i, IvrxObjectJSON aValue) { GetJSONObject()->SetItem(i, std::move(aValue)); }

  // Object: the child's text; List: the child marked as an array and its text; any
  // other kind: the stored value (texts for everything the reader produced).
  Variant GetValue();
  void SetValue(Variant aValue) { FValue = std::move(aValue); }

  // The child's Count, or 0 when there is no child (it is not created).
  int GetCount() const { return FJSONObject ? FJSONObject->GetCount() : 0; }
  const std::string& GetName() const { return FName; }
  void SetName(std::string aValue);
  // Drops this member's reference to its child document.
  void Clear() { FJSONObject.reset(); }

private:
  friend class TvrxJSON;
  friend class detail::TvrxJSONReader;
  friend class detail::TvrxJSONWriter;

  std::string FName;
  Variant FValue;
  IvrxJSON FJSONObject;
  TvrxJSONtype FJSONType = vrxJSONUndefined;
  // False: a String value is written without quotation marks (embedded JSON).
  bool FQuoted = true;
  // Set once a document's index holds this member's name; a rename then makes indexes
  // look again (see SetName).
  bool FIndexed = false;
};

namespace detail {

// The part of a read's storage (TvrxJSONStorage, which see) that the views' look-ups
// take inline: the entries of the nested containers and the documents made as views
// of them. (A document that has no storage points at an empty one.)
struct TvrxJSONViews {
  struct TContainer {
    // Its entries in Store; how many; its text: length and offset.
    uint32_t First, Count, Bytes, Start;
  };

  TvrxJSONSlots Store;
  std::vector<TContainer> Containers;
  // Documents for containers by number, kept for the next read. MadeIn holds, for
  // each, the number of the read (Reads) it was made for: those of this read stand for
  // its containers, so that a new read needs only a new number (IsMade).
  std::vector<IvrxJSON> Children;
  std::vector<uint32_t> MadeIn;
  uint32_t Reads = 1;

  // The view of container aId when it was made in this read, or when the one made
  // before was only read since (no member objects or index, no storage or entries of
  // its own, this storage's): then it is pointed at the container's entries here and
  // at aText (the storage's copy of the text, as this read left it), and what look-ups
  // left of the last read goes. Null otherwise (the storage's Child makes it).
  TvrxJSON* Ready(uint32_t aId, const char* aText) {
    if (aId >= MadeIn.size()) return nullptr;
    TvrxJSON* doc = Children[aId].get();
    if (MadeIn[aId] == Reads) return doc;
    if (!doc || !IsPlainView(*doc)) return nullptr;
    return Point(*doc, aId, aText);  // FStore is this storage already (FViews)
  }

  // aDoc, which reads this storage, as the view of container aId in this read, with
  // aText the storage's copy of the text; what look-ups left of the last read goes.
  TvrxJSON* Point(TvrxJSON& aDoc, uint32_t aId, const char* aText) {
    const TContainer& c = Containers[aId];
    aDoc.FData.Borrow(Store.begin() + c.First, c.Count);
    aDoc.FNamesSeen = 0;
    aDoc.FNameBits = 0;
    aDoc.FReadBytes = c.Bytes;
    aDoc.FIsArray = false;
    aDoc.EscapeStrings = false;
    aDoc.FText = aText;
    MadeIn[aId] = Reads;
    return &aDoc;
  }

  // Nothing but reads was asked of aDoc, which reads this storage: it has no member
  // objects or index, no storage and no entries of its own (tested at once).
  bool IsPlainView(const TvrxJSON& aDoc) const {
    return aDoc.FViews == this && (reinterpret_cast<uintptr_t>(aDoc.FExtra.get()) |
                                   reinterpret_cast<uintptr_t>(aDoc.FStorage.get()) | aDoc.FData.capacity()) == 0;
  }
};

}  // namespace detail

inline const TvrxJSON* TvrxJSON::ChildOf(size_t i) const {
  // Containers of the text with a view ready; everything else is ChildAt's. FText is
  // the text of FViews' read, as this document is of that read.
  const uint32_t value = FData.At(i).FValue;
  if (detail::TvrxJSONSlot::IsTextContainer(value))
    if (const TvrxJSON* view = FViews->Ready(value & detail::TvrxJSONSlot::MaxWhere, FText)) return view;
  return ChildAt(i);
}

// A new empty document. With an owner component, the owner keeps the document alive
// and empties it when the owner is destroyed; without one, the document lives as long
// as references to it are held.
IvrxJSON vrxCreateJSON(TComponent* aOwner = nullptr);
// Empties the document at once and releases its owner's hold on it; the object itself
// goes with the last reference. A null argument does nothing.
void vrxFreeJSON(const IvrxJSON& aJSON);

// Whether aText is one JSON number and nothing else (RFC 8259 6: [ "-" ] int [ frac ]
// [ exp ], no "+" before it, no zero before other digits, no blanks): the numbers
// the reader reads as whole JSON and AddNumber writes.
bool vrxIsJSONNumberText(std::string_view aText);

}  // namespace vrx
