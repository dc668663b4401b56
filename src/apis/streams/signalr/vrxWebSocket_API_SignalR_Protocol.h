// The classic (pre-Core) SignalR protocol of a hub connection over WebSockets,
// without any I/O: the addresses and queries of the requests (negotiate, connect,
// reconnect, start), the connection data that names the hubs, the negotiation
// answer, the cookies an answer sets, and the frames a hub sends, read into typed
// records.
//
// A hub answers "negotiate" with the connection's token and time-outs; the WebSocket
// then opens at "connect" (or, after a drop, at "reconnect" with the last message id
// and groups token, so the hub replays what was missed and keeps the groups), and
// from protocol 1.4 on the client confirms it with "start". Frames: "{}" is a
// keep-alive; one with "I" answers an invocation ("R" result, "E" error, "S" hub
// state); otherwise one with "S" is the hub's init frame and one with "M" carries
// hub messages; "C" (message id) and "G" (groups token) ride on init and message
// frames.
//
// Pure functions, safe on any thread.
#pragma once

#include "core/base/vrxJSON.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// The protocol versions a client may offer ("clientProtocol").
enum TwsSignalRProtocolVersions : uint8_t { srpt1_2, srpt1_3, srpt1_4, srpt1_5, srpt2_1 };
const char* vrxSignalRProtocolText(TwsSignalRProtocolVersions aVersion);

// True when a negotiated version ("major.minor") has the "start" request: 1.4 and
// every later version. A text that is no such version has none.
bool vrxSignalRHasStart(std::string_view aVersion);

// The hub path of a client's path and query: the path alone (no query, no fragment),
// starting and ending with "/".
std::string vrxSignalRHubPath(std::string_view aParameters);

// The query of a client's path and query (after "?", before any "#"), as written:
// the application's own parameters, which every request of the connection carries.
std::string vrxSignalRUserQuery(std::string_view aParameters);

// The connection data of the hubs: [{"name":"<hub>"},...] with every name JSON-escaped,
// percent-encoded; empty without hubs.
std::string vrxSignalRConnectionData(const std::vector<std::string>& aHubs);

// aScheme "://" host ":" port, aHubPath, "signalr/", aVerb and "?" aQuery when there is
// one; an IPv6 host goes in brackets.
std::string vrxSignalRURL(std::string_view aScheme, std::string_view aHost, int32_t aPort, std::string_view aHubPath,
                          std::string_view aVerb, std::string_view aQuery);

// What the requests of one connection carry. Texts as the hub sent them (decoded);
// the queries percent-encode every value.
struct TvrxSignalRSession {
  std::string ProtocolVersion;  // the negotiated one
  std::string ConnectionToken;
  std::string ConnectionData;   // already encoded (vrxSignalRConnectionData)
  std::string MessageId;        // "C" of the last frame that had one
  std::string GroupsToken;      // "G" of the last frame that had one
  std::string Query;            // the client URL's own query (vrxSignalRUserQuery), as written
};

// "clientProtocol=<version>", then "&" aQuery when there is one.
std::string vrxSignalRNegotiateQuery(std::string_view aClientProtocol, std::string_view aQuery = {});
// "transport=webSockets&clientProtocol=..&<Query>&connectionToken=..&connectionData=..&tid=100":
// the application's query goes after the protocol as the official client puts it,
// and is left out when empty (so in the reconnect and start queries).
std::string vrxSignalRConnectQuery(const TvrxSignalRSession& aSession);
// "transport=webSockets", then "&groupsToken=.." and "&messageId=.." when known, then
// as the connect query from "&clientProtocol" on.
std::string vrxSignalRReconnectQuery(const TvrxSignalRSession& aSession);
// "transport=webSockets&clientProtocol=..&connectionToken=..&connectionData=..&_=<aStamp>".
std::string vrxSignalRStartQuery(const TvrxSignalRSession& aSession, std::string_view aStamp);

// The negotiation answer. A text that is not one JSON object leaves IsJSON false and
// everything empty. Texts are decoded strings, numbers as written ("20.0").
struct TvrxSignalRNegotiationAnswer {
  bool IsJSON = false;
  std::string ConnectionId, ConnectionTimeout, ConnectionToken, DisconnectTimeout, KeepAliveTimeout, LongPollDelay,
      ProtocolVersion, TransportConnectTimeout, Url;
  bool HasTryWebSockets = false;
  bool TryWebSockets = false;
};
TvrxSignalRNegotiationAnswer vrxSignalRReadNegotiation(std::string_view aAnswer);
// A time-out of the answer (seconds, "20.0") in milliseconds; 0 for a text that is
// no non-negative number. At most one day.
int64_t vrxSignalRSecondsToMs(std::string_view aSeconds);
// "/" as "%2F" and then "+" as "%2B": the connection token as the negotiation record
// shows it.
std::string vrxSignalRTokenText(std::string_view aToken);

// Cookies by name, in the order first set.
using TvrxSignalRCookies = std::vector<std::pair<std::string, std::string>>;
// Merges the "name=value" of each Set-Cookie value into aJar (attributes dropped; a
// cookie set again replaces its value; "Max-Age=0" or an empty value removes it).
// Values with control characters, or names that are no HTTP token, are skipped.
void vrxSignalRTakeCookies(const std::vector<std::string>& aSetCookies, TvrxSignalRCookies& aJar);
// "a=1; b=2", or empty.
std::string vrxSignalRCookieHeader(const TvrxSignalRCookies& aJar);

enum TvrxSignalRFrameKind : uint8_t {
  srfOther,      // none of the below: for the API's OnMessage
  srfKeepAlive,  // "{}"
  srfResult,     // "I"
  srfInit,       // "S" without "I"
  srfMessage     // "M" without "I" and "S"
};

// One frame. Member values as text, as the JSON document gives them: a string in its
// escaped form, an array or object as its JSON text, an absent member empty.
struct TvrxSignalRFrame {
  TvrxSignalRFrameKind Kind = srfOther;
  std::string MessageId;     // "C"
  std::string Data;          // "M"
  std::string InvocationId;  // "I"
  std::string Result;        // "R"
  std::string Error;         // "E"
  bool HasMessageId = false;
  bool HasGroupsToken = false;
  std::string GroupsToken;   // "G"
};
// Reads aText into aDoc (cleared first) and classifies it.
TvrxSignalRFrame vrxSignalRReadFrame(TvrxJSON& aDoc, std::string_view aText);

// {"H":"<hub>","M":"<method>","A":<arguments>,"I":<id>}: names JSON-escaped, the
// arguments a JSON array text ("[]" for an empty text). False, with nothing written,
// when aArguments is no JSON array.
bool vrxSignalRInvocationText(std::string_view aHub, std::string_view aMethod, std::string_view aArguments,
                              uint64_t aId, std::string& aText);

}  // namespace vrx
