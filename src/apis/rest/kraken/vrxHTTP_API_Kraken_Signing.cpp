/*
 * Builds the Kraken spot and futures signatures and the signed requests that carry them, without
 * reading a clock or sending anything. All three signatures go through one helper: it hashes a
 * text with SHA-256, puts an optional prefix in front of the digest, and takes HMAC-SHA512 keyed
 * with the Base64-decoded secret, returned as Base64. The two request builders first assemble the
 * method, URL, body or query. They then sign exactly the text they placed in the request. The
 * caller supplies the nonce, which the last function can derive from a Unix time.
 */
#include "apis/rest/kraken/vrxHTTP_API_Kraken_Signing.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"

namespace vrx {

namespace {

// Copies the characters byte for byte, with no change of encoding.
TBytes Bytes(std::string_view aText) { return TBytes(aText.begin(), aText.end()); }

// HMAC-SHA512 under the decoded secret of the SHA-256 of aText, Base64: the futures
// schemes; the spot scheme puts its path in front of the digest.
std::string SignDigest(std::string_view aPrefix, std::string_view aText, std::string_view aSecret) {
  TBytes message = Bytes(aPrefix);
  const TBytes digest = vrxSHA256Text(aText);
  // The digest bytes follow the prefix, so an empty prefix leaves the digest alone as the message.
  message.insert(message.end(), digest.begin(), digest.end());
  return vrxHMACSHA512(message, vrxDecodeBase64ToBytes(aSecret), true);
}

}  // namespace

std::string vrxKrakenSpotSignature(std::string_view aPath, std::string_view aNonce, std::string_view aPostData,
                                   std::string_view aSecret) {
  std::string text;
  text.reserve(aNonce.size() + aPostData.size());
  // The body already begins with "nonce=", so the nonce is hashed twice: nonce "5" and body
  // "nonce=5&pair=X" give "5nonce=5&pair=X".
  text.append(aNonce).append(aPostData);
  return SignDigest(aPath, text, aSecret);
}

std::string vrxKrakenFuturesAuthent(std::string_view aPostData, std::string_view aNonce,
                                    std::string_view aEndpointPath, std::string_view aSecret) {
  std::string text;
  text.reserve(aPostData.size() + aNonce.size() + aEndpointPath.size());
  // The order is body, nonce, path: "a=1", "5" and "/api/v3/x" give "a=15/api/v3/x". Only aPath is
  // signed, so a "/derivatives" held in the base URL stays out of the hash.
  text.append(aPostData).append(aNonce).append(aEndpointPath);
  return SignDigest({}, text, aSecret);
}

std::string vrxKrakenSignChallenge(std::string_view aChallenge, std::string_view aSecret) {
  return SignDigest({}, aChallenge, aSecret);
}

TvrxKrakenRequest vrxKrakenSignSpotRequest(std::string_view aBaseURL, std::string_view aPath,
                                           std::string_view aParams, int64_t aNonce, std::string_view aKey,
                                           std::string_view aSecret) {
  // The nonce is formatted once, so the body and the signature hold the same digits.
  const std::string nonce = std::to_string(aNonce);
  TvrxKrakenRequest request;
  request.Method = "POST";
  request.URL.append(aBaseURL).append(aPath);
  request.Body = "nonce=" + nonce;
  // The parameters come after the nonce, so the body always starts with "nonce=".
  if (!aParams.empty()) request.Body.append("&").append(aParams);
  // The signature covers request.Body as it stands here, so the body must not change after this
  // line.
  request.Headers = {"API-Key: " + std::string(aKey),
                     "API-Sign: " + vrxKrakenSpotSignature(aPath, nonce, request.Body, aSecret),
                     kvrxKrakenFormContentType};
  return request;
}

TvrxKrakenRequest vrxKrakenSignFuturesRequest(std::string_view aMethod, std::string_view aBaseURL,
                                              std::string_view aPath, std::string_view aPostData,
                                              std::string_view aNonce, std::string_view aKey,
                                              std::string_view aSecret) {
  TvrxKrakenRequest request;
  request.Method = std::string(aMethod);
  request.URL.append(aBaseURL).append(aPath);
  // The comparison is case-sensitive: any method other than exactly "POST", "post" included, puts
  // the data in the query and gets no content-type line.
  if (aMethod == "POST")
    request.Body = std::string(aPostData);
  else if (!aPostData.empty())
    request.URL.append("?").append(aPostData);
  // Authent signs aPostData in the same way whether it went into the query or the body.
  request.Headers = {"APIKey: " + std::string(aKey), "Nonce: " + std::string(aNonce),
                     "Authent: " + vrxKrakenFuturesAuthent(aPostData, aNonce, aPath, aSecret)};
  if (aMethod == "POST") request.Headers.push_back(kvrxKrakenFormContentType);
  return request;
}

int64_t vrxKrakenNonceTime(int64_t aUnixMs, int64_t aLocalOffsetMs) {
  // 719,163 days from 0000-12-31 to 1970-01-01.
  constexpr int64_t kEpochToUnixMs = int64_t(719163) * 86400000;
  // Unix time 0 in UTC gives 62,135,683,200,000; a zone one hour ahead adds 3,600,000.
  return kEpochToUnixMs + aUnixMs + aLocalOffsetMs;
}

}  // namespace vrx
