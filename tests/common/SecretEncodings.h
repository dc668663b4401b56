// The encodings in which peers repeat what they read, as the writers of common
// libraries write them: a query or form (percent-encoding of either case, "+" for a
// blank), a JSON string (minimal escapes, "\/", \u escapes of either case for
// everything, for what is not ASCII, or HTML-safe for + < > & ' only, or for every
// other character), an HTML page (named, decimal and hex character references). Tests
// of secret hiding run every secret through every form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {
namespace test {

// Pairs a label for test output with a function that turns a secret into one encoded form;
// capture-less lambdas convert to the plain function pointer in Encode.
struct TSecretEncoding {
  const char* Name;
  std::string (*Encode)(std::string_view aValue);
};

namespace secret_encodings {

// Only the low byte is printed, so the result is always two digits: 0x2F gives "2f" or "2F". The
// 8-byte buffer leaves room to spare.
inline std::string Hex2(uint32_t aByte, bool aLower) {
  char out[8];
  std::snprintf(out, sizeof out, aLower ? "%02x" : "%02X", unsigned(aByte & 0xFF));
  return out;
}

// These characters pass through Percent untouched unless every byte is to be encoded.
inline bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" gives "%C3%A9".
// The blank test comes first, so in form style a space becomes "+" rather than "%20". With
// aEverything even letters are escaped: "a" gives "%61". The uint8_t cast keeps high bytes in
// 80–FF.
inline std::string Percent(std::string_view aValue, bool aLower, bool aPlusForBlank, bool aEverything) {
  std::string out;
  for (char c : aValue) {
    if (aPlusForBlank && c == ' ') out += '+';
    else if (!aEverything && Unreserved(c)) out += c;
    else out += "%" + Hex2(uint8_t(c), aLower);
  }
  return out;
}

// The code points of a UTF-8 text (the tests' secrets are valid UTF-8).
inline std::vector<uint32_t> CodePoints(std::string_view aValue) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < aValue.size();) {
    const uint8_t b = uint8_t(aValue[i]);
    // The lead byte gives the sequence length, and the mask drops its length bits. Each
    // continuation byte adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A sequence cut short
    // by the end of the text yields only its partial value.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t code = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n && i + k < aValue.size(); ++k) code = (code << 6) | (uint8_t(aValue[i + k]) & 0x3F);
    out.push_back(code);
    i += n;
  }
  return out;
}

inline std::string UnitEscape(uint32_t aUnit, bool aLower) {
  return "\\u" + Hex2(aUnit >> 8, aLower) + Hex2(aUnit, aLower);
}

inline std::string CodePointEscape(uint32_t aCode, bool aLower) {
  if (aCode < 0x10000) return UnitEscape(aCode, aLower);
  const uint32_t v = aCode - 0x10000;
  return UnitEscape(0xD800 + (v >> 10), aLower) + UnitEscape(0xDC00 + (v & 0x3FF), aLower);
}

// Reverses CodePoints, so characters left unescaped come out as the same bytes they went in as.
inline std::string UTF8(uint32_t aCode) {
  std::string out;
  if (aCode < 0x80) {
    out += char(aCode);
  } else if (aCode < 0x800) {
    out += char(0xC0 | (aCode >> 6));
    out += char(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    out += char(0xE0 | (aCode >> 12));
    out += char(0x80 | ((aCode >> 6) & 0x3F));
    out += char(0x80 | (aCode & 0x3F));
  } else {
    out += char(0xF0 | (aCode >> 18));
    out += char(0x80 | ((aCode >> 12) & 0x3F));
    out += char(0x80 | ((aCode >> 6) & 0x3F));
    out += char(0x80 | (aCode & 0x3F));
  }
  return out;
}

enum class TJSON { Minimal, Slash, All, NonASCII, HTMLSafe, EveryOther };

inline std::string JSON(std::string_view aValue, TJSON aStyle, bool aLower) {
  std::string out;
  size_t index = 0;
  for (uint32_t code : CodePoints(aValue)) {
    const bool htmlSign = code == '+' || code == '<' || code == '>' || code == '&' || code == '\'';
    const bool escape = aStyle == TJSON::All || (aStyle == TJSON::NonASCII && code >= 0x80) ||
                        (aStyle == TJSON::HTMLSafe && (htmlSign || code >= 0x80)) ||
                        (aStyle == TJSON::EveryOther && index % 2 == 1) || code < 0x20;
    ++index;
    if (escape) out += CodePointEscape(code, aLower);
    else if (code == '"' || code == '\\') out += "\\" + UTF8(code);
    else if (code == '/' && aStyle == TJSON::Slash) out += "\\/";
    else out += UTF8(code);
  }
  return out;
}

enum class THTML { Named, Decimal, Hex, AllDecimal, ZeroPadded };

inline std::string HTML(std::string_view aValue, THTML aStyle) {
  std::string out;
  for (uint32_t code : CodePoints(aValue)) {
    // Covers the five markup characters and anything beyond ASCII; all other characters pass
    // unchanged except in the AllDecimal and ZeroPadded styles.
    const bool special = code == '&' || code == '<' || code == '>' || code == '"' || code == '\'' || code >= 0x80;
    if (aStyle == THTML::ZeroPadded) {
      // Leading zeros, more than any code point has digits: browsers read them.
      char padded[32];
      // Every character gets a reference, ignoring special: odd code points use hex and even ones
      // use decimal, so both forms appear in one text. 'A' (65) gives "&#x0000000041;" and 'B'
      // (66) gives "&#000000000066;".
      std::snprintf(padded, sizeof padded, code % 2 ? "&#x00000000%X;" : "&#0000000000%u;", unsigned(code));
      out += padded;
    } else if (aStyle == THTML::AllDecimal || (special && aStyle == THTML::Decimal)) {
      out += "&#" + std::to_string(code) + ";";
    } else if (special && aStyle == THTML::Hex) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "&#x%X;", unsigned(code));
      out += hex;
    } else if (special && aStyle == THTML::Named) {
      // Only the five ASCII markup characters are written here with their own forms (the
      // apostrophe as &#39;); non-ASCII falls back to a decimal reference.
      switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += "&#" + std::to_string(code) + ";"; break;
      }
    } else {
      out += UTF8(code);
    }
  }
  return out;
}

}  // namespace secret_encodings

// Every form, the value as it stands first.
inline const std::vector<TSecretEncoding>& SecretEncodings() {
  using namespace secret_encodings;
  // Built once, on the first call, from capture-less lambdas; the unencoded value comes first so
  // it is tried before any encoding.
  static const std::vector<TSecretEncoding> forms = {
      {"as it stands", [](std::string_view v) { return std::string(v); }},
      {"percent-encoded, upper case", [](std::string_view v) { return Percent(v, false, false, false); }},
      {"percent-encoded, lower case", [](std::string_view v) { return Percent(v, true, false, false); }},
      {"every byte percent-encoded", [](std::string_view v) { return Percent(v, true, false, true); }},
      {"form, + for a blank", [](std::string_view v) { return Percent(v, false, true, false); }},
      {"JSON, minimal", [](std::string_view v) { return JSON(v, TJSON::Minimal, false); }},
      {"JSON, \\/", [](std::string_view v) { return JSON(v, TJSON::Slash, false); }},
      {"JSON, all \\u upper case", [](std::string_view v) { return JSON(v, TJSON::All, false); }},
      {"JSON, all \\u lower case", [](std::string_view v) { return JSON(v, TJSON::All, true); }},
      {"JSON, non-ASCII \\u lower case", [](std::string_view v) { return JSON(v, TJSON::NonASCII, true); }},
      {"JSON, HTML-safe upper case", [](std::string_view v) { return JSON(v, TJSON::HTMLSafe, false); }},
      {"JSON, HTML-safe lower case", [](std::string_view v) { return JSON(v, TJSON::HTMLSafe, true); }},
      {"JSON, every other character escaped", [](std::string_view v) { return JSON(v, TJSON::EveryOther, true); }},
      {"HTML, named references", [](std::string_view v) { return HTML(v, THTML::Named); }},
      {"HTML, decimal references", [](std::string_view v) { return HTML(v, THTML::Decimal); }},
      {"HTML, hex references", [](std::string_view v) { return HTML(v, THTML::Hex); }},
      {"HTML, every character a reference", [](std::string_view v) { return HTML(v, THTML::AllDecimal); }},
      {"HTML, references with leading zeros", [](std::string_view v) { return HTML(v, THTML::ZeroPadded); }},
  };
  // The reference stays valid for the rest of the program, since it refers to the function's
  // static vector.
  return forms;
}

}  // namespace test
}  // namespace vrx
