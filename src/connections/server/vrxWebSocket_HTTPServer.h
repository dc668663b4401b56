// The WebSocket server on the network library's HTTP server.
//
// Every connection's first request is decided like the plain server's (upgrade,
// session request, posts, event streams, built-in documents, Flash policy, raw TCP);
// with Authentication.Enabled, with or without TLS (a server behind a proxy that ends
// TLS guards the same), the OAuth 2 components of Authentication.OAuth answer the requests for their endpoints (sign-in, tokens,
// provider sign-in and its callback, private endpoints without a token) before the
// built-in documents; every other HTTP/1.x request goes to the HTTP request handling
// (TIdHTTPServerCore), answered once ("Connection: close", whatever KeepAlive says),
// and the connection closes. GET, HEAD and POST
// then run, the first that answers wins:
//   authentication   with Authentication.Enabled: a configured OAuth 2,
//                    JSON Web Token or Basic method the request does not satisfy
//                    gets 401 (Basic with its challenge)
//   forwarding       OnBeforeForwardHTTP enables it: the request goes to URL +
//                    Document with TvrxIdHTTP and the target's answer comes back,
//                    error answers included; a target that cannot be reached gives
//                    500 and OnAfterForwardHTTP sees the exception. Document starts
//                    as the request target as received (path and query, still
//                    percent-encoded); a forward whose dot segments, encoded ones
//                    included, would leave URL's path is refused with 400
//   server API       the attached server API's answer
//   document root    a regular file under DocumentRoot (see below)
//   OnCommandGet     the application's handler
//   otherwise        404
// Other methods: authentication, forwarding (a method the forwarder does not carry,
// PATCH among them, gets 501), OnCommandOther, otherwise 501.
// Authentication runs on the head, before the body is read; a request with a body that
// no step reads (no forwarding, server API, command handler or upload for it) is
// answered from its head too (a file of the document root, 404 or 501), and its body is
// never read.
//
// Document root: the request's decoded path is looked up below the canonical root; a
// path with a ".." segment, a segment that starts with "." (hidden files and folders;
// "/.well-known/" excepted), or whose canonical form (symbolic links resolved) leaves
// the root, gets 404; only regular files are served, with the MIME type of their
// extension and Charset. A missing file, a folder or any other file that is not a
// regular one (a FIFO, a device) goes on to OnCommandGet; none is ever opened in a
// way that could wait.
//
// Uploads (HTTPUploadFiles.StreamType pstFileStream, a multipart/form-data body of at
// least MinSize bytes): the body goes to a new file in SaveDirectory (made with
// mkstemps, mode 0600, named by the local time, six random characters and
// ".vrx_ps"); with RemoveBoundaries the multipart decoder then stores its files in
// SaveDirectory (base names only, control characters and a leading "." made "_") and
// raises the upload events once the command has run; the body file is removed in
// every case. The files of a body are kept only when
// the whole body is valid, and an upload never replaces a file: a body the decoder
// cannot read, or a file whose name is taken, is answered 400, leaves no file of that
// body behind and is reported through OnException.
//
// Forwarding copies the request's header lines except the framing and hop-by-hop
// ones (and the credentials a request presented to this server), and writes
// X-Forwarded-For (the client's values, then the address this server saw, last) and
// X-Forwarded-Host (the request's Host; a client's own is dropped); the answer's
// header lines come back filtered the same way.
//
// Threading: as the plain server; the command, session, upload and forwarding events
// run in the connection's thread, for many connections at once.
#pragma once

#include "connections/server/vrxWebSocket_Server.h"
#include "http/vrxHTTP_Client.h"
#include "platform/net/HTTPServer.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vrx {

// The listener of the HTTP server: the WebSocket servers' listener with the HTTP
// request handling; the server's execute step runs that handling on the requests
// it does not decide itself.
class TvrxWSHTTPCustomServer : public TvrxWSCustomServer, public TIdHTTPServerCore {
public:
  ~TvrxWSHTTPCustomServer() override;

protected:
  bool DoExecute(TIdContext& aContext) override;
};

// aForward: the connection's forwarder (Enabled, URL, Document, TLSOptions); the
// request goes to URL followed by Document, which comes in as the request target as
// received (percent-encoded, with its query).
using TvrxWSOnBeforeForwardHTTP = std::function<void(
    const TvrxWSConnectionPtr& Connection, const TIdHTTPRequestInfo& ARequestInfo, TvrxWSServerForwardHTTP& aForward)>;
// E: the exception that ended the exchange, or empty.
using TvrxWSOnAfterForwardHTTP =
    std::function<void(const TvrxWSConnectionPtr& Connection, const TIdHTTPRequestInfo& ARequestInfo,
                       const TIdHTTPResponseInfo& AResponseInfo, std::exception_ptr E)>;

class TvrxWSHTTPServer : public TvrxWSServer_Indy_Base {
public:
  explicit TvrxWSHTTPServer(TComponent* aOwner);
  ~TvrxWSHTTPServer() override;

  // ---- the HTTP request handling's settings ----
  bool AutoStartSession() { return Listener().AutoStartSession; }
  void SetAutoStartSession(bool aValue) { Listener().AutoStartSession = aValue; }
  // Kept for the request handling; this server closes each HTTP connection after its
  // one request.
  bool KeepAlive() { return Listener().KeepAlive; }
  void SetKeepAlive(bool aValue) { Listener().KeepAlive = aValue; }
  bool ParseParams() { return Listener().ParseParams; }
  void SetParseParams(bool aValue) { Listener().ParseParams = aValue; }
  bool SessionState() { return Listener().SessionState; }
  void SetSessionState(bool aValue) { Listener().SessionState = aValue; }
  // Milliseconds a session lives unused (0: 10 minutes).
  int32_t SessionTimeOut() { return Listener().SessionTimeOut; }
  void SetSessionTimeOut(int32_t aValue) { Listener().SessionTimeOut = aValue; }
  TIdHTTPSessionList& SessionList() { return Listener().SessionList(); }
  // The largest request body the HTTP request handling takes (413 beyond).
  int64_t MaxPostBytes() { return Listener().MaxPostBytes; }
  void SetMaxPostBytes(int64_t aValue) { Listener().MaxPostBytes = aValue; }
  // The bytes all request bodies held in memory may take at one time, counted as they
  // arrive (503 beyond), and the part of them the bodies of one client address may take.
  int64_t MaxPostBytesInFlight() { return Listener().MaxPostBytesInFlight; }
  void SetMaxPostBytesInFlight(int64_t aValue) { Listener().MaxPostBytesInFlight = aValue; }
  int64_t MaxPostBytesInFlightPerAddress() { return Listener().MaxPostBytesInFlightPerAddress; }
  void SetMaxPostBytesInFlightPerAddress(int64_t aValue) { Listener().MaxPostBytesInFlightPerAddress = aValue; }
  // What the bodies from the client address aAddress hold of that budget now.
  int64_t PostBytesHeld(const std::string& aAddress) { return Listener().PostBytesHeld(aAddress); }
  // A request body's deadline (408 beyond): PostTimeOutMs after it began, one second
  // later for every PostMinBytesPerSec bytes that arrived, never more than
  // PostTimeOutMs ahead of now.
  int32_t PostTimeOutMs() { return Listener().PostTimeOutMs; }
  void SetPostTimeOutMs(int32_t aValue) { Listener().PostTimeOutMs = aValue; }
  int32_t PostMinBytesPerSec() { return Listener().PostMinBytesPerSec; }
  void SetPostMinBytesPerSec(int32_t aValue) { Listener().PostMinBytesPerSec = aValue; }

  // The folder of the files served; empty: none. A trailing "/" or "\" is dropped
  // (except for the root folder "/"). Set before the server starts.
  const std::string& DocumentRoot() const { return FDocumentRoot; }
  void SetDocumentRoot(const std::string& aValue);
  std::string Charset;
  // Idle passes of ReadTimeOut ms after which a connection that sent nothing yet is
  // closed; 0: the request head's own deadline alone.
  int32_t ReadEmptySource = 0;
  // Kept for compatibility: the TLS handshake runs, with its deadline, before a
  // connection's first pass.
  int32_t ReadStartSSL = 10;

  // ---- events ----
  TvrxWSOnBeforeForwardHTTP OnBeforeForwardHTTP;
  TvrxWSOnAfterForwardHTTP OnAfterForwardHTTP;
  TIdHTTPServerCore::TIdHTTPCommandEvent OnCommandGet;
  TIdHTTPServerCore::TIdHTTPCommandEvent OnCommandOther;
  decltype(TIdHTTPServerCore::OnCreateSession) OnCreateSession;
  decltype(TIdHTTPServerCore::OnInvalidSession) OnInvalidSession;
  decltype(TIdHTTPServerCore::OnSessionStart) OnSessionStart;
  decltype(TIdHTTPServerCore::OnSessionEnd) OnSessionEnd;

protected:
  void BeforeDestroy() override;
  TvrxWSCustomServer& GetTCPServer() override;
  TvrxWSHTTPCustomServer& Listener();
  void DoDisconnect(TIdContext& aContext) override;
  void DoExecute(TIdContext& aContext) override;
  // Hands the request handling the settings it shares with the WebSocket connections
  // (the write time-out) before the first connection is taken.
  void DoStartup() override;
  TvrxWSServerRequest DoReadFirstRequest(TIdIOHandler& aIO, const TvrxWSConnectionServerPtr& N) override;
  TvrxWSRequestOutcome DoDecideFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N,
                                            const TvrxWSServerRequest& aRequest) override;

  // ---- the HTTP request handling's hooks ----
  // The head of a request, before its body: authentication, and the answer of a
  // request with a body that nothing here would read (see IsBodyTaken).
  virtual void DoHeadersAvailable(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                  TIdHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing);
  // True when a step reads the request's body: forwarding, the server API, the
  // command handler of its method, or the upload handling.
  bool IsBodyTaken(const TIdHTTPRequestInfo& ARequestInfo);
  // False when the request was refused (401 in the response).
  virtual bool DoHTTPAuthentication(const TvrxWSConnectionServerPtr& Connection, TIdHTTPRequestInfo& ARequestInfo,
                                    TIdHTTPResponseInfo& AResponseInfo);
  // True when the attached server API answered.
  virtual bool DoHTTPRequestAPIAnswer(const TvrxWSConnectionServerPtr& Connection, TIdHTTPRequestInfo& ARequestInfo,
                                      TIdHTTPResponseInfo& AResponseInfo);
  virtual void DoCommandGet(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                            TIdHTTPResponseInfo& AResponseInfo);
  virtual void DoCommandOther(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                              TIdHTTPResponseInfo& AResponseInfo);
  virtual void DoParseAuthentication(TIdContext& AContext, const std::string& AAuthType,
                                     const std::string& AAuthData, std::string& VUsername, std::string& VPassword,
                                     bool& VHandled);
  virtual void DoCreatePostStream(TIdContext& AContext, const TIdHeaderList& AHeaders, TIdPostStreamPtr& VPostStream);
  virtual void DoDoneWithPostStream(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, bool& VCanFree);
  // True when the request was answered from the document root (a file, or 404 for a
  // path that leaves it).
  virtual bool DoServeDocumentRoot(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                   TIdHTTPResponseInfo& AResponseInfo);
  virtual void DoAddAltSvcHeader(const TvrxWSConnectionServerPtr& Connection, TIdHTTPResponseInfo& AResponseInfo);
  // True when the request was forwarded (or refused as a method the forwarder does not
  // carry).
  virtual bool DoForwardHTTP(const TvrxWSConnectionServerPtr& Connection, TIdHTTPRequestInfo& ARequestInfo,
                             TIdHTTPResponseInfo& AResponseInfo);
  virtual bool DoHTTPBasicAuthentication(const TvrxWSConnectionServerPtr& Connection,
                                         TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

private:
  // The OAuth step of the first request: with Authentication.Enabled, the
  // OAuth 2 server and then the OAuth 2 provider server of Authentication.OAuth may
  // answer an HTTP/1 request (their endpoints); true when one did.
  bool DoProcessOAuthHTTP(TvrxWSConnectionServer& Connection, int& aStatus);
  // The HTTP request handling on the first request (whose head is the connection's
  // HeadersRequest); the status it answered with.
  int DoExecuteHTTP(TIdContext& aContext, TvrxWSConnectionServer& Connection);

  std::unique_ptr<TvrxWSHTTPCustomServer> FHTTPServer;
  std::string FDocumentRoot;
};

}  // namespace vrx
