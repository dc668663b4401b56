// The Discord gateway's payloads as data: what a received payload says (its op code,
// sequence number, event name and the few members the client acts on) and the texts
// the client sends (heart-beat, identify, resume), with the gateway URL it connects
// to and the close codes after which a session cannot go on.
//
// A gateway payload is a JSON object {"op": integer, "d": any, "s": ?integer,
// "t": ?string}; "s" and "t" are null unless "op" is 0 (a dispatch).
//
// Pure functions, any thread.
#pragma once

#include "core/base/vrxJSON.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

// The gateway operations; the value is the op code.
enum TvrxWSDiscordEvents : uint8_t {
  disDispatch = 0,
  disHeartBeat = 1,
  disIdentify = 2,
  disStatusUpdate = 3,
  disVoiceStateUpdate = 4,
  disVoiceServerPing = 5,
  disResume = 6,
  disReconnect = 7,
  disRequestGuildMembers = 8,
  disInvalidSession = 9,
  disHello = 10,
  disHeartBeatACK = 11
};

// What one received payload says. The views point into the document it was read
// from and stay valid until that document changes; strings keep their JSON escapes.
struct TvrxDiscordMessage {
  int32_t OpCode = 0;
  std::string_view OpText;  // "op" as it stands in the text
  // "s" when it is an integer; a null (or anything else) leaves the sequence alone.
  bool HasSeq = false;
  int64_t Seq = 0;
  // "t" when it is a string.
  std::string_view EventName;
  // A READY dispatch's "d"."session_id" and "d"."resume_gateway_url" (strings).
  std::string_view SessionId;
  std::string_view ResumeURL;
  // A hello's "d"."heartbeat_interval" in milliseconds (an integer, else 0).
  int64_t HeartBeatIntervalMs = 0;
  // An invalid session's "d" is true: the session may be resumed.
  bool Resumable = false;
};

// Reads the payload in aDoc (a document read from a received text). False when it has
// no "op" that is an integer number in the 32-bit range: then it is no gateway
// payload the client can act on.
bool vrxDiscordReadMessage(const TvrxJSON& aDoc, TvrxDiscordMessage& aMessage);
// The operation an op code names; disDispatch for an op code outside 0 to 11.
TvrxWSDiscordEvents vrxDiscordEventOf(int32_t aOpCode);

// The client's name in the identify and as the HTTP user agent:
// BotName + " (" + BotURL + "," + Version + ")", "DiscordBot (none,6)" by default.
std::string vrxDiscordBrowserText(std::string_view aBotName, std::string_view aBotURL, int32_t aVersion);
// Op 1: the last sequence number received, null before any.
std::string vrxDiscordHeartBeatText(bool aHasSeq, int64_t aSeq);
// Op 2 with the token, the connection properties and the intents, all inside "d".
// Every text is JSON-escaped.
std::string vrxDiscordIdentifyText(std::string_view aToken, std::string_view aBrowser, int32_t aIntents);
// Op 6 with the token, the session id (plain text; escaped here) and the last
// sequence number received.
std::string vrxDiscordResumeText(std::string_view aToken, std::string_view aSessionId, int64_t aSeq);

// The URL to connect to: aURL with "v=<aVersion>&encoding=json" added to its query
// (a URL without a path gets "/" first).
std::string vrxDiscordGatewayURL(std::string_view aURL, int32_t aVersion);
// True for a URL the client may take from the service: "wss://" (letter case ignored)
// with a host, and no blank or control character. The identify and the resume carry
// the token, which never goes over a plain connection.
bool vrxDiscordIsGatewayURL(std::string_view aURL);

// The close codes after which the gateway takes no resume and no new identify with the
// same settings (4004, 4010 to 4014): the client does not come back.
bool vrxDiscordIsFatalCloseCode(int32_t aCode);
// The gateway's name for a close code of its own (4000 to 4014), else "".
const char* vrxDiscordCloseCodeText(int32_t aCode);

}  // namespace vrx
