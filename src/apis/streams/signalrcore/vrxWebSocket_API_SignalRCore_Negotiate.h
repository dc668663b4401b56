// The HTTP side of a SignalR Core hub connection, without any I/O: reading the
// negotiation and token answers, and building the negotiation, request and WebSocket
// URLs of a hub.
//
// Negotiation answers are read strictly (one JSON object by the letter of JSON), with
// names and string values decoded. An answer is one of:
// - a redirect: "url" (the hub to negotiate with next) and "accessToken" (the bearer
//   token for it and for the hub's WebSocket);
// - a refusal: "error";
// - a connection: "connectionId", in version 1 also "negotiateVersion" and
//   "connectionToken" (the id the WebSocket must carry), and "availableTransports".
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrx {

struct TvrxSignalRCoreNegotiation {
  bool IsJSON = false;  // the answer was one JSON object
  std::string Url;
  std::string AccessToken;
  bool HasError = false;
  std::string Error;
  std::string ConnectionId;
  std::string ConnectionToken;
  int32_t NegotiateVersion = 0;
  bool OffersWebSockets = false;
  // The id the WebSocket URL carries: the token of version 1 over the id.
  const std::string& WebSocketId() const { return ConnectionToken.empty() ? ConnectionId : ConnectionToken; }
};

TvrxSignalRCoreNegotiation vrxSignalRCoreReadNegotiation(std::string_view aAnswer);

// The member aName of a JSON object answer as text (a string decoded, any other
// value as its JSON text); false when the answer is no JSON object or lacks it.
bool vrxSignalRCoreReadMember(std::string_view aAnswer, std::string_view aName, std::string& aValue);

// "/" + aHub unless it starts with "/"; "" stays "".
std::string vrxSignalRCoreHubPath(std::string_view aHub);
// The hub URL (absolute, with or without a query) with "/negotiate" added to its path
// (one "/" between) and, for aVersion >= 1, "negotiateVersion=<aVersion>" to its query.
std::string vrxSignalRCoreNegotiateURL(std::string_view aHubURL, int32_t aVersion);
// The WebSocket URL of an http(s) hub URL: the scheme becomes ws(s), the query stays;
// then "id=" and the percent-encoded id when aId is not empty, and aTokenField "=" and
// the percent-encoded token when aWithToken.
std::string vrxSignalRCoreWebSocketURL(std::string_view aHubURL, std::string_view aId, bool aWithToken,
                                       std::string_view aTokenField, std::string_view aToken);
// The text with the value of each "id" query parameter of a GET request's target (the
// hub's WebSocket request) written as "***": in version 1 it is the connection token,
// which the hub keeps secret (the connection id is the public one), in version 0 the
// connection id, then the secret. A traffic log rule.
std::string vrxSignalRCoreRedactConnectionToken(std::string_view aText);
// The error text of a hub request (aTokenRequest: the token request, else the
// negotiation) that aURL answered with an HTTP error status: the request, the answer's
// status line, and for the statuses a user can act on what to check. The URL is shown
// without its query and user information, which may carry secrets.
std::string vrxSignalRCoreRequestFailure(bool aTokenRequest, std::string_view aURL, int32_t aStatus,
                                         std::string_view aStatusLine);
// An http(s) URL of host, port and path; an IPv6 host goes in brackets.
std::string vrxSignalRCoreHTTPURL(bool aTLS, std::string_view aHost, int32_t aPort, std::string_view aPath);
// True when aText holds a character below 0x20 or 0x7F: such a token could split a
// header line or a URL.
bool vrxSignalRCoreHasControlChars(std::string_view aText);

}  // namespace vrx
