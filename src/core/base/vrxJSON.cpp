#include "core/base/vrxJSON.h"

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstring>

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

// ---------------------------------------------------------------------------------
// Reader: one position over the whole text; names and values are copied out as the
// raw text between their delimiters. Every construct returns false on a fault, which
// ends the read: members appended before it stay where they are.

class TvrxJSONReader {
public:
  explicit TvrxJSONReader(std::string_view aText)
      : FPos(aText.data()), FEnd(aText.data() + aText.size()) {}

  void ReadDocument(TvrxJSON& aDoc) {
    if (FPos < FEnd && *FPos == '[') {
      aDoc.FIsArray = true;
      ReadArray(aDoc, 1);
      return;
    }
    if (SkipBlanks() && *FPos == '{') ReadObject(aDoc, 1);
  }

private:
  static bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

  // Skips blanks and "#" comments (up to the next line feed); false at the end.
  bool SkipBlanks() {
    while (FPos < FEnd) {
      if (IsBlank(*FPos)) {
        ++FPos;
      } else if (*FPos == '#') {
        const void* lf = std::memchr(FPos, '\n', size_t(FEnd - FPos));
        FPos = lf ? static_cast<const char*>(lf) : FEnd;
      } else {
        return true;
      }
    }
    return false;
  }

  // At "{": members until "}"; commas between members are optional.
  bool ReadObject(TvrxJSON& aDoc, int aDepth) {
    ++FPos;
    for (;;) {
      if (!SkipBlanks()) return false;  // end of text before "}"
      if (*FPos == '}') {
        ++FPos;
        return true;
      }
      std::string_view name;
      if (*FPos != '"' || !ReadString(name)) return false;  // name must be a string
      if (!SkipBlanks() || *FPos != ':') return false;
      ++FPos;
      if (!SkipBlanks() || !ReadValue(aDoc, name, aDepth)) return false;
      if (!SkipBlanks()) return false;
      if (*FPos == ',') ++FPos;
    }
  }

  // At "[": elements (members without name) until "]"; a trailing comma is accepted.
  bool ReadArray(TvrxJSON& aDoc, int aDepth) {
    ++FPos;
    for (;;) {
      if (!SkipBlanks()) return false;  // end of text before "]"
      if (*FPos == ']') {
        ++FPos;
        return true;
      }
      if (!ReadValue(aDoc, std::string_view(), aDepth)) return false;
      if (!SkipBlanks()) return false;
      if (*FPos == ',') ++FPos;
    }
  }

  // At the first character of a value (FPos < FEnd).
  bool ReadValue(TvrxJSON& aDoc, std::string_view aName, int aDepth) {
    std::string_view text;
    switch (*FPos) {
      case '"':
        if (!ReadString(text)) return false;
        Append(aDoc, aName, vrxJSONString, text);
        return true;
      case '{': return ReadNested(aDoc, aName, vrxJSONObject, aDepth);
      case '[': return ReadNested(aDoc, aName, vrxJSONList, aDepth);
      case 't': case 'T': return ReadWord(aDoc, aName, "true", vrxJSONBoolean);
      case 'f': case 'F': return ReadWord(aDoc, aName, "false", vrxJSONBoolean);
      case 'n': case 'N': return ReadWord(aDoc, aName, "null", vrxJSONNull);
      default:
        if (!ReadNumber(text)) return false;
        Append(aDoc, aName, vrxJSONNumber, text);
        return true;
    }
  }

  // The member is kept even when its nested text fails part-way.
  bool ReadNested(TvrxJSON& aDoc, std::string_view aName, TvrxJSONtype aType, int aDepth) {
    if (aDepth >= TvrxJSON::MaxDepth) return false;  // nesting too deep
    auto member = std::make_shared<TvrxObjectJSON>();
    member->FName.assign(aName);
    member->FJSONType = aType;
    member->FJSONObject = std::make_shared<TvrxJSON>();
    TvrxJSON& child = *member->FJSONObject;
    aDoc.FData.push_back(std::move(member));
    return aType == vrxJSONObject ? ReadObject(child, aDepth + 1) : ReadArray(child, aDepth + 1);
  }

  // true, false and null in any letter case; the value text is the lower-case word.
  bool ReadWord(TvrxJSON& aDoc, std::string_view aName, std::string_view aWord, TvrxJSONtype aType) {
    if (size_t(FEnd - FPos) < aWord.size()) {
      FPos = FEnd;
      return false;
    }
    const char* start = FPos;
    FPos += aWord.size();
    for (size_t i = 0; i < aWord.size(); ++i)
      if ((start[i] | 0x20) != aWord[i]) return false;
    Append(aDoc, aName, aType, aWord);
    return true;
  }

  // At the opening quotation mark; aText receives the raw content. A backslash takes
  // the next character with it, "\u" the four after the "u" as well, so a quotation
  // mark that is not part of such a pair always ends the string.
  bool ReadString(std::string_view& aText) {
    const char* start = ++FPos;
    for (;;) {
      const size_t left = size_t(FEnd - FPos);
      const char* quote = static_cast<const char*>(std::memchr(FPos, '"', left));
      if (!quote) return false;  // no closing quotation mark
      const char* slash = static_cast<const char*>(std::memchr(FPos, '\\', size_t(quote - FPos)));
      if (!slash) {
        aText = std::string_view(start, size_t(quote - start));
        FPos = quote + 1;
        return true;
      }
      const size_t pair = slash + 1 < FEnd && slash[1] == 'u' ? 6 : 2;
      if (size_t(FEnd - slash) < pair) return false;  // escape cut off by the end
      FPos = slash + pair;
    }
  }

  // Optional sign, digits, optional fraction, optional exponent; aText is the literal.
  bool ReadNumber(std::string_view& aText) {
    const char* start = FPos;
    if (*FPos == '+' || *FPos == '-') ++FPos;
    if (!SkipDigits()) return false;
    if (FPos < FEnd && *FPos == '.') {
      ++FPos;
      if (!SkipDigits()) return false;  // "." without digits
    }
    if (FPos < FEnd && (*FPos == 'e' || *FPos == 'E')) {
      ++FPos;
      if (FPos < FEnd && (*FPos == '+' || *FPos == '-')) ++FPos;
      if (!SkipDigits()) return false;  // exponent without digits
    }
    aText = std::string_view(start, size_t(FPos - start));
    return true;
  }

  bool SkipDigits() {
    const char* start = FPos;
    while (FPos < FEnd && *FPos >= '0' && *FPos <= '9') ++FPos;
    return FPos != start;
  }

  static void Append(TvrxJSON& aDoc, std::string_view aName, TvrxJSONtype aType, std::string_view aValue) {
    auto member = std::make_shared<TvrxObjectJSON>();
    member->FName.assign(aName);
    member->FJSONType = aType;
    member->FValue = Variant(std::string(aValue));
    aDoc.FData.push_back(std::move(member));
  }

  const char* FPos;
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
    AppendMembers(aOut, aDoc.FData, isArray);
    aOut += isArray ? ']' : '}';
  }

private:
  static void AppendMembers(std::string& aOut, const std::vector<IvrxObjectJSON>& aData, bool aAsElements) {
    bool any = false;
    for (const IvrxObjectJSON& member : aData) {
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
        if (aMember.FJSONObject) AppendMembers(aOut, aMember.FJSONObject->FData, true);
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
    FInstance->FOwnerLink = this;
  }
  ~TvrxJSONOwnerLink() override {
    FInstance->FOwnerLink = nullptr;
    FInstance->Clear();
  }

private:
  IvrxJSON FInstance;
};

}  // namespace detail

// ---------------------------------------------------------------------------------
// Document

namespace {

void RaiseListIndexError(int i) {
  throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

}  // namespace

IvrxObjectJSON TvrxJSON::GetNode(std::string_view aName) const {
  for (const IvrxObjectJSON& member : FData)
    if (member && member->FName == aName) return member;
  return nullptr;
}

void TvrxJSON::SetNode(std::string_view aName, IvrxObjectJSON aValue) {
  for (IvrxObjectJSON& member : FData) {
    if (member && member->FName == aName) {
      member = std::move(aValue);
      return;
    }
  }
}

IvrxObjectJSON TvrxJSON::GetItem(int i) const {
  if (i < 0) RaiseListIndexError(i);
  return size_t(i) < FData.size() ? FData[size_t(i)] : nullptr;
}

void TvrxJSON::SetItem(int i, IvrxObjectJSON aValue) {
  if (i < 0) RaiseListIndexError(i);
  if (size_t(i) < FData.size()) FData[size_t(i)] = std::move(aValue);
}

std::string TvrxJSON::EscapedOrPlain(std::string_view aText) const {
  return EscapeStrings ? detail::EscapeJSONText(aText) : std::string(aText);
}

IvrxObjectJSON TvrxJSON::AddMember(std::string_view aName, TAddKind aKind, Variant aValue) {
  if (IvrxObjectJSON existing = GetNode(aName)) {
    // The value goes in as given; kind, name and child stay.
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
  FData.push_back(member);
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

IvrxObjectJSON TvrxJSON::AddObject(std::string_view aName, std::string_view aJSONText) {
  return AddMember(aName, TAddKind::Object, Variant(std::string(aJSONText)));
}

IvrxObjectJSON TvrxJSON::AddArray(std::string_view aName, std::string_view aJSONText) {
  return AddMember(aName, TAddKind::List, Variant(std::string(aJSONText)));
}

void TvrxJSON::Read(std::string_view aText) {
  Clear();
  FIsArray = false;
  detail::TvrxJSONReader(aText).ReadDocument(*this);
}

std::string TvrxJSON::Text() const {
  std::string out;
  out.reserve(256);
  AppendText(out);
  return out;
}

void TvrxJSON::AppendText(std::string& aOut) const {
  detail::TvrxJSONWriter::AppendDocument(aOut, *this);
}

// ---------------------------------------------------------------------------------
// Member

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
  if (detail::TvrxJSONOwnerLink* link = keep->FOwnerLink) link->GetOwner()->FreeComponent(link);
}

}  // namespace vrx
