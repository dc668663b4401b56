// The exchange's stream protocol on its classic SignalR hub "c3", without any I/O:
// channel names, the invocations the client writes (subscribe, unsubscribe,
// authenticate, is-authenticated), the hub's pushes (a method and one argument: the
// payload, raw deflate in Base64) and the hub's results, read into typed records.
//
// Authentication signs the time stamp (Unix milliseconds) followed by a random UUID
// with HMAC-SHA512 of the API secret, in hexadecimal; the hub answers
// {"Success":true|false,"ErrorCode":...}. Subscriptions answer one such object per
// channel, in an array.
//
// Pure functions, safe on any thread.
#pragma once

#include "core/base/vrxJSON.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

inline constexpr const char* kvrxBittrexHub = "c3";
inline constexpr const char* kvrxBittrexSocketHost = "socket-v3.bittrex.com";

// Texts of the API.
inline constexpr const char* S_ERROR_BITTREX_AUTHENTICATION = "Authentication Error";
inline constexpr const char* S_ERROR_BITTREX_PAYLOAD_BASE64 = "The payload is not Base64: ";
inline constexpr const char* S_ERROR_BITTREX_PAYLOAD_INFLATE = "The payload could not be inflated: ";
inline constexpr const char* S_ERROR_BITTREX_PAYLOAD_TOO_BIG = "The payload inflates past MaxMessageBytes: ";

// The value named for five hours sends the service's one-hour interval.
enum TvrxWSBittrexCandleInterval : uint8_t { btxc1Min, btxc5Min, btxc5Hour, btxc1Day };
enum TvrxWSBittrexOrderBookDepth : uint8_t { btxd1, btxd25, btxd500 };
const char* vrxBittrexCandleIntervalText(TvrxWSBittrexCandleInterval aInterval);
const char* vrxBittrexOrderBookDepthText(TvrxWSBittrexOrderBookDepth aDepth);

// {"H":"c3", "I":"<method>_<channel>", "M":"<method>", "A":[["<channel>"]]}, the
// channel JSON-escaped.
std::string vrxBittrexSubscriptionText(std::string_view aMethod, std::string_view aChannel);
// {"H":"c3","M":"isauthenticated","A":[],"I":"isauthenticated"}
std::string vrxBittrexIsAuthenticatedText();

struct TvrxBittrexAuthentication {
  std::string Timestamp;  // Unix seconds followed by "000"
  std::string Signature;  // lower-case hex HMAC-SHA512 of Timestamp + Uuid
  std::string Text;       // the invocation
};
// The authenticate invocation for the clock aUnixMs and the UUID aUuid:
// {"H":"c3","M":"authenticate","A":["<key>",<ts>,"<uuid>","<signature>"],"I":"authenticate"}.
TvrxBittrexAuthentication vrxBittrexAuthentication(std::string_view aApiKey, std::string_view aApiSecret,
                                                   int64_t aUnixMs, std::string_view aUuid);
// A GUID of 32 hexadecimal digits in the usual form: lower case, dashes 8-4-4-4-12.
std::string vrxBittrexUuid(std::string_view aGuidHex);

enum TvrxBittrexPayloadStatus : uint8_t { btxpOk, btxpNotBase64, btxpCorrupt, btxpTooBig };
// The text of a payload as a JSON document keeps it (escapes standing): Base64 of
// raw deflate data. Past aMaxBytes of inflated text (0: no bound) the result is
// btxpTooBig and aText holds nothing of it; aDetail says what was wrong.
TvrxBittrexPayloadStatus vrxBittrexDecodePayload(std::string_view aPayload, int64_t aMaxBytes, std::string& aText,
                                                 std::string& aDetail);

// One invocation of a hub push.
struct TvrxBittrexPush {
  std::string Method;     // "M", as the document gives it
  int ArgumentCount = 0;  // elements of "A"
  std::string Argument;   // the first element's text
};
// The invocations of a push frame's "M" array text, read into aDoc (cleared first);
// elements that are no object with "M" are left out.
std::vector<TvrxBittrexPush> vrxBittrexReadPush(TvrxJSON& aDoc, std::string_view aData);

enum TvrxBittrexResultKind : uint8_t {
  btxrNone,             // nothing to raise
  btxrIsAuthenticated,  // the answer of isauthenticated: Authenticated
  btxrAuthenticated,
  btxrSubscribed,       // Channel
  btxrUnSubscribed,     // Channel
  btxrError             // Error
};
struct TvrxBittrexResult {
  TvrxBittrexResultKind Kind = btxrNone;
  bool Authenticated = false;
  std::string Channel;
  std::string Error;
};
// A hub result (id, "R" and "E" as the frame gives them) read into aDoc. A result
// with an error and no value is an error of the invocation.
TvrxBittrexResult vrxBittrexReadResult(TvrxJSON& aDoc, std::string_view aInvocationId, std::string_view aResult,
                                       std::string_view aError);

// The text with the arguments of authenticate invocations (key, time stamp, UUID,
// signature) replaced by "***": the log rule of this API.
std::string vrxBittrexRedactLog(std::string_view aText);

}  // namespace vrx
