// What the first request of a server connection means, and the server's answer to it.
//
// A listening server calls DoFirstRequest in a connection's own thread on the first
// pass that finds bytes on a connection that is not open yet. The request is read
// (vrxReadServerRequest: head to its empty line with its cap and deadline, the body
// its Content-Length announces, or raw bytes left buffered) and decided by DoRequest,
// which needs no socket: a transport that reads requests its own way hands them to
// DoRequest directly. Tested in this order, the first that holds wins:
//   refused read     the reader's answer (400, 408, 411, 413, 431), or none when the
//                    peer left
//   policy request   the Flash socket policy (when enabled), then the connection closes
//   raw bytes        OnUnknownProtocol accepts a raw TCP connection, which is then
//                    authenticated and only then announced
//   session request  GET /vrx/req/auth/session/<user>/<password>: a session id
//   upgrade          GET with "Upgrade: websocket": authenticated, then handed to the
//                    opening handshake; the server's own watchdog probe (its secret in
//                    the path) is marked internal and skips authentication
//   XHR post         POST /vrx/xhr/<guid>: the body becomes a message of the open
//                    Server-Sent Events connection with that Guid, and of no other.
//                    With authentication on, a post speaks for a signed-in stream
//                    with the stream's post token ("Authorization: VrxPost
//                    <token>") or with credentials of its own that sign in as the
//                    stream's user, by name; the Guid is no credential
//   event stream     "Accept: text/event-stream": authenticated, then sent the retry
//                    time, its Guid (twice) and its post token (event
//                    "vrx-post-token"), only then open (a broadcast target) and
//                    announced
//   protocol post    POST /vrx/protocol/<name>/<path>: the answer of the first
//                    registered sub-protocol of that name
//   OAuth step       only when the server passes one: the endpoints and private
//                    paths of its OAuth 2 components (the HTTP server, with or
//                    without TLS)
//   documents        GET of a built-in document (DoBuiltInDocuments)
//   anything else    offered to OnUnknownProtocol, which may take it as a raw TCP
//                    connection (the request's bytes are the first its reader gets);
//                    404 when it does not
// A server that handles HTTP requests of its own passes DoRequest an other-request
// step: it then gets every HTTP request that matches nothing above, a built-in
// document the server does not have or does not serve (favicon included), and a
// session request while session authentication is off.
// Before any of them: a head with a control character in a field value (a bare CR,
// a NUL) or with more than one Origin line is refused with 400, and a request with an
// Origin (a browser's page) whose Host does not name this server with 403
// (vrxIsServerHost).
// With authentication on and an OAuth 2 provider attached, a request for a path the
// provider keeps private needs a valid token before any of the steps above hands it
// on (the OAuth step checks the requests that reach it).
// Authentication (when enabled) comes before anything is announced or delivered; a
// refused HTTP request gets 401 (with a Basic challenge when Basic is enabled), and
// the plain server (no other-request step) lets it go without an error text, so that
// no exception event is raised for it. A
// refused upgrade whose authentication handler chose another close code than 1000 is
// answered by the handshake and closed with that code; it raises no events. Event
// streams and posts must come from an allowed origin (the upgrade's handshake checks
// its own): 403 otherwise.
//
// Every request that is not handed on is answered once and released: the server drops
// its connection. Only the header lines of the head steer the decision; a body is
// data, never headers.
//
// The transport-neutral server (TvrxWSServer_Base) is handed requests that its
// transport read, and decides them with DoHandedRequest, in its own order: upgrade,
// session request, XHR post, protocol post, policy request, event stream, documents,
// any other HTTP/1 request (404), raw bytes (OnUnknownProtocol). Its transport writes
// the refusals: the decision answers only what it serves (status 200, or 101 for a
// connection handed on) and returns any other status without writing it. Its
// authentication runs in the neutral order (TwsAuthenticationOrder), honours
// AllowNonAuth, and a refused request gets 404 with its header list cleared. Its
// documents go out as "text/javascript" and "text/html; charset=utf-8", and its policy
// answer has no line end.
//
// Threading: DoFirstRequest and DoRequest run in the connection's thread, for many
// connections at once. The options are the server's, set up before it starts and only
// read here. Connection look-ups copy the target under the server's list lock and use
// it after the lock is released; events are raised without any lock held.
#pragma once

#include "connections/server/vrxWebSocket_ServerAuthentication.h"
#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "connections/server/vrxWebSocket_ServerRequest.h"
#include "connections/server/vrxWebSocket_Server_Base.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// What became of a first request.
struct TvrxWSRequestOutcome {
  // The request step's status: 101 for a WebSocket upgrade or a raw TCP connection
  // handed on, 200 for a request answered here (an event stream opened included),
  // else the error status it was answered with; 0 when nothing was answered (the peer
  // left, a policy request while Flash is off, raw bytes nobody accepted).
  int Status = 0;
  // True: the connection goes on to its read entry (ReadData): the opening handshake,
  // the raw TCP reader, the open event stream. False: the server releases it.
  bool Proceed = false;
  // Why the request was refused, for the server's error report; empty otherwise.
  std::string Error;
};

// The server family a decision answers for (see above).
enum class TwsServerFamily : uint8_t { Listening, Neutral };

// The other-request step: answers the request whose head is the connection's
// HeadersRequest and gives the status it answered with (0: nothing was sent).
using TvrxWSOtherRequest = std::function<int(TvrxWSConnectionServer& Connection)>;
// The OAuth step: true when it took the request whose head is the connection's
// HeadersRequest (answered, or kept from any answer on purpose), aStatus the status
// it answered with; false leaves the request to the steps after it.
using TvrxWSOAuthRequest = std::function<bool(TvrxWSConnectionServer& Connection, int& aStatus)>;

class TvrxWSServerDecision {
public:
  // The options are the server's and outlive this object.
  TvrxWSServerDecision(TvrxWSComponent_Server& aServer, const TvrxWSOptionsServer& aOptions,
                       const TvrxWSAuthenticationServer_Options& aAuthentication,
                       const TvrxWSFallBack_Options& aFallBack,
                       TwsServerFamily aFamily = TwsServerFamily::Listening);

  // Reads the first request from the connection's IO handler and decides it. A write
  // that fails (the peer left before its answer) ends the request: Proceed false, the
  // writer's text in Error. Other exceptions of event handlers are passed on.
  TvrxWSRequestOutcome DoFirstRequest(const TvrxWSConnectionServerPtr& Connection);
  // Decides a request that was read already; the connection's HeadersRequest becomes
  // its head.
  TvrxWSRequestOutcome DoRequest(const TvrxWSConnectionServerPtr& Connection, const TvrxWSServerRequest& aRequest,
                                 const TvrxWSOtherRequest* aOther = nullptr,
                                 const TvrxWSOAuthRequest* aOAuth = nullptr);
  // The transport-neutral server's decision of a request its transport read (see
  // above); Status 0 means nothing took the request.
  TvrxWSRequestOutcome DoHandedRequest(const TvrxWSConnectionServerPtr& Connection,
                                       const TvrxWSServerRequest& aRequest);

  // The built-in documents for a GET line (any directory, letter case ignored, a query
  // or fragment of the target left out):
  //   "GET *.js *"             with Options.JavascriptFiles; "vrxWebSockets.js" comes
  //                            after the Server-Sent Events and Flash scripts of the
  //                            fallbacks that are enabled, in that order
  //   "GET *.html *", ".css"   with Options.HTMLFiles
  //   "GET *WebSocketMain.swf *" the Flash movie resource
  //   "GET *favicon*"          nothing to send
  // True when the request was answered (with a document, or with 404 when aAnswer404
  // and there is none); aStatus gets 200 or 404 then.
  bool DoBuiltInDocuments(TvrxWSConnectionServer& Connection, const std::string& aLine, bool aAnswer404,
                          int* aStatus = nullptr);
  // Answers the joined documents (TvrxWSHTTPResponse) with aContentType, "{%host%}",
  // "{%port%}" and "{%ssl%}" filled in (letter case ignored) from the address the
  // client connected to and the server's TLS flag, never from the request's Host. No
  // known name: 404 when aAnswer404 (true), else nothing (false).
  bool WriteHTTPDocument(TvrxWSConnectionServer& Connection, const std::string& aFileNames,
                         const std::string& aContentType, bool aAnswer404, int* aStatus = nullptr);
  // The body of a POST /vrx/xhr/<guid> as a message of that event-stream connection;
  // 200 with an empty body, or 404 when no open event-stream connection has the Guid.
  int DoXHRRequest(TvrxWSConnectionServer& Connection, const std::string& aBody);
  // An XHR post that names no stream it may speak for: 404, as DoXHRRequest answers a
  // Guid no stream has.
  int DoXHRNoStream(TvrxWSConnectionServer& Connection, const std::string& aBody);
  // POST /vrx/protocol/<name>/<path>: the first registered sub-protocol of that name
  // answers (200 text/html); 404 without one.
  int DoProtocolRequest(TvrxWSConnectionServer& Connection, const std::string& aBody);

  // Answers the document requests in DoRequest in place of DoBuiltInDocuments when
  // assigned: a server with documents of its own calls DoBuiltInDocuments from it.
  std::function<bool(TvrxWSConnectionServer& Connection, const std::string& aLine, bool aAnswer404, int* aStatus)>
      OnBuiltInDocuments;

  TvrxWSServerAuthentication& Authentication() { return FAuthentication; }
  // The secret path of the server's watchdog probe while the server runs; empty
  // otherwise (then no request is taken for the probe).
  void SetWatchDogMonitorSecret(const std::string& aValue);
  std::string WatchDogMonitorSecret() const;

  // The largest body read from a request (a listening server also holds its
  // MaxReadBufferSize).
  std::atomic<int64_t> MaxRequestBodyBytes{kvrxMaxRequestBodyBytes};
  // Makes the charge of a post body this decision reads itself (XHR and sub-protocol
  // posts) against the server's budget of bodies held in memory; set before the server
  // starts. Left empty (a server without that budget), such a body is bounded by
  // MaxRequestBodyBytes alone.
  std::function<std::unique_ptr<TvrxBodyCharge>(TvrxWSConnectionServer& Connection)> NewBodyCharge;
  // True: Authentication.AllowNonAuth lets a WebSocket upgrade without accepted
  // credentials open unauthenticated (the HTTP server reads that option).
  std::atomic<bool> UpgradeAllowNonAuth{false};

private:
  // DoRequest's tests, in their order; DoRequest settles what is reported.
  TvrxWSRequestOutcome DecideRequest(const TvrxWSConnectionServerPtr& Connection, const TvrxWSServerRequest& aRequest,
                                     const TvrxWSOtherRequest* aOther, const TvrxWSOAuthRequest* aOAuth);
  TvrxWSRequestOutcome DoRefusedRead(TvrxWSConnectionServer& Connection, TwsRequestRefusal aRefusal);
  TvrxWSRequestOutcome DoPolicyFileRequest(TvrxWSConnectionServer& Connection);
  // Bytes of no known kind: OnUnknownProtocol decides; DoAcceptRawTCP opens the raw
  // TCP connection it accepted (authenticated first).
  TvrxWSRequestOutcome DoRawTCP(TvrxWSConnectionServer& Connection);
  TvrxWSRequestOutcome DoAcceptRawTCP(TvrxWSConnectionServer& Connection);
  TvrxWSRequestOutcome DoUnknownHTTPRequest(TvrxWSConnectionServer& Connection, const TvrxWSServerRequest& aRequest);
  TvrxWSRequestOutcome DoSessionRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  TvrxWSRequestOutcome DoUpgrade(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  TvrxWSRequestOutcome DoEventStream(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  // An XHR or protocol post (aPost) after the origin and authentication checks.
  TvrxWSRequestOutcome DoPost(TvrxWSConnectionServer& Connection, const TvrxWSServerRequest& aRequest,
                              int (TvrxWSServerDecision::*aPost)(TvrxWSConnectionServer&, const std::string&));
  // The post's body, read: refused with 400 unless it is UTF-8 text, else aPost.
  TvrxWSRequestOutcome DoPostText(TvrxWSConnectionServer& Connection, const std::string& aBody,
                                  int (TvrxWSServerDecision::*aPost)(TvrxWSConnectionServer&, const std::string&));
  // A refused authentication: 401 from the listening servers; the neutral server's
  // transport answers 404, and the request's header list is cleared.
  TvrxWSRequestOutcome DoAuthenticationRefused(TvrxWSConnectionServer& Connection);
  bool IsNeutral() const { return FFamily == TwsServerFamily::Neutral; }
  // The checks of every HTTP request's head before it is decided: a field value with
  // a control character (a bare CR, a NUL) or more than one Origin line gets 400; a
  // request with an Origin whose Host does not name this server gets 403. False
  // (with the answered outcome) when the request was refused.
  bool DoCheckRequestHead(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                          TvrxWSRequestOutcome& aRefused);
  // The origin and authentication checks of event streams and posts; an outcome with
  // a status when the request was refused (and answered).
  // aStream: an XHR post, with the open stream it names (null when there is none),
  // authorised by IsPostAuthorized.
  bool DoCheckHTTPRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                          TvrxWSRequestOutcome& aRefused, TvrxWSConnectionServerPtr* aStream = nullptr);
  // An XHR post with authentication on: with "Authorization: VrxPost <token>", the
  // post token of the stream it names (from the stream's address); else authenticated
  // by its own credentials. False: refused (401). aStream is cleared unless the
  // credentials signed in as the signed-in stream's user, by name (a stream whose
  // sign-in names no user takes its token alone): answered as a post for no stream.
  bool IsPostAuthorized(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                        TvrxWSConnectionServerPtr& aStream);
  // The event stream whose Guid an XHR post names, once it passed its checks (its
  // Posts are open) and while it is not disconnected; null when there is none.
  TvrxWSConnectionServerPtr FindStream(TvrxWSConnectionServer& Connection);
  static bool IsOpenStream(TvrxWSConnectionServer& aStream);
  // Authenticates unless authentication is off or the connection passed already.
  bool IsAuthenticated(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders);
  // A request on the plain binding of a server with TLS whose authentication asks an
  // OAuth 2 component: refused with 403 (the outcome in aRefused), never checked there.
  bool IsRefusedOverPlainBinding(TvrxWSConnectionServer& Connection, TvrxWSRequestOutcome& aRefused);
  // A request for a path the server's OAuth 2 provider keeps private, without a valid
  // token: answered as the provider answers it (401 unless its handler shapes the
  // answer; 403 on a plain binding beside TLS), the outcome in aRefused.
  bool IsRefusedPrivateRequest(TvrxWSConnectionServer& Connection, const TvrxHeaderLines& aHeaders,
                               TvrxWSRequestOutcome& aRefused);
  bool IsWatchDogProbe(const TvrxHeaderLines& aHeaders) const;
  TvrxWSConnectionPtr GetConnectionByGuid(const std::string& aGuid);
  TvrxWSRequestOutcome Answered(TvrxWSConnectionServer& Connection, int aCode, const std::string& aReason,
                                const std::string& aError = std::string());

  TvrxWSComponent_Server& FServer;
  const TvrxWSOptionsServer& FOptions;
  const TvrxWSAuthenticationServer_Options& FAuthenticationOptions;
  const TvrxWSFallBack_Options& FFallBack;
  TvrxWSServerAuthentication FAuthentication;
  const TwsServerFamily FFamily;
  mutable std::mutex FSecretLock;
  std::string FWatchDogMonitorSecret;
};

}  // namespace vrx
