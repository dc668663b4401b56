#include "connections/proxy/vrxWebSocket_Server_Proxy.h"

#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/wire/vrxWebSocket_UTF8.h"

namespace vrx {

namespace {

// RFC 6455 7.4.1 (IANA registry): 1014 "the server was acting as a gateway or proxy
// and received an invalid response from the upstream server".
constexpr int32_t kCloseBadGateway = 1014;
constexpr int32_t kCloseNormal = 1000;
constexpr int32_t kDefaultWriteTimeOutMs = 30000;
constexpr int32_t kDefaultConnectTimeOutMs = 10000;

}  // namespace

void TvrxWSProxyServer_Options::Assign(const TPersistent& aSource) {
  // A plain value: the whole object is copied, so no property can be forgotten.
  if (auto* s = dynamic_cast<const TvrxWSProxyServer_Options*>(&aSource))
    *this = *s;
  else
    TPersistent::Assign(aSource);
}

// ---- the relay ----

TvrxWSProxyConnection::TvrxWSProxyConnection(TComponent* aOwner) : TComponent(aOwner) {}

TvrxWSProxyConnection::~TvrxWSProxyConnection() = default;

std::shared_ptr<TvrxWSProxyConnection> TvrxWSProxyConnection::Create() {
  return std::shared_ptr<TvrxWSProxyConnection>(new TvrxWSProxyConnection(nullptr), TComponentDeleter());
}

void TvrxWSProxyConnection::BeforeDestroy() {
  if (!FTCPClient) return;
  // On the read thread itself (its pass held the last reference) this does not wait;
  // the TCP client then ends its thread on its own.
  FTCPClient->StopReadThread(true);
  try {
    FTCPClient->Disconnect();
  } catch (...) {
    // The link is going either way.
  }
}

std::shared_ptr<TvrxWSCustomClient> TvrxWSProxyConnection::GetTCPClient() {
  if (FTCPClient) return FTCPClient;
  auto tcp = TvrxIdTCPClient::Create<TvrxWSCustomClient>();
  // Weak: the read thread reaches the relay only while it lives.
  std::weak_ptr<TvrxWSProxyConnection> self = weak_from_this();
  tcp->OnRead = [self](TvrxIdTCPClient& aClient) {
    if (TvrxWSProxyConnectionPtr relay = self.lock())
      relay->DoReadTarget(aClient);
    else if (const TIdIOHandlerPtr& io = aClient.IOHandler())
      io->InputBufferClear();
  };
  tcp->OnReadException = [self](TvrxIdTCPClient& aClient, std::exception_ptr) {
    if (TvrxWSProxyConnectionPtr relay = self.lock()) relay->DoTargetEnded(aClient);
  };
  tcp->TCPMode = tcpmDefault;
  FTCPClient = tcp;
  return tcp;
}

std::string TvrxWSProxyConnection::Host() { return GetTCPClient()->Host; }
void TvrxWSProxyConnection::SetHost(const std::string& aValue) { GetTCPClient()->Host = aValue; }
int32_t TvrxWSProxyConnection::Port() { return GetTCPClient()->Port; }
void TvrxWSProxyConnection::SetPort(int32_t aValue) { GetTCPClient()->Port = aValue; }

void TvrxWSProxyConnection::DoCreateSSLHandler(TwsSSLHandler aType, TvrxTCPSSLHandlerPtr& aHandler) {
  if (OnSSLGetHandler) OnSSLGetHandler(this, aType, aHandler);
  if (aHandler) return;
  // The defaults of every client of the system: TLS 1.2 and 1.3, the chain checked
  // against the system store and the certificate against the target's host name.
  aHandler = vrxCreateClientSSLHandler(TvrxSocketTLS_Options(), nullptr);
  if (OnSSLAfterCreateHandler) OnSSLAfterCreateHandler(this, aType, aHandler);
}

void TvrxWSProxyConnection::Connect() {
  std::shared_ptr<TvrxWSCustomClient> tcp = GetTCPClient();
  tcp->SetIOHandler(nullptr);
  FHandlerSSL.reset();
  std::shared_ptr<TIdIOHandlerSocket> io;
  if (TLS) {
    DoCreateSSLHandler(sslProxy, FHandlerSSL);
    io = FHandlerSSL;
  } else {
    io = std::make_shared<TIdIOHandlerStack>();
  }
  // A target that stops reading fails the write after this long instead of holding
  // the WebSocket connection's thread for good.
  io->WriteTimeout = WriteTimeOutMs > 0 ? WriteTimeOutMs : kDefaultWriteTimeOutMs;
  tcp->SetIOHandler(io);
  tcp->ConnectTimeout = ConnectTimeOutMs > 0 ? ConnectTimeOutMs : kDefaultConnectTimeOutMs;
  {
    std::lock_guard lock(FConnectLock);
    if (FConnectAborted) throw EIdSocketError("Connect aborted.");
    FConnectIO = io;
  }
  struct TForget {
    TvrxWSProxyConnection& Self;
    ~TForget() {
      std::lock_guard lock(Self.FConnectLock);
      Self.FConnectIO.reset();
    }
  } forget{*this};
  tcp->Connect();
}

void TvrxWSProxyConnection::AbortConnect() {
  std::shared_ptr<TIdIOHandlerSocket> io;
  {
    std::lock_guard lock(FConnectLock);
    FConnectAborted = true;
    io = FConnectIO;
  }
  if (io) io->AbortOpen();
}

void TvrxWSProxyConnection::Disconnect() {
  if (FTCPClient) FTCPClient->Disconnect();
}

void TvrxWSProxyConnection::WriteData(const std::string& aText) { WriteBytes(aText); }

void TvrxWSProxyConnection::WriteData(const TvrxBytesStream& aStream) {
  const TBytes& bytes = aStream.Bytes();
  WriteBytes(std::string(bytes.begin(), bytes.end()));
}

void TvrxWSProxyConnection::WriteBytes(const std::string& aBytes) {
  // The client's messages after the target left have nowhere to go; the WebSocket is
  // closing already.
  if (aBytes.empty() || FTargetEnded.load()) return;
  const TIdIOHandlerPtr io = FTCPClient ? FTCPClient->IOHandler() : nullptr;
  if (!io) throw EIdNotConnected("Not Connected");
  try {
    io->Write(aBytes);
  } catch (...) {
    // The target cannot take our bytes: it is of no more use to this client.
    EndTarget();
    throw;
  }
}

void TvrxWSProxyConnection::DoReadTarget(TvrxIdTCPClient& aClient) {
  const TIdIOHandlerPtr io = aClient.IOHandler();
  if (!io) return;
  std::string bytes;
  io->ReadBuffered(bytes, -1);
  SendToClient(std::move(bytes), false);
}

void TvrxWSProxyConnection::DoTargetEnded(TvrxIdTCPClient& aClient) {
  try {
    // What the target sent before it closed still goes out, before the close.
    std::string rest;
    if (const TIdIOHandlerPtr io = aClient.IOHandler()) io->ReadBuffered(rest, -1);
    SendToClient(std::move(rest), true);
  } catch (...) {
    // The WebSocket client is gone as well: nothing left to deliver.
  }
  EndTarget();
}

void TvrxWSProxyConnection::SendToClient(std::string aBytes, bool aFinal) {
  const TvrxWSConnectionPtr ws = FWSConnection.lock();
  if (!ws) return;
  if (MessageType == mtBinary) {
    if (!aBytes.empty()) ws->WriteBinary(std::move(aBytes));
    return;
  }
  std::string text = std::move(FCarry);
  FCarry.clear();
  text += aBytes;
  if (!aFinal) {
    // A character cut by the read waits for its last bytes: a text frame may only
    // carry whole characters (RFC 6455 8.1).
    const size_t open = vrxUTF8OpenTailBytes(text);
    FCarry.assign(text, text.size() - open, open);
    text.resize(text.size() - open);
  }
  if (text.empty()) return;
  // Bytes that can never form a character (binary data, another encoding, a target
  // that closed in the middle of one) become U+FFFD instead of failing the client.
  ws->WriteData(IsValidUTF8(text) ? text : vrxDecodeUTF8(text));
}

void TvrxWSProxyConnection::EndTarget() {
  if (FTargetEnded.exchange(true)) return;
  if (const TvrxWSConnectionPtr ws = FWSConnection.lock()) {
    try {
      ws->Close(kCloseNormal);
    } catch (...) {
      // A client that is gone needs no close frame.
    }
  }
}

// ---- the server ----

TvrxWSProxyServer::TvrxWSProxyServer(TComponent* aOwner) : TvrxWSServer(aOwner) {
  SetNotifyEvents(neNoSync);
  FProxy = std::make_unique<TvrxWSProxyServer_Options>();
}

TvrxWSProxyServer::~TvrxWSProxyServer() = default;

void TvrxWSProxyServer::BeforeDestroy() {
  // Connects under way end first: the listener's stop waits for the connection
  // threads that run them, and no target may hold that up. No relay is added after.
  std::vector<TvrxWSProxyConnectionPtr> connecting;
  {
    std::lock_guard lock(FRelaysLock);
    FClosing = true;
    for (const auto& entry : FRelays) connecting.push_back(entry.second);
  }
  for (const TvrxWSProxyConnectionPtr& relay : connecting) relay->AbortConnect();
  connecting.clear();
  // The listener stops next; the connections it drops while going away raise no
  // disconnect, so their relays are closed here.
  TvrxWSServer::BeforeDestroy();
  std::map<const TvrxWSConnection*, TvrxWSProxyConnectionPtr> relays;
  {
    std::lock_guard lock(FRelaysLock);
    relays.swap(FRelays);
  }
  for (auto& entry : relays) {
    try {
      entry.second->Disconnect();
    } catch (...) {
    }
  }
}

TvrxWSProxyConnectionPtr TvrxWSProxyServer::RelayOf(const TvrxWSConnectionPtr& Connection) {
  std::lock_guard lock(FRelaysLock);
  const auto it = FRelays.find(Connection.get());
  return it == FRelays.end() ? nullptr : it->second;
}

TvrxWSProxyConnectionPtr TvrxWSProxyServer::TakeRelay(const TvrxWSConnectionPtr& Connection) {
  TvrxWSProxyConnectionPtr relay;
  {
    std::lock_guard lock(FRelaysLock);
    const auto it = FRelays.find(Connection.get());
    if (it == FRelays.end()) return nullptr;
    relay = std::move(it->second);
    FRelays.erase(it);
  }
  if (Connection->Data == relay.get()) Connection->Data = nullptr;
  return relay;
}

void TvrxWSProxyServer::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSServer::DoEventConnect(Connection);
  if (!Connection || IsGoingAway() || Connection->Disconnected()) return;
  // Each read of the target becomes a message: the log reads them as the stream they
  // carry, so that a name in one read and its value in the next stay together.
  if (auto* connection = dynamic_cast<TvrxWSConnection_Abstract*>(Connection.get()))
    connection->LogSentMessagesAsStream();
  TvrxWSProxyConnectionPtr relay = TvrxWSProxyConnection::Create();
  relay->SetWSConnection(Connection);
  relay->SetHost(FProxy->Host);
  relay->SetPort(FProxy->Port);
  relay->MessageType = FProxy->MessageType;
  relay->TLS = FProxy->TLS;
  relay->WriteTimeOutMs = Options().WriteTimeOut > 0 ? Options().WriteTimeOut : kDefaultWriteTimeOutMs;
  relay->ConnectTimeOutMs = FProxy->ConnectTimeOut > 0 ? FProxy->ConnectTimeOut : kDefaultConnectTimeOutMs;
  {
    std::lock_guard lock(FRelaysLock);
    // The server is going: the relay would connect after the connects were aborted.
    if (FClosing) relay->AbortConnect();
    FRelays[Connection.get()] = relay;
  }
  Connection->Data = relay.get();
  try {
    // In this connection's own thread: nothing waits for the main thread, which may
    // never process queued work (a console program waits in its line read).
    relay->Connect();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    TakeRelay(Connection);
    // The client already has its 101: it learns through the close code that the
    // service behind us is not there.
    try {
      Connection->Close(kCloseBadGateway);
    } catch (...) {
    }
    DoException(Connection, vrxExceptionText(e), e);
  }
}

void TvrxWSProxyServer::DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) {
  // The relay goes whatever the user's handler does.
  struct TCloseRelay {
    TvrxWSProxyConnectionPtr Relay;
    ~TCloseRelay() {
      if (!Relay) return;
      try {
        Relay->Disconnect();
      } catch (...) {
      }
    }
  } closeRelay{Connection ? TakeRelay(Connection) : nullptr};
  TvrxWSServer::DoEventDisconnect(Connection, Code);
}

void TvrxWSProxyServer::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  TvrxWSServer::DoEventMessage(Connection, Text);
  const TvrxWSProxyConnectionPtr relay = Connection ? RelayOf(Connection) : nullptr;
  if (!relay) return;
  try {
    relay->WriteData(Text);
  } catch (...) {
    // The relay has closed the WebSocket; the failure is reported.
    DoException(Connection, vrxExceptionText(std::current_exception()), std::current_exception());
  }
}

void TvrxWSProxyServer::DoEventBinary(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  TvrxWSServer::DoEventBinary(Connection, Data);
  const TvrxWSProxyConnectionPtr relay = Connection ? RelayOf(Connection) : nullptr;
  if (!relay) return;
  try {
    relay->WriteData(Data);
  } catch (...) {
    DoException(Connection, vrxExceptionText(std::current_exception()), std::current_exception());
  }
}

// The relay is the connection's only consumer: its notifications are delivered at
// once in the connection's thread, without sub-protocol or API routing.
void TvrxWSProxyServer::DoNotifyConnect(const TvrxWSConnectionPtr& Connection) {
  if (!Connection || Connection->IsInternal()) return TvrxWSServer::DoNotifyConnect(Connection);
  if (IsGoingAway()) return;
  DoEventConnect(Connection);
  RegisterConnection(Connection);
}

void TvrxWSProxyServer::DoNotifyDisconnect(const TvrxWSConnectionPtr& Connection) {
  if (!Connection || Connection->IsInternal()) return TvrxWSServer::DoNotifyDisconnect(Connection);
  if (IsGoingAway()) return;
  UnRegisterConnection(Connection);
  RaiseDisconnectAndFree(Connection, Connection->CloseCode());
}

void TvrxWSProxyServer::DoNotifyMessage(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  DoEventMessage(Connection, Connection->MsgReceived);
}

void TvrxWSProxyServer::DoNotifyBinary(const TvrxWSConnectionPtr& Connection) {
  if (IsGoingAway() || !Connection || Connection->IsInternal()) return;
  DoEventBinary(Connection, Connection->MsgBinaryReceived());
}

}  // namespace vrx
