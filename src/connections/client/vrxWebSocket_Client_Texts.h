// The texts and small helpers of the WebSocket client: one table of the messages it
// reports itself, the text of a caught exception, the session id check and the ping
// time stamp.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vrx {

enum class TwsClientText : uint8_t {
  InvalidURL,        // a scheme we do not speak, or no host
  InvalidPort,       // a port outside 1..65535
  BalancerToPlain,   // a balancer that sends a TLS client to a plain server
  NotReady,          // a write or ping before the opening handshake completed
  HeartBeatTimeout,  // no answer to the heart-beat in time
};
// The text, with "%s" filled by aDetail.
std::string vrxClientText(TwsClientText aText, std::string_view aDetail = {});

// How long a deactivation with CleanDisconnect waits for the peer's close frame (or
// the end of the stream) after sending its own.
inline constexpr int32_t kvrxCloseAnswerWaitMs = 2000;

// The message of a caught exception ("Unknown exception" for one that is no
// std::exception).
std::string vrxExceptionText(std::exception_ptr aE);
// A session id fit for a request path: one or more token characters (RFC 9110 5.6.2).
bool vrxIsSessionToken(std::string_view aText);
// The local time as "yyyymmddhhnnsszzz", the payload of a heart-beat ping.
std::string vrxPingTimeStamp();

}  // namespace vrx
