#include "apis/rest/common/vrxHTTP_API_Common.h"

#include "core/base/vrxBase_Encoding.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace vrx {

namespace {

std::string ShortestText(double aValue) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

bool IsDecimalText(std::string_view aText) {
  size_t i = aText.size() > 0 && aText[0] == '-' ? 1 : 0;
  const size_t firstDigit = i;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i;
  if (i == firstDigit) return false;
  if (i == aText.size()) return true;
  if (aText[i] != '.') return false;
  const size_t firstDecimal = ++i;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i;
  return i == aText.size() && i > firstDecimal;
}

}  // namespace

std::string vrxRESTFloatText(double aValue, int aDecimals) {
  if (!std::isfinite(aValue)) throw EvrxRESTValue("Value is not a finite number");
  if (aDecimals < 0) aDecimals = 0;
  // The shortest text that reads back as aValue holds the caller's digits; the fixed
  // text of the binary value would show its noise (123456789.1 is
  // 123456789.09999999 at eight decimals). When it fits, it is only padded.
  std::string out = ShortestText(aValue);
  const size_t point = out.find('.');
  const size_t decimals = point == std::string::npos ? 0 : out.size() - point - 1;
  if (decimals <= size_t(aDecimals)) {
    if (aDecimals > 0) out += (point == std::string::npos ? "." : "") + std::string(aDecimals - decimals, '0');
    if (aValue == 0 && out[0] == '-') out.erase(0, 1);
    return out;
  }
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed, aDecimals);
  out.assign(buffer, written.ptr);
  double back = 0;
  std::from_chars(out.data(), out.data() + out.size(), back);
  // Rounding may take away the noise of binary arithmetic (0.1 + 0.2, or 0.1 added up
  // a hundred times, which is off by some units in the last place), never a digit the
  // caller gave (0.123456789 to 8 decimals, 1e-9 to 0). Noise stays below a 1e-12
  // share of the value; a real extra digit is at least a hundredth of the last
  // decimal's unit, so the smaller of the two bounds tells them apart.
  const double tolerance = std::min(1e-12 * std::fabs(aValue), 0.01 * std::pow(10.0, -aDecimals));
  if (std::fabs(back - aValue) > tolerance)
    throw EvrxRESTValue("Value " + ShortestText(aValue) + " has more than " + std::to_string(aDecimals) +
                        " decimals");
  // A value that rounds to zero is written without a sign.
  if (back == 0 && !out.empty() && out[0] == '-') out.erase(0, 1);
  return out;
}

std::string vrxRESTNumberText(double aValue, int aDecimals) {
  std::string text = vrxRESTFloatText(aValue, aDecimals);
  // The fixed text at many decimals shows the binary form's digits (12345678.12345678
  // is 12345678.1234567799 at 10): the shortest text keeps the caller's digits
  // where it fits.
  const std::string shortest = ShortestText(aValue);
  const size_t point = shortest.find('.');
  if (point == std::string::npos || shortest.size() - point - 1 <= size_t(std::max(aDecimals, 0))) text = shortest;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

std::string vrxRESTDecimalText(std::string_view aText) {
  if (!IsDecimalText(aText)) throw EvrxRESTValue("Value '" + std::string(aText) + "' is not a decimal number");
  return std::string(aText);
}

double vrxRESTLimitPrice(double aPrice) { return vrxRESTPositive(aPrice, "A limit price"); }

double vrxRESTPositive(double aValue, std::string_view aWhat) {
  if (!(aValue > 0) || !std::isfinite(aValue))
    throw EvrxRESTValue(std::string(aWhat) + " must be a number above 0, not " + ShortestText(aValue));
  return aValue;
}

int64_t vrxRESTPositiveInt(int64_t aValue, std::string_view aWhat) {
  if (aValue <= 0) throw EvrxRESTValue(std::string(aWhat) + " must be above 0, not " + std::to_string(aValue));
  return aValue;
}

std::string vrxRESTPathSegment(std::string_view aValue) {
  if (aValue.empty() || aValue == "." || aValue == "..")
    throw EvrxRESTValue("'" + std::string(aValue) + "' is no identifier for a request path");
  return vrxURLEncode(aValue);
}

std::string vrxRESTPathSegments(std::string_view aName) {
  std::string text;
  size_t start = 0;
  for (size_t slash; (slash = aName.find('/', start)) != std::string_view::npos; start = slash + 1)
    text += vrxRESTPathSegment(aName.substr(start, slash - start)) + "/";
  return text + vrxRESTPathSegment(aName.substr(start));
}

TvrxRESTQuery& TvrxRESTQuery::Add(std::string_view aName, std::string_view aValue) {
  if (!FText.empty()) FText += '&';
  FText += vrxURLEncode(aName);
  FText += '=';
  FText += vrxURLEncode(aValue);
  return *this;
}

TvrxRESTQuery& TvrxRESTQuery::AddText(std::string_view aName, std::string_view aValue) {
  return aValue.empty() ? *this : Add(aName, aValue);
}

TvrxRESTQuery& TvrxRESTQuery::AddInt(std::string_view aName, int64_t aValue) {
  return aValue > 0 ? Add(aName, std::to_string(aValue)) : *this;
}

TvrxRESTQuery& TvrxRESTQuery::AddFloat(std::string_view aName, double aValue, int aDecimals) {
  return aValue != 0 ? Add(aName, vrxRESTFloatText(aValue, aDecimals)) : *this;
}

TvrxRESTQuery& TvrxRESTQuery::AddBool(std::string_view aName, bool aValue) {
  return Add(aName, aValue ? "true" : "false");
}

std::string vrxRESTPathWithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery) {
  return aQuery.Empty() ? aPath : aPath + "?" + aQuery.Text();
}

int64_t vrxRESTUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t TvrxRESTNonce::Next(int64_t aNow) {
  int64_t last = FLast.load();
  int64_t next;
  do {
    next = aNow > last ? aNow : last + 1;
  } while (!FLast.compare_exchange_weak(last, next));
  return next;
}

std::string vrxRESTJSONString(std::string_view aValue) {
  std::string text = vrxJSONEscape(aValue);
  // The JSON writer writes a stored text that begins with a brace or a bracket as
  // it is; the escape keeps the same string and the quotes.
  if (!text.empty() && (text.front() == '{' || text.front() == '['))
    text.replace(0, 1, text.front() == '{' ? "\\u007b" : "\\u005b");
  return text;
}

}  // namespace vrx
