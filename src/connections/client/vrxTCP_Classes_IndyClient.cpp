#include "connections/client/vrxTCP_Classes_IndyClient.h"

#include <algorithm>

namespace vrx {

namespace {

// The socket wait of one pass, and the pause of a thread whose polling is off.
constexpr int32_t kReadWaitMs = 10;
constexpr uint32_t kIdlePauseMs = 1;

}  // namespace

// ---- TvrxIdTCPClient ----

TvrxIdTCPClient::~TvrxIdTCPClient() {
  TThreadPtr<TvrxTCPReadThread> thread;
  std::vector<TThreadPtr<TvrxTCPReadThread>> retired;
  {
    std::lock_guard lock(FThreadLock);
    thread = std::move(FTCPRead);
    retired = std::move(FRetired);
  }
  retired.push_back(std::move(thread));
  // Each is joined here, unless this is that thread (its pass held the last
  // reference: it frees itself once the pass is over, touching the client no more) or
  // a handler it waits for (a helper then waits for it).
  for (TThreadPtr<TvrxTCPReadThread>& item : retired) {
    if (item && IsInside(*item))
      detail::FreeThreadFromInside(item.release());
    else
      JoinThread(item);
  }
}

void TvrxIdTCPClient::JoinThread(TThreadPtr<TvrxTCPReadThread>& aThread) {
  if (!aThread) return;
  const std::thread::id id = aThread->ThreadID();
  vrxFreeThread(aThread);
  if (Lifecycle) Lifecycle->RemoveThread(id);
}

bool TvrxIdTCPClient::IsInside(const TvrxTCPReadThread& aThread) {
  return aThread.IsCurrentThread() || TThread::IsServing(aThread.ThreadID());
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

void TvrxIdTCPClient::FreeReadThread() {
  TThreadPtr<TvrxTCPReadThread> thread;
  {
    std::lock_guard lock(FThreadLock);
    thread = std::move(FTCPRead);
  }
  if (thread && IsInside(*thread)) {
    // A thread never joins itself, nor does a handler it waits for: the thread is told
    // to end and kept, and the next caller that may wait for it joins it (below, from
    // another thread; at the latest the destructor), so that it never outlives this
    // client.
    thread->Terminate();
    std::lock_guard lock(FThreadLock);
    FRetired.push_back(std::move(thread));
    return;
  }
  JoinThread(thread);
  JoinRetired();
}

void TvrxIdTCPClient::JoinRetired() {
  std::vector<TThreadPtr<TvrxTCPReadThread>> joinable;
  {
    std::lock_guard lock(FThreadLock);
    for (auto it = FRetired.begin(); it != FRetired.end();) {
      if (IsInside(**it)) {
        ++it;
        continue;
      }
      joinable.push_back(std::move(*it));
      it = FRetired.erase(it);
    }
  }
  // Outside the lock: a pass that is ending may still ask IsReadThread.
  for (TThreadPtr<TvrxTCPReadThread>& item : joinable) JoinThread(item);
}

void TvrxIdTCPClient::StopReadThread(bool aWait) {
  {
    std::lock_guard lock(FThreadLock);
    if (FTCPRead) {
      FTCPRead->Terminate();
      if (!aWait || IsInside(*FTCPRead)) return;
    } else if (!aWait || FRetired.empty()) {
      return;
    }
  }
  // Waiting happens outside the lock: the thread's pass may ask IsReadThread.
  FreeReadThread();
}

void TvrxIdTCPClient::Connect() {
  if (TCPMode == tcpmDefault) FreeReadThread();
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
  if (TCPMode == tcpmDefault) FreeReadThread();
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
