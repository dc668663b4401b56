#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"

#include "core/wire/vrxWebSocket_UTF8.h"

namespace vrx {

namespace {

constexpr int kMaxDepth = TvrxJSON::MaxDepth;

void AppendUTF8(std::string& aOut, uint32_t aCodePoint) {
  if (aCodePoint < 0x80) {
    aOut += char(aCodePoint);
  } else if (aCodePoint < 0x800) {
    aOut += char(0xC0 | (aCodePoint >> 6));
    aOut += char(0x80 | (aCodePoint & 0x3F));
  } else if (aCodePoint < 0x10000) {
    aOut += char(0xE0 | (aCodePoint >> 12));
    aOut += char(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += char(0x80 | (aCodePoint & 0x3F));
  } else {
    aOut += char(0xF0 | (aCodePoint >> 18));
    aOut += char(0x80 | ((aCodePoint >> 12) & 0x3F));
    aOut += char(0x80 | ((aCodePoint >> 6) & 0x3F));
    aOut += char(0x80 | (aCodePoint & 0x3F));
  }
}

// One pass over the text; every Read... returns false at the first fault.
class TStrictReader {
public:
  explicit TStrictReader(std::string_view aText) : FPos(aText.data()), FEnd(aText.data() + aText.size()) {}

  bool ReadTopObject(std::vector<TvrxJWTMember>& aMembers) {
    SkipBlanks();
    if (!ReadObject(1, &aMembers)) return false;
    SkipBlanks();
    return FPos == FEnd;  // nothing after the object
  }

private:
  void SkipBlanks() {
    while (FPos < FEnd && (*FPos == ' ' || *FPos == '\t' || *FPos == '\n' || *FPos == '\r')) ++FPos;
  }

  bool Take(char c) {
    SkipBlanks();
    if (FPos == FEnd || *FPos != c) return false;
    ++FPos;
    return true;
  }

  // At "{". aMembers: the top level's list, nullptr inside.
  bool ReadObject(int aDepth, std::vector<TvrxJWTMember>* aMembers) {
    if (aDepth > kMaxDepth || !Take('{')) return false;
    SkipBlanks();
    if (FPos < FEnd && *FPos == '}') {
      ++FPos;
      return true;
    }
    for (;;) {
      std::string name;
      SkipBlanks();
      if (!ReadString(&name) || !Take(':')) return false;
      TvrxJWTMember member;
      if (!ReadValue(aDepth, aMembers ? &member : nullptr)) return false;
      if (aMembers) {
        member.Name = std::move(name);
        aMembers->push_back(std::move(member));
      }
      SkipBlanks();
      if (FPos == FEnd) return false;
      if (*FPos == '}') {
        ++FPos;
        return true;
      }
      if (*FPos++ != ',') return false;
    }
  }

  // At "[". aMember: the top-level member that holds the array, or nullptr.
  bool ReadArray(int aDepth, TvrxJWTMember* aMember) {
    if (aDepth > kMaxDepth || !Take('[')) return false;
    if (aMember) aMember->AllStrings = true;
    SkipBlanks();
    if (FPos < FEnd && *FPos == ']') {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (FPos < FEnd && *FPos == '"') {
        std::string text;
        if (!ReadString(&text)) return false;
        if (aMember) aMember->Strings.push_back(std::move(text));
      } else {
        if (!ReadValue(aDepth, nullptr)) return false;
        if (aMember) aMember->AllStrings = false;
      }
      SkipBlanks();
      if (FPos == FEnd) return false;
      if (*FPos == ']') {
        ++FPos;
        return true;
      }
      if (*FPos++ != ',') return false;
    }
  }

  bool ReadValue(int aDepth, TvrxJWTMember* aMember) {
    SkipBlanks();
    if (FPos == FEnd) return false;
    const char* start = FPos;
    TvrxJSONtype kind;
    bool ok;
    switch (*FPos) {
      case '"':
        kind = vrxJSONString;
        ok = ReadString(aMember ? &aMember->Text : nullptr);
        break;
      case '{':
        kind = vrxJSONObject;
        ok = ReadObject(aDepth + 1, nullptr);
        break;
      case '[':
        kind = vrxJSONList;
        ok = ReadArray(aDepth + 1, aMember);
        break;
      case 't': kind = vrxJSONBoolean; ok = ReadWord("true"); break;
      case 'f': kind = vrxJSONBoolean; ok = ReadWord("false"); break;
      case 'n': kind = vrxJSONNull; ok = ReadWord("null"); break;
      default:
        kind = vrxJSONNumber;
        ok = ReadNumber();
        break;
    }
    if (ok && aMember) {
      aMember->Kind = kind;
      aMember->Raw.assign(start, size_t(FPos - start));
    }
    return ok;
  }

  bool ReadWord(std::string_view aWord) {
    if (size_t(FEnd - FPos) < aWord.size() || std::string_view(FPos, aWord.size()) != aWord) return false;
    FPos += aWord.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool ReadNumber() {
    if (FPos < FEnd && *FPos == '-') ++FPos;
    if (FPos == FEnd || !IsDigit(*FPos)) return false;
    if (*FPos == '0')
      ++FPos;
    else
      SkipDigits();
    if (FPos < FEnd && *FPos == '.') {
      ++FPos;
      if (!SkipDigits()) return false;
    }
    if (FPos < FEnd && (*FPos == 'e' || *FPos == 'E')) {
      ++FPos;
      if (FPos < FEnd && (*FPos == '+' || *FPos == '-')) ++FPos;
      if (!SkipDigits()) return false;
    }
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool SkipDigits() {
    const char* start = FPos;
    while (FPos < FEnd && IsDigit(*FPos)) ++FPos;
    return FPos != start;
  }

  bool ReadHex4(uint32_t& aValue) {
    if (FEnd - FPos < 4) return false;
    aValue = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *FPos++;
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      aValue = (aValue << 4) | uint32_t(digit);
    }
    return true;
  }

  // At the opening quotation mark; aOut (when given) receives the decoded text.
  bool ReadString(std::string* aOut) {
    if (FPos == FEnd || *FPos != '"') return false;
    ++FPos;
    std::string scratch;
    std::string& out = aOut ? *aOut : scratch;
    out.clear();
    while (FPos < FEnd) {
      const char c = *FPos++;
      if (c == '"') return true;
      if (uint8_t(c) < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      if (FPos == FEnd) return false;
      switch (*FPos++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t unit;
          if (!ReadHex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low;
            if (FEnd - FPos < 2 || FPos[0] != '\\' || FPos[1] != 'u') return false;  // high surrogate alone
            FPos += 2;
            if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUTF8(out, unit);
          break;
        }
        default: return false;  // unknown escape
      }
    }
    return false;  // no closing quotation mark
  }

  const char* FPos;
  const char* FEnd;
};

}  // namespace

bool vrxJWTReadObject(std::string_view aText, std::vector<TvrxJWTMember>& aMembers) {
  aMembers.clear();
  return IsValidUTF8(aText) && TStrictReader(aText).ReadTopObject(aMembers);
}

const TvrxJWTMember* vrxJWTFindMember(const std::vector<TvrxJWTMember>& aMembers, std::string_view aName) {
  for (const TvrxJWTMember& member : aMembers)
    if (member.Name == aName) return &member;
  return nullptr;
}

}  // namespace vrx
