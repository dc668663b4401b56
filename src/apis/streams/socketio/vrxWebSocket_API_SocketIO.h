// TvrxWS_API_SocketIO: a Socket.IO client over the WebSocket client it is attached
// to (Client), for every protocol generation of TwsSocketIOAPI
// (vrxWebSocket_API_SocketIO_Protocol.h says what each one speaks).
//
// Filter style: the constructor sets RawMessages, so the user reads every text
// (protocol packets included) through the client's OnMessage and writes Socket.IO
// packets ("42[...]", "42/chat,7[...]", "43/chat,7[...]") through the client's
// WriteData; binary attachments are the client's binary messages. The API answers the
// protocol inside IsInternalMessage and raises OnAfterConnect once the namespace is
// joined.
//
// One activation:
// 1. DoBeforeConnect (the activating thread): with Polling, the HTTP handshake
//    (GET of GetHandShakeURL) gives the session id and the ping timing; its answer is
//    read by the framing of the generation's Engine.IO revision. A failure is reported
//    through the client's OnException (the HTTP failure first, then "Unable to Get
//    Session Id from socket.io server") and the client connects to the URL it has.
//    On success, and at once without Polling, the WebSocket URL is written.
// 2. The open packet's timing: generations 1 and 2 (the client pings) turn the
//    client's heart-beat on when it is off, with the ping interval and time-out in
//    whole seconds; generations 3 and 4 (the server pings, "2" is answered "3") turn it
//    off; generation 0 (the client sends "2::" within the heartbeat timeout) sends at
//    three quarters of that timeout.
// 3. Connect (read thread): a WebSocket that upgrades a polling session (Polling,
//    generations 1-4) writes the probe "2probe"; its answer "3probe" is answered "5"
//    and the namespace is joined. A WebSocket opened directly joins when the server's
//    open packet arrives on it.
// 4. Join: "40" + Namespace; "40" alone for the main namespace of generations 3 and 4
//    (Socket.IO 1 and 2 servers join the main namespace by themselves). The server's
//    answer for that namespace raises OnAfterConnect; so does a main-namespace answer
//    that already came with the handshake (Socket.IO 2 sends it there), once the
//    upgrade is done; generation 0 raises it on the server's "1::".
// 5. Keep-alive: DoKeepAlive (the client's heart-beat tick) writes "2::" (generation
//    0), "2" (1 and 2) or nothing (3 and 4) and always answers true, so the client
//    sends no WebSocket ping while the API is attached.
// 6. Generations 3 and 4 watch the server's pings as the official client does: a
//    connection whose server announced a ping interval and time-out and then sends no
//    ping ("2") for their sum (counted from the connect, then from each ping) gets
//    S_SOCKETIO_PING_TIMEOUT through the client's OnError and is ended (a timer,
//    "SocketIOPing"). Before that, a WebSocket opened directly whose server sends no
//    open packet within ConnectTimeoutMs gets S_SOCKETIO_CONNECT_TIMEOUT and is ended
//    the same way, as the official client gives up after its connect timeout.
//
// Threading: DoBeforeConnect and the handshake run in the thread that sets the
// client's Active; IsInternalMessage, the connect and disconnect hooks in the client's
// read thread; DoKeepAlive in the heart-beat timer's thread; the ping watch in its
// timer's thread. The session state (id,
// ping timing, probe, connection) is guarded by the API's lock, which no event handler
// and no write runs under. Options are set before the client is activated.
#pragma once

#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/common/vrxWebSocket_API_Timer.h"
#include "apis/streams/socketio/vrxWebSocket_API_SocketIO_Protocol.h"
#include "core/base/vrxBase_Classes.h"
#include "core/component/vrxWebSocket_API.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

class TIdSSLIOHandlerSocketBase;

// Handed to OnHTTPRequest before the handshake request goes out: its header lines
// ("Name: value") are added to the request.
class TvrxWSSocketIOHTTPRequest {
public:
  TvrxStringList& Headers();
  bool HasHeaders() const { return FHeaders != nullptr; }

private:
  std::unique_ptr<TvrxStringList> FHeaders;
};

using TvrxWSOnSocketIOAfterConnect = std::function<void(TComponent* Sender)>;
using TvrxWSOnSocketIOHTTPRequest = std::function<void(TComponent* Sender, TvrxWSSocketIOHTTPRequest& aRequest)>;
using TvrxWSOnHTTPConnectionSSL = std::function<void(TComponent* Sender, TIdSSLIOHandlerSocketBase* aSSLHandler)>;

class TvrxWS_API_SocketIO : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_SocketIO(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_SocketIO"; }

  TvrxWSSocketIO_Options& SocketIO() { return FSocketIO; }
  void SetSocketIO(const TvrxWSSocketIO_Options& aValue) { FSocketIO.Assign(aValue); }

  // The ping of the generation ("2::", "2", nothing for 3 and 4).
  void Ping();

  // What the last handshake or open packet said; kept until the next one.
  std::string SessionId() const;
  int64_t PingIntervalMs() const;
  int64_t PingTimeoutMs() const;

  // ---- Client hooks ----
  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  bool IsInternalMessage(const std::string& Text) override;
  void DoBeforeConnect() override;
  // Ends the handshake under way; the activation then ends without a connect.
  void DoCancelBeforeConnect() override;
  bool DoKeepAlive() override;

  // One check of the server's pings at aNowMs (monotonic). The timer calls it; tests
  // call it with their own clock.
  void DoSuperviseServer(int64_t aNowMs);

  // Writes the namespace connect packet (see the header comment).
  virtual void DoJoinNamespace();
  virtual std::string GetHandShakeURL();

  TvrxWSOnSocketIOAfterConnect OnAfterConnect;
  TvrxWSOnSocketIOHTTPRequest OnHTTPRequest;
  // Published for the form's sake; nothing raises it.
  TvrxWSOnHTTPConnectionSSL OnHTTPConnectionSSL;

protected:
  void BeforeDestroy() override;
  // The monotonic clock of the ping watch (ms).
  virtual int64_t NowMs();
  virtual void DoStartSupervision();
  virtual void DoStopSupervision();
  // The HTTP handshake; true when it gave a session. It ends within the client's
  // handshake time-out. Failures are reported through the client's exception
  // operation; a handshake cancelled by a deactivation or destruction raises
  // EvrxAPIRequestCancelled instead, so that the activation ends there.
  virtual bool DoHandShake();
  // Reads the handshake answer of generations 1-4 (a polling body) or of generation
  // 0; true when it held an accepted session. A body that breaks its framing is
  // reported through the client's OnError.
  virtual bool DoReadHandShake(const std::string& aReply);
  // Handles an open packet (the handshake's, or one on a WebSocket opened directly);
  // false when it is not accepted (with Polling, one that does not offer
  // "websocket").
  virtual bool DoReadOpen(std::string_view aPacket, bool aOnWebSocket);
  virtual void DoEventAfterConnect();
  // The local date-time of the handshake's time stamp.
  virtual TDateTime GetNow();
  // Writes aText when a client is attached (the client drops it without a connection).
  void WriteText(const std::string& aText);
  // Stores a session id; one with control characters is refused (it would split the
  // header lines it may go into).
  void SetSessionId(std::string_view aValue);
  TvrxWSConnectionPtr CurrentConnection() const;
  TvrxSocketIOEndpoint ClientEndpoint() const;

private:
  void ApplyHeartBeat(const TvrxSocketIOSession& aSession);
  // How long the watch waits: for the open packet, or for the next ping (0: none).
  // FStateLock held.
  int64_t SupervisionLimitLockedMs() const;
  void WriteWebSocketURL();

  TvrxWSSocketIO_Options FSocketIO;
  // The read thread's document for open packets.
  TvrxJSON FMessage;

  mutable std::mutex FStateLock;  // the fields below
  TvrxSocketIOSession FSession;
  bool FProbing = false;
  // The handshake's answer already held the main namespace's connect answer.
  bool FJoinedByHandShake = false;
  // A WebSocket opened directly waits for the server's open packet.
  bool FAwaitingOpen = false;
  std::weak_ptr<TvrxWSConnection> FConnection;

  TvrxAPIRequests FRequests;

  // The ping watch: when the last ping (or the connect) came.
  std::atomic<int64_t> FLastPingMs{0};
  TvrxAPITimer FTimer;
};

}  // namespace vrx
