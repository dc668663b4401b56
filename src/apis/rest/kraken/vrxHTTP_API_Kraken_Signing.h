// The signatures of Kraken's spot and futures services, as pure functions: the text
// that goes out and the credentials in, the signed request out. No clock is read
// and nothing is sent here, so each scheme can be held against the service's
// published examples and against an independent client with fixed values.
//
// Secrets are the Base64 texts the service issues; they are decoded to the HMAC key.
//
// Threading: every function is pure; any thread may call any of them.
#pragma once

#include "core/socket/vrxSocket_Options.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// Spot: Base64(HMAC-SHA512(key: the decoded secret, message: the UTF-8 bytes of aPath
// followed by SHA-256(aNonce + aPostData))). aPostData is the body exactly as sent,
// which itself begins with "nonce=".
std::string vrxKrakenSpotSignature(std::string_view aPath, std::string_view aNonce, std::string_view aPostData,
                                   std::string_view aSecret);
// Futures: Base64(HMAC-SHA512(key: the decoded secret, message:
// SHA-256(aPostData + aNonce + aEndpointPath))). aPostData is the URL-encoded query or
// body as sent; aEndpointPath starts with "/api/" (without the "/derivatives" of the
// endpoint).
std::string vrxKrakenFuturesAuthent(std::string_view aPostData, std::string_view aNonce,
                                    std::string_view aEndpointPath, std::string_view aSecret);
// The futures feed's challenge: Base64(HMAC-SHA512(key: the decoded secret, message:
// SHA-256(aChallenge))).
std::string vrxKrakenSignChallenge(std::string_view aChallenge, std::string_view aSecret);

// The nonce of both services for the UTC time aUnixMs (milliseconds since 1970) in a
// zone aLocalOffsetMs ahead of UTC: the milliseconds of that local time counted from
// 0000-12-31 00:00 (the day before 0001-01-01 of the proleptic Gregorian calendar), a
// 14-digit number in this century. Keys already used on this scale keep working: the
// service refuses a nonce that is not above the last one it saw for the key, so a
// smaller scale (Unix milliseconds) would be refused for ever.
int64_t vrxKrakenNonceTime(int64_t aUnixMs, int64_t aLocalOffsetMs);

// One signed request, as it goes out.
struct TvrxKrakenRequest {
  std::string Method;
  std::string URL;
  std::string Body;
  TvrxStringList Headers;
};

// A private spot call: POST aBaseURL + aPath with the body "nonce=" + aNonce (followed
// by "&" + aParams when there are any) and the lines API-Key, API-Sign and the form
// content type the service reads the body by.
TvrxKrakenRequest vrxKrakenSignSpotRequest(std::string_view aBaseURL, std::string_view aPath,
                                           std::string_view aParams, int64_t aNonce, std::string_view aKey,
                                           std::string_view aSecret);
// A private futures call: aMethod "GET" carries aPostData as the query, "POST" as the
// form body; aBaseURL already holds the endpoint's path ("/derivatives" or none).
// Lines APIKey, Nonce, Authent (and the form content type for a POST).
TvrxKrakenRequest vrxKrakenSignFuturesRequest(std::string_view aMethod, std::string_view aBaseURL,
                                              std::string_view aPath, std::string_view aPostData,
                                              std::string_view aNonce, std::string_view aKey,
                                              std::string_view aSecret);

// The content type of form bodies.
inline constexpr const char* kvrxKrakenFormContentType = "Content-Type: application/x-www-form-urlencoded";

}  // namespace vrx
