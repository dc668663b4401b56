// The server-side WebSocket connection of the listening servers and its opening
// handshake.
//
// A server accepts a TCP connection, makes a TvrxWSConnectionServer for it, copies
// its options into it (origins allowed, TLS flag, enabled specifications, request
// head limits, the comma list of its sub-protocols in Protocol) and lets the
// connection's thread call ReadData. While the connection is not open, ReadData runs
// DoHandshake:
//   1. the request head, unless the server already read it into HeadersRequest
//      (ReadRequestHead: byte limit and deadline);
//   2. parsing and the RFC 6455 4.2.1 checks (TvrxWSHandShakeServer);
//   3. the protocol version (RFC 6455 or hixie-76) must be enabled here; a hixie-76
//      request's 8 key bytes are read from behind the head (same deadline);
//   4. sub-protocol, origin, extensions;
//   5. the answer lines, OnHandshake (which may edit them), then the answer in one
//      write; the connection is open (Enabled) and OnUpdate(1) announces it;
//   6. a close with AuthenticationCloseCode when an authentication handler set one.
// A request refused at any step gets its HTTP answer (400, 403, 408, 426, 431, or 500
// for a broken answer line) and nothing else; the connection is then marked
// disconnected and DoHandshake raises TvrxWSException with the refusal's text, which
// the server reports before it drops the connection. Bytes the client sent behind
// its request (its first frames) stay buffered for the frame reader.
//
// Threading: DoHandshake and the authentication record belong to the connection's
// thread; the rest is the connection's (see TvrxWSConnection_Indy).
#pragma once

#include "connections/server/vrxWebSocket_Server_Base.h"
#include "connections/server/vrxWebSocket_Server_BaseHandShake.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "platform/net/IOHandlerSocket.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vrx {

// How long the disconnect event waits for a report of the connection under way.
constexpr int32_t kReportBeforeDisconnectMs = 2000;

// The server's decision on a user and password; Authenticated comes in with the
// result so far.
using TvrxWSAuthenticationEvent = std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& aUser,
                                                     const std::string& aPassword, bool& Authenticated)>;

// The posts that speak for one event stream (XHR posts naming its Guid), raised one at
// a time in the order their bodies were complete. Each post comes on a connection and
// in a thread of its own; the stream's message event and the fields it fills belong
// to one post at a time, and a poster that waits for each answer sees its messages
// raised in the order it sent them.
//
// Threading: Open from the stream's own thread once it passed its checks; Raise from
// the posting threads; End from the stream's own thread once it is marked
// disconnected: End returns after the post being raised is done, and no post is raised
// after it (nothing is raised after the stream's disconnect).
class TvrxWSPostSequence {
public:
  // Posts may name the stream from now on; aFirst runs as the first turn, so every post
  // is raised after it (the stream's opening and its connect event).
  void Open(const std::function<void()>& aFirst);
  // Open was called: the stream's checks are done and its record is only read.
  bool IsOpen() const { return FOpen.load(); }
  // The credential of the stream's own page: random bytes as hexadecimal text, made
  // before Open and sent only in the stream's opening block (never in a URL or an
  // answer's head, never logged). A post that has no credentials of its own proves
  // with it that it comes from the page that reads the stream: the stream's id alone
  // travels in URLs and proves nothing.
  std::string NewToken();
  // aToken is the stream's token (compared in constant time); false before Open.
  bool IsToken(std::string_view aToken) const;
  // Waits for this post's turn, then runs aRaise unless the sequence ended or aOpen
  // says the stream is no longer open; false when aRaise did not run.
  bool Raise(const std::function<bool()>& aOpen, const std::function<void()>& aRaise);
  // No post is raised from now on. Called from a post's own aRaise (a handler that
  // ends the stream) it does not wait for itself.
  void End();

private:
  // Runs aTurn in the next turn (false without running it once the sequence ended).
  bool RunInTurn(const std::function<bool()>& aTurn);

  std::mutex FLock;
  std::condition_variable FTurn;
  uint64_t FNextTicket = 0;  // the ticket of the next post that arrives
  uint64_t FServing = 0;     // the ticket whose turn it is
  bool FEnded = false;
  std::thread::id FRaising;  // the thread raising a post; FLock
  std::atomic<bool> FOpen{false};
  std::string FToken;  // written before Open, only read after it
};

// The parsed upgrade request of a listening server's connection.
class TvrxWSHandShakeServer : public TvrxWSHandShakeServer_Base {
public:
  // The 8 key bytes that follow a hixie-76 request's head, from aTCPConnection's
  // input into Key3, waiting until aDeadlineMs (vrxMonotonicMs). False when they did
  // not come in time (Key3 stays empty).
  bool ReadKey3(TIdTCPConnection& aTCPConnection, int64_t aDeadlineMs);
  // Key3 as the 8 bytes themselves.
  std::string Key3Bytes() const;
};

class TvrxWSConnectionServer : public TvrxWSConnection_Indy {
public:
  TvrxWSConnectionServer();
  ~TvrxWSConnectionServer() override;

  // What the origin rule knows of this connection's server side, with aHost as the
  // request's Host field.
  TvrxServerOrigin OriginRuleServer(const std::string& aHost);

  // Reads the request head into HeadersRequest (its byte limit and deadline); on
  // failure answers 431 or 408 (nothing when the peer left), marks the connection
  // disconnected and raises TvrxWSException.
  void ReadRequestHead();

  // The parsed request; null before DoHandshake.
  TvrxWSHandShakeServer* Handshake() const { return FHandshake.get(); }
  // Created on first use.
  TvrxWSConnectionAuthentication& GetAuthentication();
  TvrxWSConnectionAuthentication& Authentication() { return GetAuthentication(); }
  // The record when one was made; null otherwise. For other threads, once the
  // connection is open: its own thread writes the record before, and not after.
  const TvrxWSConnectionAuthentication* AuthenticationRecord() const { return FAuthentication.get(); }
  // For OnAuthentication handlers that want the connection closed with their own
  // code right after the handshake.
  void SetAuthenticationCloseCode(int32_t aCode) { AuthenticationCloseCode = aCode; }

  // The sub-protocol for the request: the first offered name the server serves
  // (Protocol holds the server's list until then); raises TvrxWSException
  // "Error Protocol: %s not supported." when none is.
  std::string DoSelectProtocol();
  // Raises TvrxWSException "Origin %s not allowed" for an origin the server does not
  // accept (vrxIsOriginAllowed: its own origin only, while ServerOriginsAllowed is
  // empty, and a Host that names this server).
  void DoValidateOrigin();
  void CheckOrigin() { DoValidateOrigin(); }
  // The offered extensions to the connection's extension list, which marks the ones it
  // accepts active.
  void DecodeExtensions();
  // For transports without a handshake (Server-Sent Events): Protocol becomes the first
  // of the server's names that occurs in the resource path, or empty.
  void GetProtocol();
  // Asks OnAuthentication about the recorded user and password and keeps its answer.
  void Authenticate();

  // Ending a connection from the server's side (a handler, a server component):
  // messages of it that its reader recorded for the main thread and that were not
  // raised yet are dropped, as the user no longer wants them; its disconnect is still
  // raised.
  using TvrxWSConnection_Indy::Close;
  using TvrxWSConnection_Indy::Disconnect;
  void Disconnect(int32_t aCloseCode) override;
  void Close(int32_t aCloseCode) override;

  // Our close frame went out and the peer's has not come yet: the connection is
  // still read although it is marked disconnected.
  bool IsAwaitingPeerClose() { return AwaitingPeerClose(); }
  // When the server first saw the connection closing (vrxMonotonicMs), 0 before:
  // a peer that never answers our close is dropped after CloseWaitTimeOut.
  int64_t ClosingSinceMs = 0;
  // Held while the server reports an exception of this connection: the report goes
  // through fields of the connection, and its own thread, a broadcaster and the
  // heart-beat may each see it fail at once.
  std::recursive_mutex ReportLock;
  // A connection's failure is one failure: the first report of it claims it
  // (ClaimFailureReport), and what fails on the gone link after that (another writer,
  // its own thread's read, a flush) is the same failure, not reported again.
  std::atomic<bool> LinkFailureReported{false};
  // Set before the disconnect event is raised: nothing of the connection is reported
  // after it (see MarkDisconnectRaised).
  std::atomic<bool> DisconnectRaised{false};
  // The one check every report of the connection's failure passes, taken with
  // ReportLock held: true for the first report before the disconnect event, false for
  // any later one. Checked and claimed in one step, so that two threads that both see
  // the link fail (a writer's broken pipe, the reading thread's reset) cannot both
  // find it unclaimed.
  bool ClaimFailureReport() { return !DisconnectRaised.load() && !LinkFailureReported.exchange(true); }
  // Before the disconnect event: a report under way ends first (a bounded wait, as the
  // report may wait for a thread that waits for this one), none starts after.
  void MarkDisconnectRaised();
  // The posts that speak for this connection while it is an event stream.
  TvrxWSPostSequence Posts;

  int32_t ReadCount = 0;
  int32_t ReadStartSSLCount = 0;
  std::string ServerOriginsAllowed;
  // Further names of the server for the Host rule (TvrxServerOrigin::HostNames): its
  // HostNamesAllowed and the addresses it listens on.
  std::string ServerHostNames;
  bool ServerSSL = false;
  // The connection came in on a plain binding of a server that listens with TLS on
  // another (the 80/443 pair): what needs OAuth 2 is refused here (403), since a token
  // or a code would cross the network in the clear.
  bool ServerPlainBinding = false;
  // The protocol versions the server accepts; a request of another one is refused
  // before any 101 is written. Both are accepted until the server sets its own.
  TvrxWSSpecifications ServerSpecifications;
  int32_t MaxRequestHeadBytes = int32_t(kvrxMaxHTTPHeadBytes);
  int32_t RequestHeadTimeOutMs = kvrxHTTPHeadTimeOutMs;
  std::atomic<bool> CustomHeartBeat{false};
  // A close code the server set while the connection was still being opened (the
  // balancer's link was lost: its client, open as soon as it reads our answer, would
  // miss what the link carried): the connection is closed with it as it opens. 0: none.
  std::atomic<int32_t> CloseWhenOpen{0};
  // How long, in ms, a raw TCP connection whose peer ended its sending side (a
  // half-close) is kept for what the server writes to it: until then, or until the
  // peer goes (a reset or hang-up), it is closed here or the server stops. A peer that
  // closed altogether looks the same until a write reaches it, which it answers with
  // a reset. 0: the peer's end ends the connection; negative: kept until it goes.
  std::atomic<int32_t> ListenAfterPeerEndMs{0};
  int32_t AuthenticationCloseCode = 1000;
  TIdIPVersion IPVersion = Id_IPv4;
  TvrxWSAuthenticationEvent OnAuthentication;

  // Also true while a raw TCP connection is kept after its peer's end
  // (ListenAfterPeerEndMs).
  bool GetConnected() const override;

  // The connection's own thread, with nothing read: waits up to aIdleMs on aSocket
  // for bytes from the peer, for room in the socket while bytes wait that nobody
  // writes, or for a writer that leaves bytes waiting (WakeOwnThread). It watches the
  // socket itself: under TLS the caller first reads what the session already decoded
  // (HasDecodedInput), which the socket no longer shows. After the peer's end
  // (aPeerEnded) nothing more comes to read: the wait is for room, a wake, or the
  // socket's hang-up or error.
  void WaitForWork(TIdIOHandlerSocket& aSocket, int32_t aIdleMs, bool aPeerEnded = false);

protected:
  // The request target of the GET line (else of the POST line), kept after the first read.
  std::string GetResourceName() override;
  void DoHandshake() override;
  void WakeOwnThread() override;

private:
  // Writes the refusal's answer (unless the peer is gone), marks the connection
  // disconnected and raises TvrxWSException with the refusal's text.
  [[noreturn]] void Refuse(TwsHandshakeRefusal aRefusal, const std::string& aDetail = std::string(),
                           bool aAnswer = true);
  bool IsSpecificationEnabled(TwsSpecification aSpecification) const;
  TvrxStringList AnswerLines();

  std::mutex FURLLock;  // the resource name may be read from other threads
  std::unique_ptr<TvrxWSHandShakeServer> FHandshake;
  std::unique_ptr<TvrxWSConnectionAuthentication> FAuthentication;
  int64_t FHeadDeadlineMs = 0;
  std::atomic<bool> FHandshakeDone{false};
  // WaitForWork: the thread's wait, and whether it is in it (writers wake it only then).
  TIdWakeEvent FWake;
  std::atomic<bool> FIdleWaiting{false};
};

using TvrxWSConnectionServerPtr = std::shared_ptr<TvrxWSConnectionServer>;

}  // namespace vrx
