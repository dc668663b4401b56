// How a KuCoin request is signed, apart from any connection: the REST clients and
// the streaming APIs' token request sign through these functions.
//
// The service checks five header lines:
//   KC-API-SIGN         Base64 of HMAC-SHA256, keyed with the secret's UTF-8 bytes, of
//                       timestamp + METHOD (upper case) + request target + body
//   KC-API-TIMESTAMP    the timestamp of that text (Unix milliseconds)
//   KC-API-KEY          the key
//   KC-API-PASSPHRASE   for a key of version 1 the pass phrase as it is; for version 2
//                       and later the Base64 HMAC-SHA256 of the pass phrase under the
//                       same secret (the service refuses a plain one from those keys)
//   KC-API-KEY-VERSION  the key's version
// The request target is the path with its query, with percent-escapes decoded: the
// service verifies the signature over the query as it reads it, not as it was
// encoded for the wire ("%2C" is signed as ","). The body is the exact text sent
// (empty for GET and for a request without one).
//
// Threading: pure functions, safe on any thread.
#pragma once

#include "core/socket/vrxSocket_Options.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

struct TvrxKucoinCredentials {
  std::string_view ApiKey;
  std::string_view ApiSecret;
  std::string_view ApiPassphrase;
  std::string_view ApiVersion;
};

// Whole Unix seconds of aUnixMs followed by "000": the service reads milliseconds,
// and a signed request carries the same text in its signature and its header.
std::string vrxKucoinTimestamp(int64_t aUnixMs);
// The text KC-API-SIGN signs.
std::string vrxKucoinPrehash(std::string_view aTimestamp, std::string_view aVerb, std::string_view aTarget,
                             std::string_view aBody);
// The KC-API-PASSPHRASE value for a key of version aVersion.
std::string vrxKucoinPassphrase(std::string_view aPassphrase, std::string_view aSecret, std::string_view aVersion);
// Appends the five lines, in the order KC-API-SIGN, KC-API-TIMESTAMP, KC-API-KEY,
// KC-API-PASSPHRASE, KC-API-KEY-VERSION.
void vrxKucoinSignLines(TvrxStringList& aHeaders, std::string_view aVerb, std::string_view aTarget,
                        std::string_view aBody, std::string_view aTimestamp, const TvrxKucoinCredentials& aCredentials);

}  // namespace vrx
