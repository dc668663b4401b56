// The Binance request signature, as one pure function: the parameter text of a
// request exactly as it goes out (in the URL or as a form body), signed with
// HMAC-SHA256 under the user's secret, the 64 lower-case hexadecimal digits
// appended as the last key "signature", and the user's key in the "X-MBX-APIKEY"
// header line. The service checks the signature over the query string followed by
// the body, so whatever travels is exactly what was signed: the parameters are
// percent-encoded before they are signed, never after.
//
// Threading: pure functions; no clock is read here (the time stamp is one of the
// parameters the caller built).
#pragma once

#include "core/socket/vrxSocket_Options.h"

#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxBinanceAPIKeyHeader = "X-MBX-APIKEY";
// Parameters sent as a body are a form; without this line the service does not read them.
inline constexpr const char* kvrxBinanceFormContentType = "Content-Type: application/x-www-form-urlencoded";

// Where the signed parameters travel.
enum TvrxBinanceParamsPlace : uint8_t { bppURL, bppBody };

struct TvrxBinanceSignedRequest {
  // The path, followed by "?" and the signed parameters when they travel in the URL.
  std::string PathAndQuery;
  // The signed parameters when they travel in the body; empty otherwise.
  std::string Body;
  // "X-MBX-APIKEY: <key>", and the form content type when there is a body.
  TvrxStringList Headers;
};

// HMAC-SHA256 of aTotalParams under aSecret (both as UTF-8 bytes), 64 lower-case
// hexadecimal digits.
std::string vrxBinanceSignature(std::string_view aTotalParams, std::string_view aSecret);

// aQuery (already encoded, in the order the operation built it) with
// "&signature=<hex>" appended.
std::string vrxBinanceSignedQuery(std::string_view aQuery, std::string_view aSecret);

// The signed request for aPath and aQuery: the parameters and their signature in the
// URL or in the body, and the header lines.
TvrxBinanceSignedRequest vrxBinanceSignRequest(std::string_view aPath, std::string_view aQuery,
                                               TvrxBinanceParamsPlace aPlace, std::string_view aApiKey,
                                               std::string_view aSecret);

}  // namespace vrx
