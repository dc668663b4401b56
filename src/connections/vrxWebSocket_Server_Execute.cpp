// TvrxWSServer: the WebSocket server on a plain TCP listener and its execute step.
#include "connections/vrxWebSocket_Server.h"

#include <algorithm>

namespace vrx {

namespace {

// How long an idle open connection's thread waits for bytes in one pass. Nothing
// needs it sooner: a close from another thread, the heart-beat's drop and the
// server's stop all wake it at once.
constexpr int32_t kIdleWaitMs = 1000;
// A refused client may still be sending its request: its bytes are read and dropped
// for this long (and up to this much) after our answer, so that closing does not
// reset the connection and hide the answer from it.
constexpr int32_t kDrainMs = 2000;
constexpr size_t kDrainBytes = 8 * 1024 * 1024;

// RFC 9110 5.6.2 token characters.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// The first bytes of an HTTP request: empty lines, then a method token and a blank
// (RFC 9112 2.2, 3). Bytes that can still become one count as one.
bool MayBeHTTPRequest(std::string_view aBytes) {
  size_t i = 0;
  while (i < aBytes.size() && (aBytes[i] == '\r' || aBytes[i] == '\n')) ++i;
  const size_t method = i;
  for (; i < aBytes.size(); ++i) {
    if (aBytes[i] == ' ') return i > method;
    if (!IsTokenChar(static_cast<unsigned char>(aBytes[i]))) return false;
  }
  return true;
}

TvrxHeaderLines TextLines(const std::string& aText) {
  TvrxHeaderLines lines;
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find('\n', start);
    if (end == std::string::npos) end = aText.size();
    size_t stop = end;
    if (stop > start && aText[stop - 1] == '\r') --stop;
    lines.push_back(aText.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// After an answer that refuses the request: our side ends (FIN after the answer),
// what the client still sends is read and dropped until it closes or the limits pass.
void DrainAfterRefusal(TIdIOHandler& aIO) {
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(&aIO);
  if (!socket || !socket->Opened()) return;
  try {
    socket->ShutdownWrite();
    const int64_t deadline = vrxMonotonicMs() + kDrainMs;
    size_t drained = 0;
    while (socket->Connected() && drained < kDrainBytes) {
      const int64_t left = deadline - vrxMonotonicMs();
      if (left <= 0) break;
      socket->CheckForDataOnSource(int32_t(left));
      drained += socket->InputBufferSize();
      socket->InputBufferClear();
    }
  } catch (...) {
    // The client left; nothing more to drop.
  }
}

}  // namespace

TvrxWSServer::TvrxWSServer(TComponent* aOwner) : TvrxWSServer_Indy_Base(aOwner) { GetTCPServer(); }

TvrxWSServer::~TvrxWSServer() = default;

void TvrxWSServer::BeforeDestroy() {
  StopListener();
  TvrxWSServer_Indy_Base::BeforeDestroy();
}

TvrxWSCustomServer& TvrxWSServer::GetTCPServer() {
  if (!FTCPServer) {
    FTCPServer = std::make_unique<TvrxWSCustomServer>();
    BindListener(*FTCPServer);
  }
  return *FTCPServer;
}

void TvrxWSServer::DoDisconnect(TIdContext& aContext) {
  TvrxWSServer_Indy_Base::DoDisconnect(aContext);
  // A connection that never opened raised no connect event and gets no disconnect
  // event; it is freed here.
  if (TvrxWSConnectionServerPtr N = ConnectionOf(aContext)) {
    if (!N->Enabled() && !N->Freed()) N->Free();
  }
  aContext.SetData(nullptr);
}

void TvrxWSServer::DoExecute(TIdContext& aContext) {
  const std::shared_ptr<TIdTCPConnection>& tcp = aContext.Connection();
  TIdIOHandler& io = *tcp->IOHandler();
  const TvrxWSConnectionServerPtr N = ConnectionOf(aContext);
  if (IsGoingAway() || !N) {
    io.InputBufferClear();
    tcp->Disconnect(false);
    return;
  }
  bool closing = false;
  if (N->Disconnected()) {
    // Our close went out: the peer's answer is still read, for CloseWaitTimeOut.
    const int64_t now = vrxMonotonicMs();
    if (!N->ClosingSinceMs) N->ClosingSinceMs = now;
    if (!N->IsAwaitingPeerClose() || now - N->ClosingSinceMs > N->CloseWaitTimeOut) {
      io.InputBufferClear();
      tcp->Disconnect(false);
      return;
    }
    closing = true;
  }
  const TvrxWSQueueServer_Options& queues = QueueOptions();
  const bool queued = queues.Text.Level != qmNone || queues.Binary.Level != qmNone || queues.Ping.Level != qmNone;
  if (queued) DoWriteQueuedMessages(N);
  if (!N->Enabled()) {
    DoFirstRequest(aContext, N);
    return;
  }
  if (io.InputBufferIsEmpty()) {
    // Bytes that waited for room in the socket (a pong, a close answer) go out with
    // the next pass; the pass comes sooner while they wait.
    const bool pending = N->PendingSendBytes() > 0;
    io.CheckForDataOnSource(queued || closing || pending ? Options().GetReadTimeOut() : kIdleWaitMs);
    if (io.InputBufferIsEmpty() && !pending) return;
  }
  N->ReadData(true);
}

void TvrxWSServer::DoFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  // The request head's deadline runs from here, the first bytes included.
  const int64_t deadline = vrxMonotonicMs() + N->RequestHeadTimeOutMs;
  while (io.InputBufferIsEmpty() && io.Connected()) {
    const int64_t left = deadline - vrxMonotonicMs();
    if (left <= 0) break;
    io.CheckForDataOnSource(int32_t(std::min<int64_t>(left, kIdleWaitMs)));
  }
  if (!io.InputBufferIsEmpty() && !MayBeHTTPRequest(io.PeekBuffered(64))) {
    DoRawRequest(aContext, N);
    return;
  }
  try {
    N->RequestHeadTimeOutMs = int32_t(std::max<int64_t>(deadline - vrxMonotonicMs(), 1));
    N->ReadRequestHead();
    const TvrxHeaderLines& headers = N->HeadersRequest();
    // The server's own watchdog probe: no authentication, no events.
    if (vrxIsWebSocketUpgrade(headers) && WatchDog().Enabled && WatchDog().Monitor.Enabled) {
      const std::string secret = WatchDogMonitorSecret();
      if (!secret.empty() && vrxFirstLineMatches(headers, secret)) N->SetIsInternal(true);
    }
    // The opening handshake answers 101, or refuses the request with its HTTP answer.
    N->ReadData(true);
  } catch (...) {
    if (!N->Enabled()) DrainAfterRefusal(io);
    throw;
  }
}

void TvrxWSServer::DoRawRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  // The first message ends at the first pause of ReadTimeOut.
  const int32_t wait = Options().GetReadTimeOut();
  while (int64_t(io.InputBufferSize()) <= MaxReadBufferSize && io.CheckForDataOnSource(wait)) {
  }
  N->HeadersRequest() = TextLines(io.PeekBuffered(size_t(std::max<int64_t>(MaxReadBufferSize, 0))));
  if (DoUnknownProtocol(N)) {
    TwsTransport undefined = trpUndefined;
    N->Transport.compare_exchange_strong(undefined, trpTCP);
    N->SetEnabled(true);
    OnConnectionUpdateEvent(N, 1);
    N->ReadData(false);
    return;
  }
  // Neither an HTTP request nor a protocol anybody here takes.
  try {
    N->WriteBytes(vrxHandshakeRefusalAnswer(TwsHandshakeRefusal::RequestLine, Specifications().RFC6455));
  } catch (...) {
  }
  N->SetDisconnected(true);
  DrainAfterRefusal(io);
  throw TvrxWSException(vrxHandshakeRefusalText(TwsHandshakeRefusal::RequestLine));
}

}  // namespace vrx
