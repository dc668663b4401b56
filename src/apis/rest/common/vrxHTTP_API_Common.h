// What every exchange REST client shares: value texts that never change what the
// caller asked for, queries built with the encoder, the clock of signed requests
// (replaceable, so a signature can be checked for a fixed time) and nonces that
// only go up.
//
// Threading: the functions are pure; a TvrxRESTQuery belongs to one call; one
// TvrxRESTNonce serves any number of threads.
#pragma once

#include "platform/rtl/SysUtils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx {

// A price, quantity or amount the service would not receive as the caller meant it.
VRX_DECLARE_EXCEPTION(EvrxRESTValue, Exception);

// aValue with exactly aDecimals decimals, "." as separator, no grouping, whatever
// the locale (0.5 with 8 gives "0.50000000"). Raises EvrxRESTValue when the text
// would not be aValue: it needs more decimals than aDecimals (0.123456789 with 8,
// 1e-9 with 8), or it is not a finite number; only the noise of the binary form is
// rounded away (0.1 + 0.2 gives "0.30000000"). An order is never sent for another
// quantity than the caller's.
std::string vrxRESTFloatText(double aValue, int aDecimals);
// aValue checked as vrxRESTFloatText checks it, as the shortest decimal text that
// reads back as aValue with at most aDecimals decimals, for a JSON number: no
// trailing zeros, no "." without decimals, no "-0" ("12345678.12345678" with 10, "10"
// for 0.1 added up a hundred times, "0.5" for 0.5). EvrxRESTValue where
// vrxRESTFloatText raises it.
std::string vrxRESTNumberText(double aValue, int aDecimals);
// A decimal given as text ("0.00012", "-3", "12.5"): returned unchanged when it is a
// plain decimal number (optional "-", digits, optionally "." and digits); anything
// else (blanks, exponents, a second ".", "&") raises EvrxRESTValue.
std::string vrxRESTDecimalText(std::string_view aText);
// aPrice when it can be a limit order's price (above 0); else raises EvrxRESTValue.
// A price of 0 would turn some services' limit shortcut into a market order, which
// fills at any price.
double vrxRESTLimitPrice(double aPrice);
// aValue when it is a quantity, price, leverage or amount the service can take: a
// finite number above 0. Zero, a negative value, NaN and Inf raise EvrxRESTValue
// naming aWhat ("Quantity", "Leverage"), before anything is sent: a service reads a
// negative quantity as the other side, a zero withdrawal or a leverage of -5 at best
// as an error after the request left.
double vrxRESTPositive(double aValue, std::string_view aWhat);
int64_t vrxRESTPositiveInt(int64_t aValue, std::string_view aWhat);

// aValue as one segment of a request path: percent-encoded (vrxURLEncode), so "/",
// "?" or "#" in it cannot reach another resource or add a query. An empty value, "."
// and ".." raise EvrxRESTValue before anything is sent: once a hop normalises the
// path they name another resource than the caller's ("/orders/" the list of every
// order, "/orders/.." its parent).
std::string vrxRESTPathSegment(std::string_view aValue);
// aName as path segments split at "/" (names that the service reads as a path, such
// as "BTC/USD"), each one as vrxRESTPathSegment writes it: "/" stays, an empty, "."
// or ".." segment raises EvrxRESTValue.
std::string vrxRESTPathSegments(std::string_view aName);

// The parameters of one request in the order the operation adds them, as
// "name=value&name=value". Names and values are percent-encoded (vrxURLEncode), so a
// value holding "&", "=" or "#" can never add or cut a key, and the text is exactly
// the bytes that go out, the bytes a signature covers.
class TvrxRESTQuery {
public:
  // Always added.
  TvrxRESTQuery& Add(std::string_view aName, std::string_view aValue);
  // Added only when set: a text when not empty, an integer when above zero, a
  // floating value when not zero (written by vrxRESTFloatText).
  TvrxRESTQuery& AddText(std::string_view aName, std::string_view aValue);
  TvrxRESTQuery& AddInt(std::string_view aName, int64_t aValue);
  TvrxRESTQuery& AddFloat(std::string_view aName, double aValue, int aDecimals);
  // "true" or "false", always added.
  TvrxRESTQuery& AddBool(std::string_view aName, bool aValue);
  const std::string& Text() const { return FText; }
  bool Empty() const { return FText.empty(); }

private:
  std::string FText;
};

// aPath, with "?" and aQuery's text after it when the query is not empty.
std::string vrxRESTPathWithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery);

// The service's text for an enumeration value: aTexts holds one text per value, in
// order; "" for a value past its end.
template <size_t N>
std::string vrxRESTTextOf(const std::array<const char*, N>& aTexts, size_t aIndex) {
  return aIndex < N ? aTexts[aIndex] : "";
}
template <size_t N>
std::string vrxRESTTextOf(const char* const (&aTexts)[N], unsigned aIndex) {
  return aIndex < N ? aTexts[aIndex] : "";
}

// Milliseconds since 1970-01-01 00:00 UTC.
using TvrxRESTClock = std::function<int64_t()>;
// The system's UTC clock.
int64_t vrxRESTUnixMs();

// Nonces for one key: each Next gives aNow when it is above every nonce given
// before, else the last one plus one, so two requests signed at once never share a
// nonce and a later one is never smaller (services refuse both).
class TvrxRESTNonce {
public:
  int64_t Next(int64_t aNow);

private:
  std::atomic<int64_t> FLast{0};
};

// aValue as the stored text of a JSON string member of TvrxJSON (added while its
// EscapeStrings is clear): escaped, and with a leading "{" or "[" written as its \u
// escape, so the writer never takes a caller's text for embedded JSON. The member
// then always reads back as exactly aValue.
std::string vrxRESTJSONString(std::string_view aValue);

}  // namespace vrx
