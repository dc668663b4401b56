// The WebSocket-to-TCP proxy server: a WebSocket server that relays each WebSocket
// connection to one TCP connection of its own, to a fixed target (Proxy.Host,
// Proxy.Port, optionally TLS). Browsers reach plain TCP services this way.
//
// Accepting, the request decision, the opening handshake (origin check included) and
// authentication are those of TvrxWSServer. Once a connection is announced:
// - connect: OnConnect, then a relay (TvrxWSProxyConnection) connects to the target,
//   in the connection's own thread, within Proxy.ConnectTimeOut. A target that cannot
//   be reached (refused, time-out, a TLS certificate or host that does not verify)
//   closes the WebSocket with 1014 (bad gateway) and is reported through OnException.
//   Destroying the server aborts the connects under way: it never waits for a target;
// - client to target: every complete text message goes out as its UTF-8 bytes, every
//   binary message as its bytes; a write that fails closes the WebSocket with 1000
//   and is reported through OnException;
// - target to client: each read of the target becomes one WebSocket message, binary
//   (mtBinary) or text (mtText). In text mode a character cut between two reads is
//   held back until its last byte came, so no message carries a broken character;
//   bytes that can never form one become U+FFFD;
// - the target closes: what it sent before is delivered, then the WebSocket closes
//   with 1000;
// - the client disconnects: OnDisconnect, then the relay's TCP connection closes.
// These steps run at once in the connection's (or the relay's) thread, whatever
// NotifyEvents says, and bypass sub-protocol and API routing: the relay is the
// connection's only consumer.
//
// TLS to the target verifies the certificate chain against the system store and the
// target's host name (TvrxSocketTLS_Options defaults: TLS 1.2 and 1.3).
//
// Threading: a relay is connected, written to and disconnected by its WebSocket
// connection's thread; the relay's read thread (of its TCP client) reads the target
// and writes to the WebSocket connection, whose writes are safe from any thread. The
// server's relay list has its own lock, held only to add, find or take out a relay;
// no connect, write or event runs under it.
#pragma once

#include "connections/client/vrxTCP_Client.h"
#include "connections/client/vrxWebSocket_CustomClient.h"
#include "connections/server/vrxWebSocket_Server.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// How the target's bytes reach the WebSocket client.
enum TwsMessageType { mtText, mtBinary };

class TvrxWSProxyServer_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSProxyServer_Options)
  void Assign(const TPersistent& aSource) override;

  std::string Host = "127.0.0.1";
  int32_t Port = 80;
  TwsMessageType MessageType = mtText;
  bool TLS = false;
  // Milliseconds the connect to the target (with its TLS handshake) may take; 0 or
  // less: 10 s.
  int32_t ConnectTimeOut = 10000;
};

// The relay of one WebSocket connection: one TCP client to the target, with its read
// thread. Lives in a std::shared_ptr (Create); its TCP client's handlers hold it only
// weakly, so a relay that goes never receives a late read.
class TvrxWSProxyConnection : public TComponent, public std::enable_shared_from_this<TvrxWSProxyConnection> {
public:
  explicit TvrxWSProxyConnection(TComponent* aOwner);
  ~TvrxWSProxyConnection() override;

  static std::shared_ptr<TvrxWSProxyConnection> Create();

  // The WebSocket connection this relay serves; not owned.
  TvrxWSConnectionPtr WSConnection() const { return FWSConnection.lock(); }
  void SetWSConnection(const TvrxWSConnectionPtr& aValue) { FWSConnection = aValue; }
  std::string Host();
  void SetHost(const std::string& aValue);
  int32_t Port();
  void SetPort(int32_t aValue);
  bool TLS = false;
  TwsMessageType MessageType = mtText;
  // Milliseconds the connect to the target may take, and a write to it may stand
  // still before it fails.
  int32_t ConnectTimeOutMs = 10000;
  int32_t WriteTimeOutMs = 30000;

  // Connects to Host:Port (TLS when set) and starts reading the target. Raises what
  // the connect raises (EIdException family).
  void Connect();
  // From any thread: a Connect under way ends at once with EIdSocketError, and so does
  // every later one (the server is going).
  void AbortConnect();
  // Closes the target link and waits for the read thread (except on that thread).
  void Disconnect();
  // Whether the target's side has ended (its close or a failed write to it).
  bool TargetEnded() const { return FTargetEnded.load(); }

  // To the target: the text's UTF-8 bytes, or all bytes of the stream. Nothing once
  // the target has ended. A write that fails (the target went, or took nothing for
  // WriteTimeOutMs) ends the relay as the target's close does, then raises.
  void WriteData(const std::string& aText);
  void WriteData(const TvrxBytesStream& aStream);

  TvrxTCPOnSSLGetHandler OnSSLGetHandler;
  TvrxTCPOnSSLAfterCreateHandler OnSSLAfterCreateHandler;

protected:
  void BeforeDestroy() override;
  // The target's buffered bytes as one WebSocket message (read thread).
  virtual void DoReadTarget(TvrxIdTCPClient& aClient);
  // OnSSLGetHandler first; without an answer a verifying client handler of our own.
  virtual void DoCreateSSLHandler(TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aHandler);

private:
  std::shared_ptr<TvrxWSCustomClient> GetTCPClient();
  void WriteBytes(const std::string& aBytes);
  // The target closed or failed while it was read (read thread).
  void DoTargetEnded(TvrxIdTCPClient& aClient);
  // Sends what the target sent as one message; in text mode the open tail of a cut
  // character is kept for the next read.
  void SendToClient(std::string aBytes, bool aFinal);
  // Once only: the target is gone, the WebSocket closes with 1000.
  void EndTarget();

  std::weak_ptr<TvrxWSConnection> FWSConnection;
  std::shared_ptr<TvrxWSCustomClient> FTCPClient;
  TvrxTCPSSLHandlerPtr FHandlerSSL;
  std::string FCarry;  // read thread: the start of a character cut by the last read
  std::atomic<bool> FTargetEnded{false};
  std::mutex FConnectLock;  // FConnectIO, FConnectAborted
  std::shared_ptr<TIdIOHandlerSocket> FConnectIO;  // the handler Connect opens
  bool FConnectAborted = false;
};

using TvrxWSProxyConnectionPtr = std::shared_ptr<TvrxWSProxyConnection>;

class TvrxWSProxyServer : public TvrxWSServer {
public:
  explicit TvrxWSProxyServer(TComponent* aOwner);
  ~TvrxWSProxyServer() override;

  TvrxWSProxyServer_Options& Proxy() { return *FProxy; }
  void SetProxy(const TvrxWSProxyServer_Options& aValue) { FProxy->Assign(aValue); }

  // The relay of a connection; empty when it has none. The server holds each relay
  // until its connection's disconnect (or the server's own end) closes it; while it
  // stands the connection's Data slot points at it as well.
  TvrxWSProxyConnectionPtr RelayOf(const TvrxWSConnectionPtr& Connection);

  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;
  void DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) override;

  void DoNotifyConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyMessage(const TvrxWSConnectionPtr& Connection) override;
  void DoNotifyBinary(const TvrxWSConnectionPtr& Connection) override;

protected:
  void BeforeDestroy() override;

private:
  TvrxWSProxyConnectionPtr TakeRelay(const TvrxWSConnectionPtr& Connection);

  std::unique_ptr<TvrxWSProxyServer_Options> FProxy;
  std::mutex FRelaysLock;  // FRelays, FClosing
  std::map<const TvrxWSConnection*, TvrxWSProxyConnectionPtr> FRelays;
  bool FClosing = false;  // the server is going: no relay is added any more
};

}  // namespace vrx
