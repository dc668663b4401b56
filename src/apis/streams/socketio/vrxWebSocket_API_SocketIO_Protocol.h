// The Socket.IO wire rules apart from any socket: the options, the handshake and
// WebSocket URLs of each protocol generation, the polling body of each Engine.IO
// revision, the open packet and the oldest generation's handshake answer, and the
// classification of a received text into the packets the API answers.
//
// Generations (TwsSocketIOAPI) and what they speak:
// - ioAPI0: Socket.IO 0.9, before Engine.IO: "GET /socket.io/1/" answers
//   "sid:heartbeat timeout:close timeout:transports" (seconds), the WebSocket lives
//   at "/socket.io/1/websocket/<sid>", packets are "type:id:endpoint:data" ("0::"
//   disconnect, "1::" connect, "2::" heartbeat, which the client sends).
// - ioAPI1, ioAPI2: Socket.IO 1 and 2 over Engine.IO revision 3 ("EIO=3"): polling
//   bodies are "<length>:<packet>" records, the client pings ("2") and the server
//   answers ("3").
// - ioAPI3, ioAPI4: Socket.IO 3 and 4 over Engine.IO revision 4 ("EIO=4"): polling
//   bodies separate packets by 0x1E, the server pings and the client answers, and
//   every namespace, the main one included, is joined with "40".
//
// Everything here is a pure function of its arguments; no clock is read.
#pragma once

#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxJSON.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

enum TwsSocketIOAPI : uint8_t { ioAPI0, ioAPI1, ioAPI2, ioAPI3, ioAPI4 };

// Texts of the Socket.IO and FXCM APIs.
inline constexpr const char* S_SOCKETIO_NO_SESSION = "Unable to Get Session Id from socket.io server";
inline constexpr const char* S_SOCKETIO_BAD_PAYLOAD = "The socket.io handshake answer is not a valid polling payload: ";
inline constexpr const char* S_SOCKETIO_PING_TIMEOUT =
    "ping timeout: the socket.io server sent no ping within its ping interval and ping timeout";
inline constexpr const char* S_SOCKETIO_CONNECT_TIMEOUT =
    "timeout: the socket.io server sent no open packet within the connect timeout";

class TvrxWSSocketIO_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSSocketIO_Options)
  // Copies HandShakeTimestamp, API, HandShakeCustomURL, Namespace, Parameters,
  // Polling, UserAgent and ConnectTimeoutMs; Base64, EncodeParameters and Path stay
  // as they are.
  void Assign(const TPersistent& aSource) override;

  // The namespace to join, with its leading "/" (a name set without one gets it);
  // empty: the main namespace.
  const std::string& Namespace() const { return FNamespace; }
  void SetNamespace(std::string_view aValue);
  // Extra query text of the WebSocket URL, kept as "&name=value..." (see
  // vrxSocketIONormalizeParameters).
  const std::string& Parameters() const { return FParameters; }
  void SetParameters(std::string_view aValue);

  // Adds the time stamp to the generation-0 handshake URL.
  bool HandShakeTimestamp = true;
  TwsSocketIOAPI API = ioAPI4;
  // Adds "&b64=true" to the WebSocket URL: the server sends binary data as Base64
  // text.
  bool Base64 = false;
  // Percent-encodes what the WebSocket path and query cannot carry.
  bool EncodeParameters = false;
  // When set, the handshake URL used as it is.
  std::string HandShakeCustomURL;
  // Runs the HTTP polling handshake before connecting, then upgrades.
  bool Polling = true;
  std::string UserAgent = "Mozilla/5.0 (vrxWebSockets 2023.2.0)";
  // How long a WebSocket opened directly waits for the server's open packet before it
  // gives up (generations 3 and 4), as the official client's connect timeout (20 s);
  // 0 or less: for good.
  int32_t ConnectTimeoutMs = 20000;
  // Put before ("/chat" -> "/chat/socket.io", generations 1-4) or after
  // ("/socket.io/chat/1", generation 0) the "/socket.io" path.
  std::string Path;

private:
  std::string FNamespace;
  std::string FParameters;
};

// In order: a leading "/" and then a leading "?" removed, "&" put in front unless the
// text starts with it, a trailing "/" removed. The empty text stays empty.
std::string vrxSocketIONormalizeParameters(std::string_view aText);

// The Engine.IO revision of a generation: 0 (none) for ioAPI0, 3 for ioAPI1 and
// ioAPI2, 4 for ioAPI3 and ioAPI4.
int vrxSocketIORevision(TwsSocketIOAPI aAPI);
// "/1" for ioAPI0, "/?EIO=3" for ioAPI1 and ioAPI2, "/?EIO=4" for ioAPI3 and ioAPI4.
std::string vrxSocketIOVersionSuffix(TwsSocketIOAPI aAPI);

// The handshake's cache-busting stamp: the local date-time aNow (days, as vrxNow gives
// it) taken as if it were UTC, rounded to whole days (ties to even) and counted in
// seconds, so it changes at local noon.
int64_t vrxSocketIOTimeStamp(TDateTime aNow);

// Where the client connects: its host (an IPv6 address without brackets), port and TLS.
struct TvrxSocketIOEndpoint {
  bool TLS = false;
  std::string Host;
  int32_t Port = 0;
};

// The polling handshake URL (HandShakeCustomURL when set).
std::string vrxSocketIOHandShakeURL(const TvrxWSSocketIO_Options& aOptions, const TvrxSocketIOEndpoint& aEndpoint,
                                    int64_t aTimeStamp);
// The WebSocket URL; aSessionId is percent-encoded (a session id is the server's text
// and must not add parameters or path segments of its own).
std::string vrxSocketIOWebSocketURL(const TvrxWSSocketIO_Options& aOptions, const TvrxSocketIOEndpoint& aEndpoint,
                                    std::string_view aSessionId);

// Splits a polling body into its packets by the framing of aRevision: revision 3
// "<length>:<packet>" records (the length counts UTF-16 units, as the server's
// JavaScript strings do), revision 4 packets separated by 0x1E. False for a body that
// breaks its framing, with aError saying where; aPackets then holds the packets before
// the fault. The views point into aBody.
bool vrxSocketIOSplitPayload(int aRevision, std::string_view aBody, std::vector<std::string_view>& aPackets,
                             std::string& aError);

// What a session learns from the server's open packet or generation-0 handshake.
struct TvrxSocketIOSession {
  std::string SessionId;
  // Milliseconds; 0 when the server named none (or no number).
  int64_t PingIntervalMs = 0;
  int64_t PingTimeoutMs = 0;
};

// Reads the open packet's JSON object (from its first "{", the whole text when there
// is none) into aDoc and the members "sid", "pingInterval" and "pingTimeout" into
// aSession; a member that is missing leaves its field as it was.
void vrxSocketIOReadOpen(std::string_view aPacket, TvrxJSON& aDoc, TvrxSocketIOSession& aSession);
// The generation-0 handshake answer "sid:heartbeat:close:transports": true when it has
// more than three parts and the fourth names "websocket" (any case); the two timeouts
// are seconds and come back in milliseconds.
bool vrxSocketIOReadHandShake0(std::string_view aReply, TvrxSocketIOSession& aSession);

// True when aText holds a control character (below 0x20, or 0x7F): such a session id
// would split the header line it goes into.
bool vrxSocketIOHasControlChars(std::string_view aText);

// The packets the API acts on; everything else is the user's.
enum TvrxSocketIOPacketKind : uint8_t {
  siopOther,
  siopOpen,          // "0..." (generations 1-4)
  siopPing,          // exactly "2"
  siopPong,          // exactly "3" or "3probe"
  siopConnect,       // "40...": a namespace joined (Namespace)
  siopConnectMain0,  // "1::" (generation 0): the socket is connected
};

struct TvrxSocketIOPacket {
  TvrxSocketIOPacketKind Kind = siopOther;
  // siopConnect: the namespace the answer is for ("/" for the main one).
  std::string_view Namespace;
};

TvrxSocketIOPacket vrxSocketIOClassify(TwsSocketIOAPI aAPI, std::string_view aText);
// True when a connect answer for aPacketNamespace ("/" for the main one) answers the
// namespace option aNamespace (empty for the main one).
bool vrxSocketIOSameNamespace(std::string_view aPacketNamespace, std::string_view aNamespace);

}  // namespace vrx
