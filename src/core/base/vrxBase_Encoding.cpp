/*
 * Converts text and bytes between UTF-8, UTF-16, Latin-1, hexadecimal, Base64, base64url,
 * percent-encoding and HTML or JSON escapes, all as functions of their arguments only, with
 * constexpr tables and no shared state. Full UTF-8 decoding goes through NextCodePoint, which
 * vrxUTF8ToUTF16 uses, so hex text and JSON escaping work per UTF-16 unit. The length helpers use
 * a lighter scan, UTF8SequenceAt, that checks only the byte pattern. Base64 has one encoder that
 * base64url reshapes, and two decoders, one lenient and one strict, that share the same
 * six-bits-in, eight-bits-out accumulator.
 */
#include "core/base/vrxBase_Encoding.h"

#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at aPos and advances past it. Lead bytes F8-FF, overlong
// forms, surrogates and values beyond U+10FFFF are invalid: they give U+FFFD and
// consume one byte.
char32_t NextCodePoint(std::string_view s, size_t& aPos) {
  auto b0 = uint8_t(s[aPos]);
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  }
  // Length from the lead byte: F0-F7 four, E0-EF three, C0-DF two; a continuation byte 80-BF or
  // F8-FF gets 0, and a sequence must also fit in what is left of s.
  int len = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || aPos + len > s.size()) {
    ++aPos;
    return kReplacement;
  }
  // 0x7F >> len keeps the payload bits of the lead byte: for len 3 the mask is 0x0F, so E2
  // contributes 2.
  char32_t cp = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    auto b = uint8_t(s[aPos + i]);
    // Only the lead byte is consumed, so the next call starts at the offending byte, which may
    // itself begin a valid sequence.
    if ((b & 0xC0) != 0x80) {
      ++aPos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum
  // 0x80, and gives U+FFFD.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return kReplacement;
  }
  aPos += len;
  return cp;
}

// Callers pass only values up to U+10FFFF: decoded code points, single bytes, or JSON escapes with
// lone surrogates already replaced.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// At least two upper-case digits, more when the value needs them.
std::string HexMin2(uint32_t v) {
  // Digits are produced from the low nibble and inserted at the front: 0x20AC gives "20AC", while
  // 0x9 gives "9" and is then padded to "09".
  std::string digits;
  do {
    digits.insert(digits.begin(), kUpperHex[v & 15]);
    v >>= 4;
  } while (v);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

// Value of each byte in the alphabet, -1 for the bytes outside it.
struct TBase64Table {
  int8_t Values[256];
  // Every byte is first marked -1, then the 64 alphabet characters get their index, so '=' and
  // blanks stay -1.
  constexpr TBase64Table() : Values() {
    for (int i = 0; i < 256; ++i) Values[i] = -1;
    for (int i = 0; i < 64; ++i) Values[uint8_t(kBase64Alphabet[i])] = int8_t(i);
  }
};
constexpr TBase64Table kBase64Table;

int Base64Value(char c) {
  return kBase64Table.Values[uint8_t(c)];
}

}  // namespace

std::u16string vrxUTF8ToUTF16(std::string_view aText) {
  std::u16string out;
  // Each input byte yields at most one unit, since a four-byte sequence gives two units, so the
  // size is an upper bound.
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size();) {
    char32_t cp = NextCodePoint(aText, i);
    if (cp < 0x10000) {
      out += char16_t(cp);
    } else {
      // U+1F600 minus 0x10000 is 0xF600, which splits into 0xD800 + 0x3D = 0xD83D and 0xDC00 +
      // 0x200 = 0xDE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

std::string vrxDecodeUTF8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  // An invalid byte becomes the three bytes of U+FFFD, so the output can outgrow the reservation.
  for (size_t i = 0; i < aBytes.size();) AppendUTF8(out, NextCodePoint(aBytes, i));
  return out;
}

std::string vrxLatin1ToUTF8(const TBytes& aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  for (uint8_t b : aBytes) AppendUTF8(out, b);
  return out;
}

std::string vrxStringToHex(std::string_view aText) {
  std::string out;
  // The digit count varies per unit with no separator: "é" gives "E9" and "€" gives "20AC".
  for (char16_t unit : vrxUTF8ToUTF16(aText)) out += HexMin2(unit);
  return out;
}

TBytes vrxHexToBytes(std::string_view aHex) {
  // Halving truncates, so "ABC" gives the single byte 0xAB and the C is never read.
  TBytes out(aHex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(aHex[2 * i]), lo = HexValue(aHex[2 * i + 1]);
    if (hi < 0 || lo < 0)
      throw EConvertError("'$" + std::string(aHex.substr(2 * i, 2)) + "' is not a valid integer value");
    out[i] = uint8_t(hi * 16 + lo);
  }
  return out;
}

std::string vrxHexToChars(std::string_view aHex) {
  return vrxLatin1ToUTF8(vrxHexToBytes(aHex));
}

std::string vrxBytesToHex(const TBytes& aBytes, bool aUpperCase) {
  const char* digits = aUpperCase ? kUpperHex : kLowerHex;
  std::string out(aBytes.size() * 2, '0');
  for (size_t i = 0; i < aBytes.size(); ++i) {
    out[2 * i] = digits[aBytes[i] >> 4];
    out[2 * i + 1] = digits[aBytes[i] & 15];
  }
  return out;
}

std::string vrxEncodeBase64Bytes(const uint8_t* aData, size_t aCount) {
  std::string out;
  // Each started group of three bytes takes four characters: 5 bytes reserve 8.
  out.reserve((aCount + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= aCount; i += 3) {
    uint32_t v = (uint32_t(aData[i]) << 16) | (uint32_t(aData[i + 1]) << 8) | aData[i + 2];
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": "M" (0x4D) becomes
  // "TQ==".
  size_t rest = aCount - i;
  if (rest > 0) {
    uint32_t v = uint32_t(aData[i]) << 16;
    if (rest == 2) v |= uint32_t(aData[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string vrxEncodeBase64(std::string_view aText, bool aUTF8) {
  return vrxEncodeBase64Bytes(reinterpret_cast<const uint8_t*>(aText.data()), aText.size());
}

TBytes vrxDecodeBase64ToBytes(std::string_view aText) {
  TBytes out;
  out.reserve(aText.size() / 4 * 3 + 3);
  // acc holds only the bits not yet emitted, at most six after masking; the leftover bits of a
  // short last group are dropped, so "TQ" gives the single byte 0x4D.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : aText) {
    // Padding ends decoding, so anything after the first "=", even another encoded block, is
    // ignored.
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::string vrxDecodeBase64(std::string_view aText) {
  TBytes bytes = vrxDecodeBase64ToBytes(aText);
  return std::string(bytes.begin(), bytes.end());
}

void vrxDecodeBase64Bytes(std::string_view aText, TBytes& aBytes) {
  aBytes = vrxDecodeBase64ToBytes(aText);
}

void vrxDecodeBase64Stream(std::string_view aText, TvrxBytesStream& aStream) {
  aStream.WriteBytes(vrxDecodeBase64ToBytes(aText));
}

std::string vrxEncodeBase64URL(const uint8_t* aData, size_t aCount) {
  std::string out = vrxEncodeBase64Bytes(aData, aCount);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

bool vrxDecodeBase64URL(std::string_view aText, TBytes& aBytes) {
  // Two characters hold one byte and three hold two, so only a remainder of 1 leaves a character
  // with no whole byte.
  if (aText.size() % 4 == 1) return false;  // one character holds no whole byte
  TBytes out;
  out.reserve(aText.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : aText) {
    int v;
    if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else if (c == '+' || c == '/')
      return false;  // the standard alphabet's characters
    else if ((v = Base64Value(c)) < 0)
      return false;  // padding, blanks, anything else
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // "TQ" and "TR" both begin with the byte 0x4D, but "TR" leaves the bits 0001 unused, so only
  // "TQ" is accepted.
  if (acc != 0) return false;  // unused trailing bits set: a second text for the same bytes
  // aBytes is assigned only here, after every check has passed.
  aBytes = std::move(out);
  return true;
}

std::string vrxHexToBase64(std::string_view aHex) {
  // A pair that is not hexadecimal raises EConvertError from vrxHexToBytes before anything is
  // encoded.
  return vrxEncodeBase64Bytes(vrxHexToBytes(aHex));
}

std::string vrxURLEncode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() * 3);
  for (char ch : aText) {
    auto c = uint8_t(ch);
    // A multi-byte character is encoded byte by byte, one "%XX" each, which the reservation of
    // three per byte covers.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

std::string vrxHTMLEscape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string vrxJSONQuoted(std::string_view aText) { return '"' + vrxJSONEscape(aText) + '"'; }

std::string vrxJSONEscape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 8);
  for (char16_t u : vrxUTF8ToUTF16(aText)) {
    switch (u) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case u'"': out += "\\\""; continue;
      case u'/': out += "\\/"; continue;
      case u'\\': out += "\\\\"; continue;
      default: break;
    }
    if (u < 0x20 || u > 0x7E) {
      out += "\\u";
      // Four digits, from the highest nibble down.
      for (int shift = 12; shift >= 0; shift -= 4) out += kUpperHex[(u >> shift) & 15];
    } else {
      out += char(u);
    }
  }
  return out;
}

namespace {

bool ReadHex4(std::string_view aText, size_t aAt, uint32_t& aValue) {
  if (aAt + 4 > aText.size()) return false;
  aValue = 0;
  for (size_t k = aAt; k < aAt + 4; ++k) {
    const int digit = HexValue(aText[k]);
    if (digit < 0) return false;
    aValue = aValue * 16 + uint32_t(digit);
  }
  return true;
}

}  // namespace

std::string vrxJSONUnescape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is copied as it is.
    if (aText[i] != '\\' || i + 1 == aText.size()) {
      out.push_back(aText[i]);
      continue;
    }
    const char c = aText[++i];
    switch (c) {
      case '"': case '\\': case '/': out.push_back(c); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t unit, low;
        if (!ReadHex4(aText, i + 1, unit)) {
          out.append("\\u");
          break;
        }
        i += 4;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < aText.size() && aText[i + 1] == '\\' &&
            aText[i + 2] == 'u' && ReadHex4(aText, i + 3, low) && low >= 0xDC00 && low < 0xE000) {
          i += 6;
          AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
          // Either surrogate half on its own becomes U+FFFD, so the output stays valid UTF-8.
          AppendUTF8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
        }
        break;
      }
      // An unknown escape keeps the backslash and the character after it.
      default: out.push_back('\\'); out.push_back(c); break;
    }
  }
  return out;
}

namespace {

// The bytes of the UTF-8 sequence at aText[i] and the UTF-16 code units it stands
// for; a byte that starts no valid sequence counts as one byte and one unit.
size_t UTF8SequenceAt(std::string_view aText, size_t i, size_t& aUnits) {
  const auto b = uint8_t(aText[i]);
  // Only the bit patterns of the lead and continuation bytes are checked here, not the decoded
  // value as NextCodePoint does.
  const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  aUnits = 1;
  if (n == 0 || i + n > aText.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((uint8_t(aText[i + k]) & 0xC0) != 0x80) return 1;
  // A four-byte sequence lies beyond the basic plane and stands for two surrogate units.
  if (n == 4) aUnits = 2;
  return n;
}

}  // namespace

size_t vrxUTF16Length(std::string_view aText) {
  size_t units = 0;
  for (size_t i = 0; i < aText.size();) {
    size_t u;
    i += UTF8SequenceAt(aText, i, u);
    units += u;
  }
  return units;
}

bool vrxUTF8BytesOfUTF16Units(std::string_view aText, size_t aUnits, size_t& aBytes) {
  size_t i = 0, units = 0;
  // The count can step past aUnits: for "😀" with aUnits 1, units becomes 2 and aBytes 4.
  while (units < aUnits && i < aText.size()) {
    size_t u;
    i += UTF8SequenceAt(aText, i, u);
    units += u;
  }
  aBytes = i;
  // aBytes is set even when false is returned, whether the text was too short or the count ended
  // inside a surrogate pair.
  return units == aUnits;
}

}  // namespace vrx
