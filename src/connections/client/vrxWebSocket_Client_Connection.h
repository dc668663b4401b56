// The client side of a WebSocket connection: it writes the upgrade request once the
// TCP connection stands (DoInitialize) and checks the server's answer (DoHandshake)
// before the connection becomes usable.
//
// Call order: the client fills Host, ServerPort, TLS, Redirects, Protocol (the
// offered sub-protocols as a comma list), Transport, Masked, Extensions and the copies
// of its options, binds the events, then calls DoInitialize with the TCP connection,
// which writes the request in one block. The read thread then calls ReadData; its
// first call reads the answer head up to the empty line (ReadHandshakeHead, within
// Options().HandshakeTimeoutMs of the request and Options().MaxHandshakeBytes) and
// checks it. Bytes that follow the head stay in the IO handler's input buffer, where
// the read thread's next pass finds the first frames.
//
// A server that accepts the TCP connection and never answers leaves nothing buffered,
// so the read thread has no reason to call ReadData: its per-pass hook asks
// HandshakeTimedOut and drops such a connection.
//
// A redirect (301, 302, 303, 307, 308 with a Location) goes to OnRedirect with the
// Location value as the server sent it (without a handler, "Redirect to: " and that
// value is raised); RedirectTarget gives the absolute URL it resolves to, which is
// where the client connects next. It is refused when the target is no
// ws/wss/http/https URL, when it would leave TLS for a plain connection, or when
// Redirects already reached kvrxMaxRedirects. The client that follows it counts the
// hops and sends no credentials to another origin (vrxSameOrigin). Once a redirect
// is handed on, the connection reads no further answer: what arrives of the answer's
// body is dropped (Redirected), and the link only waits to be let go; it keeps the
// handshake's time-out, which ends it should nobody let it go.
//
// Failures raise (see vrxWebSocket_Client_Handshake.h for the texts); the read
// thread reports them and drops the connection, which never becomes Enabled.
//
// Threading: DoInitialize runs on the thread that made the TCP connection, before the
// read thread starts; DoHandshake, OnEnabled and OnRedirect run on the read thread;
// OnBeforeDisconnect on the thread that drops the connection, at most once.
// HandshakeTimedOut may be called from any thread.
#pragma once

#include "connections/client/vrxWebSocket_Client_Handshake.h"
#include "connections/client/vrxWebSocket_Client_Options.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrx {

class TvrxWSConnectionClient;

using TvrxWSConnectionClientNotify = std::function<void(TvrxWSConnectionClient& Sender)>;
using TvrxWSOnRedirect = std::function<void(TvrxWSConnectionClient& Sender, const std::string& aLocation)>;

class TvrxWSConnectionClient : public TvrxWSConnection_Indy {
public:
  TvrxWSConnectionClient();
  ~TvrxWSConnectionClient() override;

  // Binds the TCP connection, then by Transport: trpTCP is usable at once (OnEnabled);
  // trpRFC8441 falls back to RFC 6455 unless ALPN agreed on "h2"; every other
  // transport writes the upgrade request.
  void DoInitialize(std::shared_ptr<TIdTCPConnection> aTCPConnection);
  // Builds the request in the header list (HeadersRequest), lets OnHandshake change
  // it, refuses a line that is empty or holds CR, LF or NUL before anything is sent,
  // then writes it as one block and starts the answer's time-out.
  void WriteHandshake();
  // Fills the header list with the HTTP/2 extended CONNECT lines (RFC 8441); writes
  // nothing. Only an HTTP/2 layer would send them.
  void DoWriteHandshakeRFC8441();
  // OnBeforeDisconnect once, then the inherited sequence.
  void DoDisconnect(const std::string& aText, int32_t aCode) override;
  // The link was dropped for a reason that is raised afterwards (a protocol
  // violation with RaiseDisconnectExceptions): whoever catches it reports the reason
  // before the disconnect.
  bool ReportFollowsDrop() const { return FReportFollowsDrop.load(); }

  // The request has gone out, the connection is not usable yet (no answer checked,
  // or a redirect answer handed on) and its time is up.
  bool HandshakeTimedOut() const;
  // The answer was a redirect that went to OnRedirect.
  bool Redirected() const { return FRedirected.load(); }

  TvrxWSOptionsClient& Options() { return FOptions; }
  void SetOptions(const TvrxWSOptionsClient& aValue) { FOptions.Assign(aValue); }
  TvrxWSAuthenticationClient_Options& Authentication() { return FAuthentication; }
  void SetAuthentication(const TvrxWSAuthenticationClient_Options& aValue) { FAuthentication.Assign(aValue); }
  // The absolute URL that the redirect answer read leads to (a relative Location
  // resolved against this connection's URL); empty without one, or when it is no
  // ws/wss/http/https URL.
  std::string RedirectTarget();
  // The parsed answer; null until an answer was read.
  const TvrxWSHandShakeClient* Handshake() const { return FHandshake.get(); }
  // The Sec-WebSocket-Key of the request.
  const std::string& Key() const { return FKey; }

  // The server addressed: the TCP client's host and port, and whether TLS runs.
  std::string Host;
  int32_t ServerPort = 80;
  bool TLS = false;
  // Redirects followed to reach this connection.
  int32_t Redirects = 0;
  // The client's activation this connection was made for: a redirect it answers is
  // followed only while that activation is still the current one.
  uint64_t Activation = 0;

  TvrxWSConnectionClientNotify OnEnabled;
  TvrxWSConnectionClientNotify OnBeforeDisconnect;
  TvrxWSOnRedirect OnRedirect;

protected:
  // The request path and query (Options().GetParameters()).
  std::string GetResourceName() override;
  void DoHandshake() override;
  // The "read the answer head" step: the head lines without line ends, read from the
  // TCP connection's IO handler. Raises the TooLarge and TimedOut refusals, and what
  // the IO handler raises for a connection that closed first.
  virtual void ReadHandshakeHead(TvrxStringList& aLines);
  // Drops every buffered byte (an HTTP/2 layer would read the answer).
  virtual void DoReadHandshakeRFC8441();
  virtual void DoDecodeHandshakeExtensions();
  // The protocol that ALPN agreed on; no HTTP/2 layer here, so always "".
  virtual std::string GetALPNProtocol() { return {}; }

private:
  void CallOnHandshake();
  void CheckRequestLines();
  void FollowRedirect();
  void DropRedirectBody();
  void CheckProtocol();
  void CheckExtensions();

  TvrxWSOptionsClient FOptions;
  TvrxWSAuthenticationClient_Options FAuthentication;
  std::atomic<bool> FBeforeDisconnect{false};
  std::atomic<bool> FReportFollowsDrop{false};
  std::atomic<bool> FRedirected{false};
  std::string FKey;
  std::unique_ptr<TvrxWSHandShakeClient> FHandshake;
  // What the request offered, read back from its final lines.
  std::vector<std::string> FOfferedProtocols;
  std::vector<std::string> FOfferedExtensions;
  std::atomic<int64_t> FHandshakeDeadlineMs{0};  // 0: no request sent
};

}  // namespace vrx
