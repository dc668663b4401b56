// The Bybit request signatures, as pure functions (no clock is read here: the time
// stamp is the caller's).
//
// Version 3: HMAC-SHA256 under the secret over timestamp + API key + receive window +
// payload (the query string of a GET as it is sent, the exact JSON body of a POST),
// 64 lower-case hexadecimal digits, carried in the X-BAPI header lines.
//
// Version 2: the request's parameters together with "api_key", "recv_window" (left out
// for a window of 0 or less: the service's default) and "timestamp", sorted by key
// (bytewise), joined as "key=value&..."; the HMAC-SHA256 of that text under the
// secret is the "sign" parameter. A GET sends the sorted items percent-encoded in its
// query with "&sign=" last (the signed text holds the values as they are, not
// encoded: the service signs the decoded parameters again); a POST sends the same
// members as a JSON object with "sign" last.
#pragma once

#include "apis/rest/bybit/vrxHTTP_API_Bybit.h"
#include "core/socket/vrxSocket_Options.h"

#include <string>
#include <string_view>

namespace vrx {

inline constexpr const char* kvrxBybitJSONContentType = "content-type: application/json";

std::string vrxBybitV3Signature(std::string_view aTimestamp, std::string_view aApiKey, int32_t aRecvWindow,
                                std::string_view aPayload, std::string_view aSecret);
// "content-type: application/json" and the five X-BAPI lines, in the service's order.
TvrxStringList vrxBybitV3Headers(std::string_view aTimestamp, std::string_view aApiKey, int32_t aRecvWindow,
                                 std::string_view aSignature);

// aQuery (encoded "k=v&k=v" items) with api_key, recv_window and timestamp added, sorted
// by key, and "&sign=<hex>" appended: the signature of the decoded "k=v&k=v" text.
std::string vrxBybitV2SignedQuery(std::string_view aQuery, std::string_view aApiKey, int32_t aRecvWindow,
                                  std::string_view aTimestamp, std::string_view aSecret);
// aBody's members with api_key, recv_window and timestamp, sorted by key, "sign" last:
// the JSON body of a version 2 POST. aSignedText receives the text that was signed.
std::string vrxBybitV2SignedBody(const TvrxBybitBody& aBody, std::string_view aApiKey, int32_t aRecvWindow,
                                 std::string_view aTimestamp, std::string_view aSecret,
                                 std::string* aSignedText = nullptr);

}  // namespace vrx
