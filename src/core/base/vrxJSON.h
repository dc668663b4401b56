// The system's JSON document: a small tree of members kept in insertion order, with a
// tolerant reader and a compact writer.
//
// Reading never raises. A malformed text leaves the document holding the members read
// before the fault; callers test for the members they expect. String contents are kept
// exactly as they stand in the text (escape sequences are not decoded) and written back
// unchanged, so a text read and written again keeps its escapes. Number values read
// from a text are kept as their literal text. Nesting deeper than MaxDepth levels stops
// the reader at that point, like any other fault.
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
#pragma once

#include "platform/rtl/Variants.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

class TComponent;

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
}  // namespace detail

// A document: an object ({...}) or, with IsArray set, an array ([...]).
class TvrxJSON {
public:
  // Nesting levels the reader follows; the top-level object or array is level 1.
  static constexpr int MaxDepth = 512;

  TvrxJSON() = default;
  TvrxJSON(const TvrxJSON&) = delete;
  TvrxJSON& operator=(const TvrxJSON&) = delete;

  // When set, AddPair/AddObject/AddArray escape the name of a member they create and
  // the text of a new String value (quotation mark, "\" and "/" get a backslash,
  // control characters their short or \u form, everything from U+0080 up \uXXXX per
  // UTF-16 unit). Off at creation; the system never sets it itself.
  bool EscapeStrings = false;

  int GetCount() const { return int(FData.size()); }
  // The first member whose name equals aName exactly, or nullptr.
  IvrxObjectJSON GetNode(std::string_view aName) const;
  // Replaces the first member named aName by aValue; does nothing when there is none.
  void SetNode(std::string_view aName, IvrxObjectJSON aValue);
  // The member at index i, or nullptr when i >= Count; a negative i raises EListError.
  IvrxObjectJSON GetItem(int i) const;
  // Replaces the member at i when i < Count; a negative i raises EListError.
  void SetItem(int i, IvrxObjectJSON aValue);
  bool GetIsArray() const { return FIsArray; }
  void SetIsArray(bool aValue) { FIsArray = aValue; }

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
  // An Object (AddObject) or List (AddArray) member whose child reads aJSONText.
  IvrxObjectJSON AddObject(std::string_view aName, std::string_view aJSONText);
  IvrxObjectJSON AddArray(std::string_view aName, std::string_view aJSONText);

  // Drops every member; IsArray stays as it is.
  void Clear() { FData.clear(); }
  // Replaces the content by what can be read from aText. A text that begins with "["
  // (no blanks before it) is read as an array, anything else as an object ("{" after
  // optional blanks and "#" comments). Text after the top-level value is ignored.
  void Read(std::string_view aText);
  // The document as compact JSON text ("{}" or "[]" when empty).
  std::string Text() const;
  // Appends the document's text to aOut.
  void AppendText(std::string& aOut) const;

private:
  friend class detail::TvrxJSONReader;
  friend class detail::TvrxJSONWriter;
  friend class detail::TvrxJSONOwnerLink;
  friend void vrxFreeJSON(const IvrxJSON& aJSON);

  enum class TAddKind { Text, Number, Boolean, Null, Object, List };
  IvrxObjectJSON AddMember(std::string_view aName, TAddKind aKind, Variant aValue);
  std::string EscapedOrPlain(std::string_view aText) const;

  bool FIsArray = false;
  std::vector<IvrxObjectJSON> FData;
  detail::TvrxJSONOwnerLink* FOwnerLink = nullptr;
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
  void SetName(std::string aValue) { FName = std::move(aValue); }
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
};

// A new empty document. With an owner component, the owner keeps the document alive
// and empties it when the owner is destroyed; without one, the document lives as long
// as references to it are held.
IvrxJSON vrxCreateJSON(TComponent* aOwner = nullptr);
// Empties the document at once and releases its owner's hold on it; the object itself
// goes with the last reference. A null argument does nothing.
void vrxFreeJSON(const IvrxJSON& aJSON);

}  // namespace vrx
