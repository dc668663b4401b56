// The execute step of the listening servers, and TvrxWSServer: the WebSocket server on
// a plain TCP listener.
#include "connections/server/vrxWebSocket_Server.h"

#include <algorithm>

namespace vrx {

namespace {

// A connection that has received nothing for this long gives the memory kept for
// received messages back.
constexpr int64_t kServerIdleReleaseMs = 1000;
// A refused client may still be sending its request: its bytes are read and dropped
// for this long (and up to this much) after our answer, so that closing does not
// reset the connection and hide the answer from it.
constexpr int32_t kDrainMs = 2000;
constexpr size_t kDrainBytes = 8 * 1024 * 1024;

// Messages of some kind wait in queues, which the connection's own thread writes.
bool UsesQueues(const TvrxWSQueueServer_Options& aQueues) {
  return aQueues.Text.Level != qmNone || aQueues.Binary.Level != qmNone || aQueues.Ping.Level != qmNone;
}

// The connection's socket, on which its thread waits for work (WaitForWork): plain or
// under a TLS session, whose decoded bytes are read before any wait (HasDecodedInput).
TIdIOHandlerSocket* WakeableSocket(TIdIOHandler& aIO) { return dynamic_cast<TIdIOHandlerSocket*>(&aIO); }

}  // namespace

// After an answer that refuses the request: our side ends (FIN after the answer),
// what the client still sends is read and dropped until it closes or the limits pass.
void vrxDrainAfterRefusal(TIdIOHandler& aIO) {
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
  FreeUnopened(aContext);
}

void TvrxWSServer_Indy_Base::FreeUnopened(TIdContext& aContext) {
  // A connection that never opened raised no connect event and gets no disconnect
  // event; it is freed here.
  if (TvrxWSConnectionServerPtr N = ConnectionOf(aContext)) {
    if (!N->Enabled() && !N->Freed()) N->Free();
  }
  aContext.SetData(nullptr);
}

void TvrxWSServer::DoExecute(TIdContext& aContext) { DoExecutePass(aContext); }

void TvrxWSServer_Indy_Base::DoExecutePass(TIdContext& aContext) {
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
  const bool queued = UsesQueues(QueueOptions());
  if (queued) DoWriteQueuedMessages(N);
  if (!N->Enabled()) {
    DoFirstRequest(aContext, N);
    // A client may send its commands and end its sending side in its first bytes.
    if (N->Enabled()) ServeAfterPeerEnd(aContext, N);
    return;
  }
  if (io.InputBufferIsEmpty()) {
    if (TIdIOHandlerSocket* socket = WakeableSocket(io); socket && !queued && !closing) {
      // Woken by the peer's bytes, by room in the socket while bytes wait, or by a
      // writer that left bytes waiting: they go as soon as the socket takes them, never
      // after an idle wait. Bytes a TLS session already decoded are not in the socket
      // any more: they are read at once.
      if (!socket->HasDecodedInput()) N->WaitForWork(*socket, IdleWaitMs);
      io.CheckForDataOnSource(0);
      if (ServeAfterPeerEnd(aContext, N)) return;
      if (io.InputBufferIsEmpty()) {
        if (N->PendingSendBytes() > 0)
          N->SendPendingWithoutWaiting();
        else
          N->ReleaseIdleBuffers(kServerIdleReleaseMs);
        return;
      }
    } else {
      // Bytes that waited for room in the socket (a pong, a close answer) go out with
      // the next pass; the pass comes sooner while they wait.
      const bool pending = N->PendingSendBytes() > 0;
      io.CheckForDataOnSource(queued || closing || pending ? Options().GetReadTimeOut() : IdleWaitMs);
      if (ServeAfterPeerEnd(aContext, N)) return;
      if (io.InputBufferIsEmpty() && !pending) {
        N->ReleaseIdleBuffers(kServerIdleReleaseMs);
        return;
      }
    }
  }
  N->ReadData(true);
  ServeAfterPeerEnd(aContext, N);
}

bool TvrxWSServer_Indy_Base::ServeAfterPeerEnd(TIdContext& aContext, const TvrxWSConnectionServerPtr& N) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  const int32_t keepMs = N->ListenAfterPeerEndMs.load();
  if (keepMs == 0 || N->Transport.load() != trpTCP || N->Disconnected() || !io.PeerEnded()) return false;
  // Nothing more will be read; what is written to the connection still leaves, by
  // its writers or, when the socket was full, here. The pass returns once the
  // connection is gone or its time is up, and the loop above ends it as any closed
  // connection. On a socket the thread waits as an open connection's does, but not
  // for bytes to read: woken by room while bytes wait, by a writer that left bytes
  // waiting, or by the socket's hang-up or error, never after an idle wait.
  const int64_t deadline = keepMs < 0 ? -1 : vrxMonotonicMs() + keepMs;
  const bool queued = UsesQueues(QueueOptions());
  TIdIOHandlerSocket* socket = WakeableSocket(io);
  while (!IsGoingAway() && !N->Disconnected()) {
    if (queued) DoWriteQueuedMessages(N);
    const bool pending = N->PendingSendBytes() > 0;
    int64_t waitMs = queued || (pending && !socket) ? Options().GetReadTimeOut() : IdleWaitMs;
    if (deadline >= 0) {
      const int64_t left = deadline - vrxMonotonicMs();
      if (left <= 0) break;
      waitMs = std::min(waitMs, left);
    }
    if (socket) {
      N->WaitForWork(*socket, int32_t(waitMs), true);
      if (io.WaitForPeerGone(0)) break;
    } else if (io.WaitForPeerGone(int32_t(waitMs))) {
      break;
    }
    if (N->PendingSendBytes() > 0)
      N->SendPendingWithoutWaiting();
    else
      N->ReleaseIdleBuffers(kServerIdleReleaseMs);
  }
  return true;
}

TvrxWSRequestLimits TvrxWSServer_Indy_Base::FirstRequestLimits(const TvrxWSConnectionServer& N) const {
  TvrxWSRequestLimits limits;
  limits.MaxHeadBytes = size_t(std::max(N.MaxRequestHeadBytes, 0));
  limits.HeadTimeOutMs = N.RequestHeadTimeOutMs;
  // Either limit holds: the decision's is the one a caller sets for request bodies.
  limits.MaxBodyBytes = std::min<int64_t>(MaxReadBufferSize, FDecision->MaxRequestBodyBytes.load());
  limits.DeferPostBody = true;
  // A server that takes plain TCP clients knows one by an empty first line at once.
  limits.BlankFirstLineIsRaw = bool(OnUnknownProtocol);
  return limits;
}

TvrxWSServerRequest TvrxWSServer_Indy_Base::DoReadFirstRequest(TIdIOHandler& aIO,
                                                               const TvrxWSConnectionServerPtr& N) {
  return vrxReadServerRequest(aIO, FirstRequestLimits(*N));
}

TvrxWSRequestOutcome TvrxWSServer_Indy_Base::DoDecideFirstRequest(TIdContext& /*aContext*/,
                                                                  const TvrxWSConnectionServerPtr& N,
                                                                  const TvrxWSServerRequest& aRequest) {
  return Decision().DoRequest(N, aRequest);
}

void TvrxWSServer_Indy_Base::DoFirstRequest(TIdContext& aContext, const TvrxWSConnectionServerPtr& N) {
  TIdIOHandler& io = *aContext.Connection()->IOHandler();
  const TvrxWSServerRequest request = DoReadFirstRequest(io, N);
  TvrxWSRequestOutcome outcome;
  try {
    outcome = DoDecideFirstRequest(aContext, N, request);
  } catch (const EIdException& e) {
    outcome = {0, false, e.Message()};  // the peer left before its answer
  } catch (const TvrxWSException& e) {
    outcome = {0, false, e.Message()};
  }
  if (outcome.Proceed) {
    try {
      // The opening handshake (which answers 101 or refuses with its HTTP answer), the
      // raw TCP reader or the open event stream.
      N->ReadData(true);
    } catch (...) {
      if (!N->Enabled()) vrxDrainAfterRefusal(io);
      throw;
    }
    return;
  }
  // Bytes that are no HTTP request and that nobody took as a raw TCP connection still
  // get an answer: 400, or 408 when nothing came at all.
  if (request.Kind == TwsRequestKind::Raw && outcome.Status == 0 && io.Connected()) {
    const TwsRequestRefusal refusal =
        io.InputBufferIsEmpty() ? TwsRequestRefusal::HeadTimeOut : TwsRequestRefusal::HeadSyntax;
    try {
      N->WriteBytes(vrxRequestRefusalAnswer(refusal));
      outcome.Status = vrxRequestRefusalInfo(refusal).Code;
      outcome.Error = vrxRequestRefusalInfo(refusal).Text;
    } catch (const std::exception&) {
    }
  }
  if (outcome.Status >= 400) vrxDrainAfterRefusal(io);
  if (!outcome.Error.empty())
    DoException(N, outcome.Error, std::make_exception_ptr(TvrxWSException(outcome.Error)));
  // Answered once, never handed on: the connection goes.
  DoReleaseContext(aContext);
}

}  // namespace vrx
