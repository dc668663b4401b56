#include "platform/rtl/SysUtils.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vrx {

namespace {

[[noreturn]] void RaiseInvalidInteger(std::string_view aText) {
  throw EConvertError("'" + std::string(aText) + "' is not a valid integer value");
}

// Parses the run-time library's integer syntax into a magnitude and sign; false on
// any syntax error or overflow of the unsigned 64-bit range.
bool ParseInteger(std::string_view s, bool& aNegative, uint64_t& aMagnitude) {
  aNegative = false;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    aNegative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), aMagnitude, base);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Eight ASCII digits as a number, or false when any of the eight bytes is not a digit.
// The bytes are read as one little-endian word: digit pairs, then quads, then the two
// halves are combined with three multiplications instead of eight.
bool ReadEightDigits(const char* p, uint64_t& aValue) {
  uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  // A byte is a digit when its high nibble is 3 and adding 6 leaves it there.
  if ((chunk & 0xF0F0F0F0F0F0F0F0) != 0x3030303030303030 ||
      ((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) != 0x3030303030303030)
    return false;
  chunk -= 0x3030303030303030;
  chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FF;
  chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFF;
  aValue = (chunk * 10000 + (chunk >> 32)) & 0xFFFFFFFF;
  return true;
}

// Most integer texts are plain decimal digits (ids, times and counts from services):
// those are read here without the general parser. Nineteen digits cannot overflow 64
// bits unsigned, so only the caller's range check is left; anything else (blanks, a
// sign, hexadecimal, more digits) goes to ParseInteger.
bool ReadPlainDecimal(std::string_view s, uint64_t& aMagnitude) {
  if (s.empty() || s.size() > 19) return false;
  constexpr bool words = std::endian::native == std::endian::little;
  const char* p = s.data();
  const char* const end = p + s.size();
  uint64_t value = 0;
  // One at a time: the digits in front of the last whole groups of eight, or all of
  // them where words are not little-endian.
  for (const char* const head = words ? p + s.size() % 8 : end; p != head; ++p) {
    const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - unsigned('0');
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  for (uint64_t eight; p != end; p += 8) {
    if (!ReadEightDigits(p, eight)) return false;
    value = value * 100000000 + eight;
  }
  aMagnitude = value;
  return true;
}

}  // namespace

bool TryStrToInt64(std::string_view aText, int64_t& aValue) {
  bool negative = false;
  uint64_t magnitude;
  if (!ReadPlainDecimal(aText, magnitude) && !ParseInteger(aText, negative, magnitude)) return false;
  if (negative) {
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return false;
    aValue = magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                 ? std::numeric_limits<int64_t>::min()
                 : -int64_t(magnitude);
  } else {
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    aValue = int64_t(magnitude);
  }
  return true;
}

bool TryStrToInt(std::string_view aText, int32_t& aValue) {
  int64_t v;
  if (!TryStrToInt64(aText, v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  aValue = int32_t(v);
  return true;
}

int32_t StrToInt(std::string_view aText) {
  int32_t v;
  if (!TryStrToInt(aText, v)) RaiseInvalidInteger(aText);
  return v;
}

int64_t StrToInt64(std::string_view aText) {
  int64_t v;
  if (!TryStrToInt64(aText, v)) RaiseInvalidInteger(aText);
  return v;
}

int32_t StrToIntDef(std::string_view aText, int32_t aDefault) {
  int32_t v;
  return TryStrToInt(aText, v) ? v : aDefault;
}

bool TryStrToFloat(std::string_view aText, double& aValue) {
  std::string_view s = aText;
  // One optional sign, then a digit or a decimal point: from_chars alone would also
  // take "+-1" (after the "+" is dropped) and the words "nan" and "inf".
  const size_t start = !s.empty() && (s.front() == '+' || s.front() == '-') ? 1 : 0;
  if (start == s.size() || !(std::isdigit(static_cast<unsigned char>(s[start])) || s[start] == '.')) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), aValue);
  return ec == std::errc() && ptr == s.data() + s.size();
}

double StrToFloat(std::string_view aText) {
  double v;
  if (!TryStrToFloat(aText, v))
    throw EConvertError("'" + std::string(aText) + "' is not a valid floating point value");
  return v;
}

std::string FloatToStr(double aValue) {
  if (std::isnan(aValue)) return "NAN";
  if (std::isinf(aValue)) return aValue > 0 ? "INF" : "-INF";
  if (aValue == 0) return "0";
  // Round to 15 significant digits first, then pick fixed or scientific form.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", aValue);
  std::string text(buf);
  size_t e = text.find('e');
  int exponent = std::stoi(text.substr(e + 1));
  std::string mantissa = text.substr(0, e);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  if (exponent < -5 || exponent >= 15) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
  } else if (exponent < 0) {
    out.append("0.");
    out.append(size_t(-exponent - 1), '0');
    out.append(digits);
  } else {
    size_t intDigits = size_t(exponent) + 1;
    if (digits.size() <= intDigits) {
      out.append(digits);
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out.push_back('.');
      out.append(digits, intDigits);
    }
  }
  return out;
}

std::string IntToStr(int64_t aValue) { return std::to_string(aValue); }

std::string IntToHex(uint64_t aValue, int aDigits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", aDigits, static_cast<unsigned long long>(aValue));
  return buf;
}

std::string UpperCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string LowerCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(std::string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ') --e;
  return std::string(aText.substr(b, e - b));
}

}  // namespace vrx
