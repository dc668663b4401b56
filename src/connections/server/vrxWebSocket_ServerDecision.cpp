#include "connections/server/vrxWebSocket_ServerDecision.h"

#include "connections/common/vrxWebSocket_HTTPResponse.h"
#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Server.h"
#include "connections/server/vrxWebSocket_Server_BaseHandShake.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxWebSocket_Resources.h"
#include "core/component/vrxWebSocket_API.h"
#include "core/wire/vrxWebSocket_FrameReader.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "core/wire/vrxWebSocket_UTF8.h"
#include "platform/net/HTTPFraming.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {

const char* const kAuthenticationDenied = "Authentication Denied";
const char* const kOAuthNeedsTLS = "OAuth 2 is served over TLS only: request on a plain binding refused";
const char* const kStreamOpenAlready = "Event stream request on an open event stream refused";
// The Authorization scheme of a post that carries its stream's post token
// ("Authorization: VrxPost <token>"): a field every log hides, and one that no
// authentication scheme of the server reads.
const char* const kPostTokenScheme = "VrxPost";

// The value of the first field of that name in the head (a neutral server's list
// goes on with the body after an empty line); empty without one.
std::string FieldOf(const TvrxHeaderLines& aHeaders, std::string_view aName) {
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    std::string name, value;
    if (vrxSplitHeaderLine(aHeaders[i], name, value) && SameText(name, aName)) return value;
  }
  return std::string();
}

// The token of the first Authorization field when its scheme is the post token's;
// false (aToken empty) for any other field or none.
bool PostTokenOf(const TvrxHeaderLines& aHeaders, std::string& aToken) {
  aToken.clear();
  const std::string field = FieldOf(aHeaders, "Authorization");
  const std::string_view value = vrxTrimBlanks(field);
  const size_t blank = value.find(' ');
  if (!SameText(value.substr(0, blank), kPostTokenScheme)) return false;
  if (blank != std::string_view::npos) aToken = std::string(vrxTrimBlanks(value.substr(blank + 1)));
  return true;
}

// The request line with its target's query (from "?") or fragment (from "#") left out.
std::string WithoutQuery(const std::string& aLine) {
  const size_t start = aLine.find(' ');
  if (start == std::string::npos) return aLine;
  const size_t end = aLine.find(' ', start + 1);
  const size_t cut = aLine.find_first_of("?#", start + 1);
  if (cut == std::string::npos || (end != std::string::npos && cut > end)) return aLine;
  return aLine.substr(0, cut) + (end == std::string::npos ? std::string() : aLine.substr(end));
}

// Every occurrence of aFrom (ASCII letter case ignored) replaced by aTo.
std::string ReplaceText(const std::string& aText, std::string_view aFrom, std::string_view aTo) {
  const std::string upper = UpperCase(aText), from = UpperCase(aFrom);
  std::string out;
  size_t at = 0;
  for (size_t found; (found = upper.find(from, at)) != std::string::npos; at = found + from.size())
    out.append(aText, at, found - at).append(aTo);
  return out.append(aText, at, std::string::npos);
}

void SetTransport(TvrxWSConnection& aConnection, TwsTransport aTransport) {
  TwsTransport undefined = trpUndefined;
  aConnection.Transport.compare_exchange_strong(undefined, aTransport);
}

const TvrxStringList& CloseHeaders() {
  static const TvrxStringList headers{"Connection: close"};
  return headers;
}

}  // namespace

TvrxWSServerDecision::TvrxWSServerDecision(TvrxWSComponent_Server& aServer, const TvrxWSOptionsServer& aOptions,
                                           const TvrxWSAuthenticationServer_Options& aAuthentication,
                                           const TvrxWSFallBack_Options& aFallBack, TwsServerFamily aFamily)
    : FServer(aServer),
      FOptions(aOptions),
      FAuthenticationOptions(aAuthentication),
      FFallBack(aFallBack),
      FAuthentication(aAuthentication),
      FFamily(aFamily) {
  vrxRegisterBuiltInDocuments();
}

void TvrxWSServerDecision::SetWatchDogMonitorSecret(const std::string& aValue) {
  std::lock_guard lock(FSecretLock);
  FWatchDogMonitorSecret = aValue;
}

std::string TvrxWSServerDecision::WatchDogMonitorSecret() const {
  std::lock_guard lock(FSecretLock);
  return FWatchDogMonitorSecret;
}

// ---- the request ----

TvrxWSRequestOutcome TvrxWSServerDecision::DoFirstRequest(const TvrxWSConnectionServerPtr& Connection) {
  const std::shared_ptr<TIdTCPConnection>& tcp = Connection->GetTCPConnection();
  if (!tcp || !tcp->IOHandler()) return {0, false, "Not Connected"};
  TvrxWSRequestLimits limits;
  limits.MaxHeadBytes = size_t(std::max(Connection->MaxRequestHeadBytes, 0));
  limits.HeadTimeOutMs = Connection->RequestHeadTimeOutMs;
  limits.MaxBodyBytes = MaxRequestBodyBytes.load();
  limits.DeferPostBody = true;
  const TvrxWSServerRequest request = vrxReadServerRequest(*tcp->IOHandler(), limits);
  try {
    return DoRequest(Connection, request);
  } catch (const EIdException& e) {
    // The peer left before its answer was written: nothing to report beyond that.
    return {0, false, e.Message()};
  } catch (const TvrxWSException& e) {
    // The same, reported by the connection's writers ("Error writing message ...").
    return {0, false, e.Message()};
  }
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoRequest(const TvrxWSConnectionServerPtr& Connection,
                                                     const TvrxWSServerRequest& aRequest,
                                                     const TvrxWSOtherRequest* aOther,
                                                     const TvrxWSOAuthRequest* aOAuth) {
  TvrxWSRequestOutcome outcome = DecideRequest(Connection, aRequest, aOther, aOAuth);
  // The plain server lets a client it refused go without a report: its 401 tells the
  // client, and a report per refused client would flood the server's exception event.
  // The HTTP server (aOther) reports a refused upgrade.
  if (!aOther && !outcome.Proceed && outcome.Error == kAuthenticationDenied) outcome.Error.clear();
  return outcome;
}

TvrxWSRequestOutcome TvrxWSServerDecision::DecideRequest(const TvrxWSConnectionServerPtr& Connection,
                                                         const TvrxWSServerRequest& aRequest,
                                                         const TvrxWSOtherRequest* aOther,
                                                         const TvrxWSOAuthRequest* aOAuth) {
  TvrxWSConnectionServer& N = *Connection;
  N.HeadersRequest() = aRequest.Headers;
  if (aRequest.Refusal != TwsRequestRefusal::None) return DoRefusedRead(N, aRequest.Refusal);
  switch (aRequest.Kind) {
    case TwsRequestKind::PolicyFile: return DoPolicyFileRequest(N);
    case TwsRequestKind::Raw: return DoRawTCP(N);
    case TwsRequestKind::HTTP: break;
  }

  const TvrxHeaderLines& headers = aRequest.Headers;
  if (TvrxWSRequestOutcome refused; !DoCheckRequestHead(N, headers, refused)) return refused;
  auto other = [&]() -> TvrxWSRequestOutcome {
    SetTransport(N, trpHTTP);
    return {(*aOther)(N), false, std::string()};
  };
  const bool sessions = FAuthenticationOptions.Enabled && FAuthenticationOptions.Session.Enabled;
  const bool session = vrxIsAuthSessionRequest(headers) && (sessions || !aOther);
  // The OAuth step guards the requests that reach it; every request handed on before
  // it (or all of them, on a server without one) passes the same private-path check
  // first, so that no way of asking for a private path gets past it.
  const bool beforeOAuthStep = session || vrxIsWebSocketUpgrade(headers) || vrxIsXHRRequest(headers) ||
                               vrxIsEventStreamRequest(headers) || vrxIsProtocolPOST(headers);
  if (TvrxWSRequestOutcome refused; (!aOAuth || beforeOAuthStep) && IsRefusedPrivateRequest(N, headers, refused))
    return refused;
  if (session) return DoSessionRequest(N, headers);
  if (vrxIsWebSocketUpgrade(headers)) return DoUpgrade(N, headers);
  if (vrxIsXHRRequest(headers)) return DoPost(N, aRequest, &TvrxWSServerDecision::DoXHRRequest);
  if (vrxIsEventStreamRequest(headers)) return DoEventStream(N, headers);
  if (vrxIsProtocolPOST(headers)) return DoPost(N, aRequest, &TvrxWSServerDecision::DoProtocolRequest);
  int status = 0;
  if (aOAuth && (*aOAuth)(N, status)) {
    SetTransport(N, trpHTTP);
    return {status, false, std::string()};
  }
  const std::string line = vrxGetGETLine(headers);
  if (OnBuiltInDocuments ? OnBuiltInDocuments(N, line, !aOther, &status) : DoBuiltInDocuments(N, line, !aOther, &status))
    return {status, false, std::string()};
  if (aOther) return other();
  return DoUnknownHTTPRequest(N, aRequest);
}

// A request that matches nothing is offered to OnUnknownProtocol as any stream the
// server does not know: a handler that takes it has a raw TCP connection whose first
// bytes are that request. Nobody takes it: it is answered as the HTTP request it is.
TvrxWSRequestOutcome TvrxWSServerDecision::DoUnknownHTTPRequest(TvrxWSConnectionServer& Connection,
                                                                const TvrxWSServerRequest& aRequest) {
  const std::shared_ptr<TIdTCPConnection>& tcp = Connection.GetTCPConnection();
  if (FServer.OnUnknownProtocol && tcp && tcp->IOHandler()) {
    std::string bytes;
    for (const std::string& line : aRequest.Headers) bytes += line + "\r\n";
    tcp->IOHandler()->InputBufferUnread(bytes + "\r\n" + aRequest.Body);
    if (FServer.DoUnknownProtocol(Connection.Self())) return DoAcceptRawTCP(Connection);
  }
  SetTransport(Connection, trpHTTP);
  return Answered(Connection, 404, "Not Found");
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoHandedRequest(const TvrxWSConnectionServerPtr& Connection,
                                                           const TvrxWSServerRequest& aRequest) {
  TvrxWSConnectionServer& N = *Connection;
  N.HeadersRequest() = aRequest.Headers;
  if (aRequest.Kind == TwsRequestKind::Raw) return DoRawTCP(N);
  const TvrxHeaderLines& headers = aRequest.Headers;
  const bool http = aRequest.Kind == TwsRequestKind::HTTP;
  if (TvrxWSRequestOutcome refused; http && !DoCheckRequestHead(N, headers, refused)) return refused;
  if (TvrxWSRequestOutcome refused; http && IsRefusedPrivateRequest(N, headers, refused)) return refused;
  if (http && vrxIsWebSocketUpgrade(headers)) return DoUpgrade(N, headers);
  if (http && vrxIsAuthSessionRequest(headers)) return DoSessionRequest(N, headers);
  if (http && vrxIsXHRRequest(headers)) return DoPost(N, aRequest, &TvrxWSServerDecision::DoXHRRequest);
  if (http && vrxIsProtocolPOST(headers)) return DoPost(N, aRequest, &TvrxWSServerDecision::DoProtocolRequest);
  if (!http) return DoPolicyFileRequest(N);
  if (vrxIsEventStreamRequest(headers)) return DoEventStream(N, headers);
  int status = 0;
  if (DoBuiltInDocuments(N, vrxGetGETLine(headers), false, &status)) return {status, false, std::string()};
  // Any other HTTP/1 request is the transport's to answer.
  SetTransport(N, trpHTTP);
  return {404, false, std::string()};
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoPost(
    TvrxWSConnectionServer& Connection, const TvrxWSServerRequest& aRequest,
    int (TvrxWSServerDecision::*aPost)(TvrxWSConnectionServer&, const std::string&)) {
  SetTransport(Connection, trpHTTP);
  TvrxWSRequestOutcome refused;
  // An XHR post speaks for the stream it names, which takes part in its authorisation.
  if (aPost == &TvrxWSServerDecision::DoXHRRequest) {
    TvrxWSConnectionServerPtr stream = FindStream(Connection);
    if (!DoCheckHTTPRequest(Connection, aRequest.Headers, refused, &stream)) return refused;
    // A stream the post may not speak for is answered as one that is not there, in
    // every step (its body read, then 404), so that a signed-in user cannot tell the
    // live ids of others from unknown ones.
    if (!stream) aPost = &TvrxWSServerDecision::DoXHRNoStream;
  } else if (!DoCheckHTTPRequest(Connection, aRequest.Headers, refused)) {
    return refused;
  }
  if (!aRequest.BodyBuffered) return DoPostText(Connection, aRequest.Body, aPost);
  // The body is read only now that origin and credentials passed: a refused post
  // costs the server its head alone.
  const std::shared_ptr<TIdTCPConnection>& tcp = Connection.GetTCPConnection();
  if (!tcp || !tcp->IOHandler()) return {0, false, "Not Connected"};
  TvrxWSServerRequest body;
  // Held in memory like any body the server reads, and charged the same way.
  const std::unique_ptr<TvrxBodyCharge> charge = NewBodyCharge ? NewBodyCharge(Connection) : nullptr;
  vrxReadServerRequestBody(*tcp->IOHandler(), aRequest.BodyLength, Connection.RequestHeadTimeOutMs, body,
                           charge.get());
  if (body.Refusal != TwsRequestRefusal::None) return DoRefusedRead(Connection, body.Refusal);
  return DoPostText(Connection, body.Body, aPost);
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoPostText(
    TvrxWSConnectionServer& Connection, const std::string& aBody,
    int (TvrxWSServerDecision::*aPost)(TvrxWSConnectionServer&, const std::string&)) {
  // A post's body becomes a text message, as a text frame's payload does: bytes that
  // are no UTF-8 are refused here as they are there (RFC 6455 8.1), never handed on.
  if (!IsValidUTF8(aBody)) return Answered(Connection, 400, "Bad Request", ViolationText(TwsViolation::InvalidUTF8));
  return {(this->*aPost)(Connection, aBody), false, std::string()};
}

TvrxWSRequestOutcome TvrxWSServerDecision::Answered(TvrxWSConnectionServer& Connection, int aCode,
                                                    const std::string& aReason, const std::string& aError) {
  if (!IsNeutral()) {
    TvrxStringList headers = CloseHeaders();
    headers.emplace_back(kvrxServerHeader);
    Connection.SendResponseHTTPStatus(aCode, aReason, &headers);
  }
  return {aCode, false, aError};
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoRefusedRead(TvrxWSConnectionServer& Connection,
                                                         TwsRequestRefusal aRefusal) {
  const TvrxRequestRefusalInfo& info = vrxRequestRefusalInfo(aRefusal);
  const std::string answer = vrxRequestRefusalAnswer(aRefusal);
  if (!answer.empty()) {
    SetTransport(Connection, trpHTTP);
    Connection.WriteBytes(answer);
  }
  return {info.Code, false, info.Text};
}

bool TvrxWSServerDecision::IsAuthenticated(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders) {
  if (!FAuthenticationOptions.Enabled || Connection.IsInternal()) return true;
  if (Connection.Authentication().Authenticated) return true;
  if (!IsNeutral()) return FAuthentication.DoAuthentication(Connection, aHeaders);
  return FAuthentication.DoAuthentication(Connection, aHeaders, TwsAuthenticationOrder::Neutral) ||
         FAuthenticationOptions.AllowNonAuth;
}

bool TvrxWSServerDecision::IsRefusedOverPlainBinding(TvrxWSConnectionServer& Connection,
                                                     TvrxWSRequestOutcome& aRefused) {
  const TvrxWSAuthenticationServer_Options& options = FAuthenticationOptions;
  if (!Connection.ServerPlainBinding || !options.Enabled || Connection.IsInternal()) return false;
  if (!options.OAuth.OAuth2 && !options.OAuth.OAuth2Provider) return false;
  SetTransport(Connection, trpHTTP);
  aRefused = Answered(Connection, 403, "Forbidden", kOAuthNeedsTLS);
  return true;
}

bool TvrxWSServerDecision::IsRefusedPrivateRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                                                   TvrxWSRequestOutcome& aRefused) {
  const TvrxWSAuthenticationServer_Options& options = FAuthenticationOptions;
  TvrxHTTPComponentServerAuthToken_Base* const provider = options.OAuth.OAuth2Provider;
  if (!provider || !options.Enabled || Connection.IsInternal() || IsWatchDogProbe(aHeaders)) return false;
  // A private path is never served on the plain binding, token or not.
  if (Connection.ServerPlainBinding)
    return provider->IsGuardedRequest(aHeaders) && IsRefusedOverPlainBinding(Connection, aRefused);
  if (!provider->IsPrivateRequestRefused(Connection.Self(), aHeaders, !IsNeutral())) return false;
  // Only a refused request is marked: one handed on gets the transport of its path.
  SetTransport(Connection, trpHTTP);
  if (IsNeutral()) {
    // Nothing of the refused request reaches the transport's own answer.
    Connection.HeadersRequest().clear();
    aRefused = {404, false, kAuthenticationDenied};
  } else {
    aRefused = {401, false, kAuthenticationDenied};
  }
  return true;
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoAuthenticationRefused(TvrxWSConnectionServer& Connection) {
  if (!IsNeutral()) {
    FAuthentication.DoHTTPUnauthorized(Connection);
    return {401, false, kAuthenticationDenied};
  }
  // Nothing of the refused request reaches the transport's own answer.
  Connection.HeadersRequest().clear();
  return {404, false, kAuthenticationDenied};
}

bool TvrxWSServerDecision::DoCheckRequestHead(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                                              TvrxWSRequestOutcome& aRefused) {
  auto refuse = [&](TwsHandshakeRefusal aRefusal) {
    SetTransport(Connection, trpHTTP);
    const TvrxHandshakeRefusalInfo& info = vrxHandshakeRefusalInfo(aRefusal);
    aRefused = Answered(Connection, info.Code, info.Reason, vrxHandshakeRefusalText(aRefusal));
    return false;
  };
  size_t origins = 0;
  for (size_t i = 1; i < aHeaders.size() && !aHeaders[i].empty(); ++i) {
    // Read as every reader of these bytes reads a field line (the traffic log too).
    const THTTPFieldParts field = HTTPReadFieldLine(aHeaders[i]);
    // RFC 9110 5.5: no CR, LF or NUL in a field line; a bare CR is a line end to some
    // readers and not to others, so the same head would say two things.
    if (field.Kind == THTTPFieldLine::BadCharacter || !vrxIsFieldValue(field.Value))
      return refuse(TwsHandshakeRefusal::HeadSyntax);
    if (SameText(field.Name, "Origin")) ++origins;
  }
  // Two origins: one path would decide by the first, another by the last.
  if (origins > 1) return refuse(TwsHandshakeRefusal::OriginRepeated);
  // Whatever the request asks for, a page must have reached this server under one of
  // its own names: a name of another site pointed at this machine (DNS rebinding)
  // would otherwise make that site's pages "same origin" here.
  const std::string origin = FieldOf(aHeaders, "Origin");
  if (!vrxTrimBlanks(origin).empty() &&
      !vrxIsServerHost(Connection.OriginRuleServer(FieldOf(aHeaders, "Host")), Connection.ServerOriginsAllowed)) {
    SetTransport(Connection, trpHTTP);
    aRefused = Answered(Connection, 403, "Forbidden", vrxHandshakeRefusalText(TwsHandshakeRefusal::Origin, origin));
    return false;
  }
  return true;
}

bool TvrxWSServerDecision::DoCheckHTTPRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                                              TvrxWSRequestOutcome& aRefused,
                                              TvrxWSConnectionServerPtr* aStream) {
  const std::string origin = FieldOf(aHeaders, "Origin");
  if (!vrxIsOriginAllowed(origin, Connection.ServerOriginsAllowed,
                          Connection.OriginRuleServer(FieldOf(aHeaders, "Host")))) {
    aRefused = Answered(Connection, 403, "Forbidden", vrxHandshakeRefusalText(TwsHandshakeRefusal::Origin, origin));
    return false;
  }
  if (IsRefusedOverPlainBinding(Connection, aRefused)) return false;
  if (aStream ? !IsPostAuthorized(Connection, aHeaders, *aStream) : !IsAuthenticated(Connection, aHeaders)) {
    aRefused = DoAuthenticationRefused(Connection);
    return false;
  }
  return true;
}

// The stream's id is no credential: it travels in every post's URL, and every client
// behind the same proxy or NAT, or on the server's own host, shares the stream's
// address. A post without credentials of its own speaks for a signed-in stream only
// with the token the stream handed its page in its opening block (the address must
// match as well, an extra condition and never the credential). A post with
// credentials of its own is checked as any request, and must be of the stream's user.
bool TvrxWSServerDecision::IsPostAuthorized(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                                            TvrxWSConnectionServerPtr& aStream) {
  if (!FAuthenticationOptions.Enabled || Connection.IsInternal()) return true;
  if (std::string token; PostTokenOf(aHeaders, token))
    return aStream && aStream->Posts.IsToken(token) && Connection.IP() == aStream->IP();
  const TvrxWSConnectionAuthentication* stream = aStream ? aStream->AuthenticationRecord() : nullptr;
  if (!IsAuthenticated(Connection, aHeaders)) return false;
  // The post's own credentials speak for a signed-in stream only when they signed in
  // (a server that lets requests without credentials in keeps the name of refused
  // ones) as the stream's user, named: a sign-in that names nobody (a bearer token, the
  // application's handler) tells one user from another by nothing, and such a stream's
  // page posts with its token. Any other post is answered as a post for no stream.
  const TvrxWSConnectionAuthentication& post = Connection.Authentication();
  if (stream && stream->Authenticated &&
      (!post.Authenticated || stream->User.empty() || !SameText(post.User, stream->User)))
    aStream.reset();
  return true;
}

// ---- the branches ----

TvrxWSRequestOutcome TvrxWSServerDecision::DoPolicyFileRequest(TvrxWSConnectionServer& Connection) {
  Connection.Transport = trpFlash;
  const TvrxWSFallBack_Flash& flash = FFallBack.Flash;
  if (!flash.Enabled) return {0, false, std::string()};
  // One answer, then the connection closes: a Flash player asks for the policy on a
  // connection of its own and opens another for its traffic.
  std::string answer = "<cross-domain-policy><allow-access-from domain=\"" + vrxHTMLEscape(flash.Domain) +
                       "\" to-ports=\"" + vrxHTMLEscape(flash.Ports) + "\" /></cross-domain-policy>";
  answer += '\0';
  // The neutral server's transport frames what it writes itself.
  if (!IsNeutral()) answer += "\r\n";
  Connection.WriteBytes(answer);
  return {200, false, std::string()};
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoRawTCP(TvrxWSConnectionServer& Connection) {
  if (!FServer.DoUnknownProtocol(Connection.Self())) return {0, false, std::string()};
  return DoAcceptRawTCP(Connection);
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoAcceptRawTCP(TvrxWSConnectionServer& Connection) {
  const TvrxWSConnectionPtr self = Connection.Self();
  // The handler that accepts names the transport; a raw stream is what it accepted.
  SetTransport(Connection, trpTCP);
  // A raw stream negotiated no sub-protocol: without this the server's list of them
  // would send its events to the protocol objects instead of the server's own.
  Connection.Protocol.clear();
  if (!IsAuthenticated(Connection, TvrxHeaderLines())) return {0, false, kAuthenticationDenied};
  Connection.SetEnabled(true);
  if (Connection.OnUpdate)
    Connection.OnUpdate(self, 1);
  else
    FServer.DoNotifyConnect(self);
  return {101, true, std::string()};
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoSessionRequest(TvrxWSConnectionServer& Connection,
                                                            const TvrxHeaderLines& aHeaders) {
  SetTransport(Connection, trpHTTP);
  if (!FAuthenticationOptions.Enabled || !FAuthenticationOptions.Session.Enabled)
    return Answered(Connection, 404, "Not Found");
  const bool issued = FAuthentication.DoSessionRequest(Connection, aHeaders, !IsNeutral());
  return {issued ? 200 : 404, false, std::string()};
}

bool TvrxWSServerDecision::IsWatchDogProbe(const TvrxHeaderLines& aHeaders) const {
  const TvrxWSWatchDogServer_Options& watchDog = FServer.WatchDog();
  if (!watchDog.Enabled || !watchDog.Monitor.Enabled) return false;
  const std::string secret = WatchDogMonitorSecret();
  return !secret.empty() && vrxFirstLineMatches(aHeaders, secret);
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoUpgrade(TvrxWSConnectionServer& Connection,
                                                     const TvrxHeaderLines& aHeaders) {
  if (IsWatchDogProbe(aHeaders)) {
    Connection.SetIsInternal(true);
    return {101, true, std::string()};
  }
  if (TvrxWSRequestOutcome refused; IsRefusedOverPlainBinding(Connection, refused)) return refused;
  if (IsAuthenticated(Connection, aHeaders)) return {101, true, std::string()};
  if (UpgradeAllowNonAuth && FAuthenticationOptions.AllowNonAuth) return {101, true, std::string()};
  if (Connection.AuthenticationCloseCode == 1000) return DoAuthenticationRefused(Connection);
  // The handler wants the client to see its own close code: the handshake answers and
  // closes with it. The connection was never let in, so it raises no events.
  Connection.SetIsInternal(true);
  return {101, true, kAuthenticationDenied};
}

TvrxWSRequestOutcome TvrxWSServerDecision::DoEventStream(TvrxWSConnectionServer& Connection,
                                                         const TvrxHeaderLines& aHeaders) {
  const TvrxWSFallBack_SSE& sse = FFallBack.ServerSentEvents;
  if (!sse.Enabled) {
    SetTransport(Connection, trpHTTP);
    return Answered(Connection, 404, "Not Found");
  }
  // A stream opens once (a transport may hand its connection another request): a
  // second opening would announce it again and replace the post token its page holds.
  if (Connection.Posts.IsOpen()) return {404, false, kStreamOpenAlready};
  SetTransport(Connection, trpSSE);
  TvrxWSRequestOutcome refused;
  if (!DoCheckHTTPRequest(Connection, aHeaders, refused)) return refused;
  const TvrxWSConnectionPtr self = Connection.Self();
  Connection.GetProtocol();
  // Made before the stream opens (posts may name it from then on) and sent only in
  // its opening block.
  const std::string postToken = Connection.Posts.NewToken();
  // The answer, the reconnection time and the Guid twice go out before the stream is
  // open (a broadcast target): the browser script takes the first data event for the
  // Guid it names in its posts. Announced last, so that what an OnConnect handler
  // sends comes after them; posts that name the stream as soon as its Guid is out are
  // raised after the connect event (the first turn of its posts).
  Connection.Posts.Open([&] {
    Connection.OpenSSE(int64_t(sse.Retry) * 1000, postToken);
    FServer.DoNotifyConnect(self);
  });
  return {200, true, std::string()};
}

// ---- posts ----

TvrxWSConnectionServerPtr TvrxWSServerDecision::FindStream(TvrxWSConnectionServer& Connection) {
  const std::string id = vrxReplaceAll(vrxGetPOSTPath(Connection.HeadersRequest()), "/vrx/xhr/", "");
  auto stream = std::dynamic_pointer_cast<TvrxWSConnectionServer>(id.empty() ? nullptr : GetConnectionByGuid(id));
  // Posts are the upstream half of an event stream: they may speak for an open stream
  // and never for a WebSocket or raw TCP connection.
  if (!stream || !IsOpenStream(*stream)) return nullptr;
  return stream;
}

bool TvrxWSServerDecision::IsOpenStream(TvrxWSConnectionServer& aStream) {
  return aStream.Transport.load() == trpSSE && aStream.Posts.IsOpen() && !aStream.Disconnected();
}

TvrxWSConnectionPtr TvrxWSServerDecision::GetConnectionByGuid(const std::string& aGuid) {
  TvrxWSConnectionPtr found;
  std::vector<TvrxWSConnectionPtr>& list = FServer.LockList();
  try {
    for (const TvrxWSConnectionPtr& item : list) {
      if (item && item->Guid() == aGuid) {
        found = item;
        break;
      }
    }
  } catch (...) {
    FServer.UnLockList();
    throw;
  }
  FServer.UnLockList();
  return found;
}

int TvrxWSServerDecision::DoXHRRequest(TvrxWSConnectionServer& Connection, const std::string& aBody) {
  const TvrxWSConnectionServerPtr target = FindStream(Connection);
  // Each post runs in a thread of its own: the stream's message event takes them one
  // at a time, in the order they came, and none after the stream's disconnect.
  // A handler that raises fails its post (500), not the stream: the failure is
  // reported as a handler's and later posts are raised as before. Raised in this
  // thread (neNoSync) the exception is caught here. Run by the main thread
  // (neSynchronous), the post waits for its own record's outcome rather than for the
  // runner it hands over: while a handler further up pumps the queue, that runner
  // comes back at once and the record is raised only once that handler has returned.
  // The wait has the answer's deadline (WriteTimeOut) and ends when the stream or the
  // server goes; a record not raised by then is withdrawn, so that a post answered
  // with an error never reaches its handler later (503, or 404 when its stream went).
  // A post whose handler has begun is answered as raised (200) however long the
  // handler still runs: a client that retried it on an error would deliver it twice.
  // Nothing here waits for the main thread without a bound, so a handler that waits
  // for this thread meets no circle. Recorded for later (neAsynchronous) the post is
  // answered before its handler runs.
  bool failed = false;
  TvrxNotifyOutcome::TState outcome = TvrxNotifyOutcome::osDone;
  const auto streamGone = [&] { return !target->Enabled() || target->Disconnected(); };
  const auto raise = [&] {
    const int32_t limit = Connection.WriteTimeOut > 0 ? Connection.WriteTimeOut : 30000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    auto own = FServer.NotifyEvents() == neSynchronous ? std::make_shared<TvrxNotifyOutcome>() : nullptr;
    {
      TvrxNotifyOutcomeScope scope(own);
      try {
        target->DoEventText(aBody);
      } catch (...) {
        failed = true;
        FServer.ReportHandlerException(target, std::current_exception());
      }
    }
    if (own && own->Attached())
      outcome = own->Await(deadline, [&] { return streamGone() || Connection.Disconnected() || FServer.IsDestroying(); });
  };
  if (!target || !target->Posts.Raise([&] { return !streamGone(); }, raise)) {
    Answered(Connection, 404, "Not Found");
    return 404;
  }
  if (outcome == TvrxNotifyOutcome::osDropped && streamGone()) {
    Answered(Connection, 404, "Not Found");
    return 404;
  }
  if (outcome == TvrxNotifyOutcome::osDropped) {
    Answered(Connection, 503, "Service Unavailable");
    return 503;
  }
  if (failed || outcome == TvrxNotifyOutcome::osFailed) {
    Answered(Connection, 500, "Internal Server Error");
    return 500;
  }
  Connection.SendResponseHTTP(std::string(), "text/html", &CloseHeaders());
  return 200;
}

int TvrxWSServerDecision::DoXHRNoStream(TvrxWSConnectionServer& Connection, const std::string& /*aBody*/) {
  Answered(Connection, 404, "Not Found");
  return 404;
}

int TvrxWSServerDecision::DoProtocolRequest(TvrxWSConnectionServer& Connection, const std::string& aBody) {
  const std::string rest = vrxReplaceAll(vrxGetPOSTPath(Connection.HeadersRequest()), "/vrx/protocol/", "");
  std::vector<std::string> parts = vrxSplitDelimited(rest, '/');
  const std::string protocol = parts.empty() ? std::string() : parts.front();
  if (!protocol.empty()) {
    std::string subPath;
    for (size_t i = 1; i < parts.size(); ++i) subPath += (i > 1 ? "/" : "") + parts[i];
    // The body was read once; the first protocol of the name answers it.
    const bool answered = FServer.ForEachProtocol([&](TvrxWSProtocol& item) {
      auto* server = dynamic_cast<TvrxWSProtocol_Server*>(&item);
      if (!server || !FServer.IsProtocolMatch(protocol, item)) return false;
      Connection.SendResponseHTTP(server->DoHTTPRequest(Connection.Self(), subPath, aBody), "text/html",
                                  &CloseHeaders());
      return true;
    });
    if (answered) return 200;
  }
  Answered(Connection, 404, "Not Found");
  return 404;
}

// ---- documents ----

bool TvrxWSServerDecision::DoBuiltInDocuments(TvrxWSConnectionServer& Connection, const std::string& aLine,
                                              bool aAnswer404, int* aStatus) {
  auto matched = [&] { SetTransport(Connection, trpHTTP); };
  // A document is named by its path: a query ("?v=2", which pages add to get past
  // caches) names no other document.
  const std::string line = WithoutQuery(aLine);
  if (vrxMatchesMask(line, "GET *.js *")) {
    matched();
    if (!FOptions.JavascriptFiles) return false;
    std::string names = vrxGetGETDocument(line);
    // Names are matched without regard to letter case, the bundle's too.
    if (SameText(names, "vrxWebSockets.js")) {
      if (FFallBack.Flash.Enabled) names = "vrxWebSocketsFlash.js," + names;
      if (FFallBack.ServerSentEvents.Enabled) names = "vrxWebSocketsEventSource.js," + names;
    }
    return WriteHTTPDocument(Connection, names, IsNeutral() ? "text/javascript" : "text/javascript; charset=utf-8",
                             aAnswer404, aStatus);
  }
  if (vrxMatchesMask(line, "GET *.html *") || vrxMatchesMask(line, "GET *.css *")) {
    matched();
    if (!FOptions.HTMLFiles) return false;
    const bool html = vrxMatchesMask(line, "GET *.html *");
    const char* const htmlType = IsNeutral() ? "text/html; charset=utf-8" : "text/html";
    return WriteHTTPDocument(Connection, vrxGetGETDocument(line), html ? htmlType : "text/css", aAnswer404,
                             aStatus);
  }
  if (vrxMatchesMask(line, "GET *WebSocketMain.swf *")) {
    matched();
    TvrxBytesStream movie;
    if (vrxGetResourceStream("VRX_WEBSOCKETMAIN_SWF", &movie)) {
      Connection.SendResponseHTTP(movie, "application/x-shockwave-flash", &CloseHeaders());
      if (aStatus) *aStatus = 200;
      return true;
    }
  } else if (!vrxMatchesMask(line, "GET *favicon*")) {
    return false;
  }
  matched();
  // A favicon, or a movie this program does not carry.
  if (!aAnswer404) return false;
  Answered(Connection, 404, "Not Found");
  if (aStatus) *aStatus = 404;
  return true;
}

bool TvrxWSServerDecision::WriteHTTPDocument(TvrxWSConnectionServer& Connection, const std::string& aFileNames,
                                             const std::string& aContentType, bool aAnswer404, int* aStatus) {
  std::string text = TvrxWSHTTPResponse().GetResponseMessage(aFileNames);
  if (text.empty()) {
    if (!aAnswer404) return false;
    Answered(Connection, 404, "Not Found");
    if (aStatus) *aStatus = 404;
    return true;
  }
  // The address this client reached us on: a page loaded from here must come back
  // here, whatever name the request's Host field gives.
  std::string host = Connection.LocalIP();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  text = ReplaceText(text, "{%host%}", host);
  text = ReplaceText(text, "{%port%}", std::to_string(Connection.LocalPort()));
  text = ReplaceText(text, "{%ssl%}", Connection.ServerSSL ? "s" : "");
  Connection.SendResponseHTTP(text, aContentType, &CloseHeaders());
  if (aStatus) *aStatus = 200;
  return true;
}

}  // namespace vrx
