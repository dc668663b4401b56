#include "connections/client/vrxTCP_Classes_IndyClient.h"

#include <thread>

namespace vrx {

namespace {

// The socket wait of one pass, and the pause of a thread whose polling is off.
constexpr int32_t kReadWaitMs = 10;
constexpr uint32_t kIdlePauseMs = 1;
// How often a caller on the main thread that waits for another caller's join runs the
// queued work meanwhile.
constexpr int kPumpMs = 5;

}  // namespace

// ---- TvrxIdTCPClient ----

TvrxIdTCPClient::~TvrxIdTCPClient() {
  // The last owner is letting go: nobody else calls in any more, so no join is under
  // way, and the thread is taken out here.
  TThreadPtr<TvrxTCPReadThread> thread;
  {
    std::lock_guard lock(FThreadLock);
    thread = std::move(FTCPRead);
  }
  if (!thread) return;
  const std::thread::id id = thread->ThreadID();
  try {
    if (IsInside(*thread)) {
      // The thread's own pass held the last reference: it cannot join itself, so the
      // process-wide joiner joins it once that pass is over (it touches this client no
      // more).
      detail::FreeThreadFromInside(thread.release());
    } else {
      thread->TerminateAndWait();
      thread.reset();
    }
  } catch (...) {
    // Nothing leaves a destructor.
  }
  if (Lifecycle) Lifecycle->RemoveThread(id);
}

bool TvrxIdTCPClient::IsInside(const TvrxTCPReadThread& aThread) {
  return aThread.IsCurrentThread() || TThread::IsServing(aThread.ThreadID());
}

bool TvrxIdTCPClient::MayJoin(const TvrxTCPReadThread& aThread) const {
  if (IsInside(aThread)) return false;
  return !Lifecycle || Lifecycle->IsExecutor() || Lifecycle->Closed();
}

TvrxTCPReadThread& TvrxIdTCPClient::TCPRead() {
  std::lock_guard lock(FThreadLock);
  return ReadThreadLocked();
}

void TvrxIdTCPClient::SetReadSocket(bool aValue) {
  std::lock_guard lock(FThreadLock);
  ReadThreadLocked().SetReadSocket(aValue);
}

TvrxTCPReadThread& TvrxIdTCPClient::ReadThreadLocked() {
  if (!FTCPRead) {
    std::weak_ptr<TvrxIdTCPClient> self = weak_from_this();
    if (self.expired()) throw EIdException("A TCP client with a read thread must be held by a shared_ptr.");
    FTCPRead.reset(new TvrxTCPReadThread(self, TCPMode));
    ++FGeneration;
    if (Lifecycle) Lifecycle->AddThread(FTCPRead->ThreadID());
  }
  return *FTCPRead;
}

bool TvrxIdTCPClient::HasReadThread() const {
  std::lock_guard lock(FThreadLock);
  return FTCPRead != nullptr;
}

bool TvrxIdTCPClient::ReadThreadFinished() const {
  std::lock_guard lock(FThreadLock);
  return !FTCPRead || !FTCPRead->Running();
}

bool TvrxIdTCPClient::EndReadThread(uint64_t aGeneration, bool aWait, bool aHandOver) {
  std::unique_lock lock(FThreadLock);
  TvrxTCPReadThread* thread = FTCPRead.get();
  if (!thread || (aGeneration != 0 && aGeneration != FGeneration)) return true;
  const uint64_t generation = FGeneration;
  thread->Terminate();
  if (!aWait || !MayJoin(*thread)) {
    lock.unlock();
    if (aHandOver) HandJoinOver(generation);
    return false;
  }
  if (FJoining) {
    // Another caller is joining this very thread: this one returns once that join is
    // done, as if it had joined the thread itself (unless it gave up).
    const uint64_t joins = FJoins;
    TThread::WaitRunningQueue(lock, FJoined, [&] { return FJoins != joins; }, kPumpMs, -1);
    return !FTCPRead || FGeneration != generation;
  }
  FJoining = true;
  const std::thread::id id = thread->ThreadID();
  lock.unlock();
  // No lock held, and the thread still in FTCPRead: whatever its ending pass asks of
  // this client (a stop from a handler, HasReadThread) finds it still the read thread.
  // On the main thread WaitFor runs queued work meanwhile, which the thread may be
  // waiting for in Synchronize.
  // The executor gives up once its lifecycle closes: the thread may be the one
  // destroying the owner (or wait for it), and that destruction waits for the
  // executor's command. The thread then stays, told to end, for the destruction.
  std::exception_ptr failure;
  bool ended = false;
  try {
    ended = TvrxLifecycle::WaitOnExecutor([thread] { return !thread->Running(); });
    if (ended) thread->WaitFor();
  } catch (...) {
    failure = std::current_exception();
  }
  TThreadPtr<TvrxTCPReadThread> joined;
  lock.lock();
  if (!failure && ended) joined = std::move(FTCPRead);
  FJoining = false;
  ++FJoins;
  FJoined.notify_all();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  if (!ended) return false;
  joined.reset();  // it has ended: freed at once
  if (Lifecycle) Lifecycle->RemoveThread(id);
  return true;
}

void TvrxIdTCPClient::HandJoinOver(uint64_t aGeneration) {
  std::shared_ptr<TvrxLifecycle> lifecycle = Lifecycle;
  // Without a lifecycle the next call that may wait joins the thread; on the executor
  // its own later step does.
  if (!lifecycle || lifecycle->IsExecutor()) return;
  std::weak_ptr<TvrxIdTCPClient> self = weak_from_this();
  // A command of its own, for this one thread: a thread made after it is no business
  // of this command.
  lifecycle->Run(
      [self, aGeneration] {
        if (std::shared_ptr<TvrxIdTCPClient> client = self.lock()) client->EndReadThread(aGeneration, true, false);
      },
      false);
}

// A stop that does not wait only tells the thread to end: its caller (a destruction)
// joins it later itself. Handing that join to the executor would make a destruction
// on the read thread wait, in the executor's Close, for a join of its own thread.
void TvrxIdTCPClient::StopReadThread(bool aWait) { EndReadThread(0, aWait, aWait); }

void TvrxIdTCPClient::Connect() {
  bool replace;
  {
    std::lock_guard lock(FThreadLock);
    replace = FTCPRead && (TCPMode == tcpmDefault || FTCPRead->Terminated());
  }
  // Never two read threads beside each other: the previous one is joined first.
  if (replace && !EndReadThread(0, true, false))
    throw EIdException("The read thread can only be replaced on a thread that may wait for it.");
  TIdTCPClient::Connect();
  SetReadSocket(true);
}

void TvrxIdTCPClient::Disconnect(bool aNotifyPeer) {
  {
    std::lock_guard lock(FThreadLock);
    if (FTCPRead) {
      if (TCPMode == tcpmCommands)
        FTCPRead->SetReadSocket(false);
      else
        FTCPRead->Terminate();
    }
  }
  TIdTCPClient::Disconnect(aNotifyPeer);
  if (IOHandler() && !IOHandler()->InputBufferIsEmpty()) IOHandler()->InputBufferClear();
  if (TCPMode == tcpmDefault) EndReadThread(0, true, true);
}

bool TvrxIdTCPClient::Connected() {
  TvrxLock lock(FCS);
  return TIdTCPClient::Connected();
}

void TvrxIdTCPClient::DoThread() {
  if (OnThread) OnThread(*this);
}

void TvrxIdTCPClient::DoRead() {
  if (OnRead) OnRead(*this);
}

void TvrxIdTCPClient::DoReadException(std::exception_ptr E) {
  if (OnReadException) OnReadException(*this, std::move(E));
}

// ---- TvrxTCPReadThread ----

TvrxTCPReadThread::TvrxTCPReadThread(std::weak_ptr<TvrxIdTCPClient> aClient, TvrxTCPMode aMode)
    : TvrxIdThread(false, true, "TCPRead"), FClient(std::move(aClient)), FTCPMode(aMode) {
  Start();
}

TvrxTCPReadThread::~TvrxTCPReadThread() { TerminateAndWait(); }

void TvrxTCPReadThread::StopReading() {
  if (FTCPMode == tcpmCommands)
    FReadSocket = false;
  else
    Terminate();
}

void TvrxTCPReadThread::Run() {
  FExecuted = true;
  std::shared_ptr<TvrxIdTCPClient> client = FClient.lock();
  if (!client) {
    Terminate();
    return;
  }
  try {
    Pass(*client);
  } catch (...) {
    // Silent ones (a peer that closed) and all others alike: reading stops, the owner
    // hears of it and decides what follows.
    StopReading();
    try {
      THandlerScope scope(*this);
      client->DoReadException(std::current_exception());
    } catch (...) {
      // The thread's top level: nothing escapes.
    }
  }
}

void TvrxTCPReadThread::Pass(TvrxIdTCPClient& aClient) {
  if (!Terminated()) {
    THandlerScope scope(*this);
    aClient.DoThread();
  }
  if (!FReadSocket.load()) {
    WaitForTermination(kIdlePauseMs);
    return;
  }
  TIdIOHandlerPtr io = aClient.IOHandler();
  if (!Terminated() && io && io->InputBufferIsEmpty()) {
    TvrxLock lock(aClient.FCS);
    io->CheckForDataOnSource(kReadWaitMs);
  }
  if (!Terminated() && io && !io->InputBufferIsEmpty()) {
    THandlerScope scope(*this);
    aClient.DoRead();
  }
  if (!Terminated() && io) io->CheckForDisconnect(true);
}

}  // namespace vrx
