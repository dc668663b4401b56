#include "apis/rest/common/vrxHTTP_API_Common.h"

#include "core/base/vrxBase_Encoding.h"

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
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed, aDecimals);
  std::string out(buffer, written.ptr);
  double back = 0;
  std::from_chars(out.data(), out.data() + out.size(), back);
  // Rounding may take away the noise of the binary form (0.1 + 0.2 is 0.3 plus one
  // unit in the last place), never a digit the caller gave (0.123456789 to 8
  // decimals, 1e-9 to 0).
  const double unit = std::nextafter(std::fabs(aValue), INFINITY) - std::fabs(aValue);
  if (std::fabs(back - aValue) > 4 * unit)
    throw EvrxRESTValue("Value " + ShortestText(aValue) + " has more than " + std::to_string(aDecimals) +
                        " decimals");
  // A value that rounds to zero is written without a sign.
  if (back == 0 && !out.empty() && out[0] == '-') out.erase(0, 1);
  return out;
}

std::string vrxRESTDecimalText(std::string_view aText) {
  if (!IsDecimalText(aText)) throw EvrxRESTValue("Value '" + std::string(aText) + "' is not a decimal number");
  return std::string(aText);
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

}  // namespace vrx
