// The clients' state changes called from every thread that may call them: the user's,
// a handler on the read thread (twice in one read pass), a handler together with a
// second user thread, a timer's tick, in each delivery mode. Every call returns,
// every connection gets exactly one disconnect, and destruction returns, also when a
// handler of the client's own stop or connect destroys it. And a
// connect to an address that drops connection attempts ends at once when the client
// is closed or destroyed, also when a program ends with such a client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../common/ChildProcesses.h"
#include "../../common/DeadlockGuard.h"
#include "../../common/HostileServer.h"
#include "../../common/SilentListener.h"
#include "connections/vrxWebSocket.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/Threads.h"

namespace vrx::test {
namespace client_lifecycle_test {
namespace {

using TClock = std::chrono::steady_clock;

// Waits until aDone holds, running the main thread's queued events meanwhile (the
// deferred modes deliver there); false after aTimeoutMs.
bool PumpUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000) {
  const auto end = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (TClock::now() >= end) return false;
    if (TThread::IsMainThread())
      TThread::CheckSynchronize(2);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Connects to 127.0.0.1:aPort that wait for an answer (SYN sent): a connect to a
// silent listener is under way once there is one more than before. With aOwnOnly,
// only this process's own sockets count (children that share one silent listener come
// and go at the same time, so a count of the whole host may fall while one starts).
int WaitingConnectsTo(int aPort, bool aOwnOnly = false) {
  std::set<unsigned long> own;
  if (aOwnOnly) {
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) own.insert(inode);
      }
      ::closedir(d);
    }
  }
  std::FILE* f = std::fopen("/proc/net/tcp", "r");
  if (f == nullptr) return -1;
  char line[512];
  int count = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned local = 0, localPort = 0, remote = 0, remotePort = 0, state = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*d: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %*u %*u %lu", &local, &localPort, &remote,
                    &remotePort, &state, &inode) != 6)
      continue;
    if (int(remotePort) == aPort && state == 0x02 && (!aOwnOnly || own.count(inode) > 0)) ++count;
  }
  std::fclose(f);
  return count;
}

// The main thread's queue after a case: nothing of it is left for the next one.
void DrainMainQueue() {
  while (TThread::CheckSynchronize(0)) {
  }
}

const char* ModeName(TwsNotifyEvent aMode) {
  return aMode == neNoSync ? "neNoSync" : aMode == neAsynchronous ? "neAsynchronous" : "neSynchronous";
}

std::string ServerFrame(uint8_t aOpCode, const std::string& aPayload) {
  return std::string(1, char(0x80 | aOpCode)) + char(aPayload.size()) + aPayload;
}

// Answers each upgrade with two texts in one write (the client reads both in one
// pass), then waits for the client's close and answers it by ending the link.
class TTwoMessagesServer {
public:
  TTwoMessagesServer() : FServer([](THostileServer::TPeer& aPeer) { Serve(aPeer); }) {}
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(FServer.Port()) + "/"; }
  int Port() const { return FServer.Port(); }

private:
  static void Serve(THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    const size_t at = head.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    const std::string bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n" +
                              ServerFrame(0x1, "one") + ServerFrame(0x1, "two");
    if (!aPeer.Write(bytes)) return;
    aPeer.ReadBytes(6, 20000);  // the client's masked close, or nothing once it drops
    ::shutdown(aPeer.Handle(), SHUT_WR);
  }

  THostileServer FServer;
};

// Sends two lines in one write and holds the link until the client ends it.
class TTwoLinesServer {
public:
  TTwoLinesServer() : FServer([](THostileServer::TPeer& aPeer) {
                        if (aPeer.Write("one\ntwo\n")) aPeer.ReadBytes(1, 20000);
                      }) {}
  int Port() const { return FServer.Port(); }

private:
  THostileServer FServer;
};

// ---- The clients under test ----

enum class TKind { WebSocket, TCP };

const char* KindName(TKind aKind) { return aKind == TKind::WebSocket ? "WebSocket" : "TCP"; }

// One client of either kind, as the cases drive it. The client's events call the
// hooks below. Destroy frees the client once, from whichever thread comes first; the
// test's handlers reach the client through the raw pointer, which stays valid while a
// handler that the destruction waits for still runs. An event that begins after the
// destruction returned is counted, never delivered.
class TSubject {
public:
  virtual ~TSubject() = default;
  // The link an event is about: its connection object, held weakly so that its
  // identity is never that of a later link.
  using TLink = std::weak_ptr<const void>;
  std::function<void(const TLink&)> OnConnected, OnDisconnected;
  std::function<void()> OnData, OnTick;

  virtual void SetActive(bool aValue) = 0;
  virtual void Disconnect(int aTimeoutMs) = 0;
  virtual void Connect(int aTimeoutMs) = 0;
  // Points the inactive client at the same server again (a URL or a host change), or
  // at another port of this host.
  virtual void Retarget() = 0;
  virtual void RetargetTo(int aPort) = 0;
  // Hands an activation over without waiting for it (a watchdog's way in); the TCP
  // client has none, its SetActive(true) waits unless called from its own threads.
  virtual void Start() = 0;
  // A minute for a connect, so that a bound shows it was cut short.
  virtual void LongConnect() = 0;
  // A tick of the client's own heart-beat timer each second raises OnTick.
  virtual void EnableTick() = 0;
  // The client's failures (a refused connect) raise OnFailure.
  std::function<void()> OnFailure;
  virtual void WatchFailures() = 0;

  void Destroy() {
    if (FDestroying.exchange(true)) return;
    Free();
    FDestroyed = true;
  }
  bool Destroyed() const { return FDestroyed.load(); }
  int LateEvents() const { return FLate.load(); }

protected:
  virtual void Free() = 0;
  void Raise(const std::function<void()>& aHook) {
    if (FDestroyed.load()) {
      ++FLate;
      return;
    }
    if (aHook) aHook();
  }
  template <class P>
  void RaiseLink(const std::function<void(const TLink&)>& aHook, const P& aLink) {
    Raise([&] {
      if (aHook) aHook(TLink(std::static_pointer_cast<const void>(aLink)));
    });
  }

private:
  std::atomic<bool> FDestroying{false}, FDestroyed{false};
  std::atomic<int> FLate{0};
};

class TWebSocketSubject : public TSubject {
public:
  TWebSocketSubject(TwsNotifyEvent aMode, std::string aURL)
      : FURL(std::move(aURL)), FOwned(TComponent::Create<TvrxWebSocketClient>()), FClient(FOwned.get()) {
    FClient->SetNotifyEvents(aMode);
    FClient->SetURL(FURL);
    FClient->OnConnect = [this](const TvrxWSConnectionPtr& aLink) { RaiseLink(OnConnected, aLink); };
    FClient->OnDisconnect = [this](const TvrxWSConnectionPtr& aLink, int32_t) { RaiseLink(OnDisconnected, aLink); };
    FClient->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string&) { Raise(OnData); };
  }
  ~TWebSocketSubject() override { Destroy(); }
  void SetActive(bool aValue) override { FClient->SetActive(aValue); }
  void Disconnect(int aTimeoutMs) override { FClient->Disconnect(aTimeoutMs); }
  void Connect(int aTimeoutMs) override { FClient->Connect(aTimeoutMs); }
  void Retarget() override { FClient->SetURL(FURL); }
  void RetargetTo(int aPort) override { FClient->SetURL("ws://127.0.0.1:" + std::to_string(aPort) + "/"); }
  void Start() override { FClient->Start(); }
  void LongConnect() override { FClient->Options().HandshakeTimeoutMs = 60000; }
  void EnableTick() override {
    FClient->HeartBeat().Interval = 1;
    FClient->HeartBeat().Enabled = true;
    FClient->OnBeforeHeartBeat = [this](TComponent*, const TvrxWSConnectionPtr&, bool& aHandled) {
      aHandled = true;
      Raise(OnTick);
    };
  }
  void WatchFailures() override {
    FClient->OnException = [this](const TvrxWSConnectionPtr&, const Exception&) { Raise(OnFailure); };
  }

protected:
  void Free() override { FOwned.reset(); }

private:
  const std::string FURL;
  TComponentPtr<TvrxWebSocketClient> FOwned;
  TvrxWebSocketClient* const FClient;
};

// The TCP client raises no event of its own on a heart-beat tick: a descendant
// overrides the tick, as one that sends its own keep-alive would.
class TTickingTCPClient : public TvrxTCPCLient {
public:
  using TvrxTCPCLient::TvrxTCPCLient;
  std::function<void()> Tick;
  void TickEverySecond() {
    HeartBeat().Interval = 1;
    HeartBeat().Enabled = true;
  }

protected:
  void OnHeartBeatEvent(TvrxTimer*) override {
    if (Tick) Tick();
  }
};

class TTCPSubject : public TSubject {
public:
  TTCPSubject(TwsNotifyEvent aMode, int aPort)
      : FPort(aPort), FOwned(TComponent::Create<TTickingTCPClient>()), FClient(FOwned.get()) {
    FClient->SetNotifyEvents(aMode);
    FClient->Host = "127.0.0.1";
    FClient->Port = FPort;
    FClient->TCPEndOfFrameScanBuffer = eofScanAllBytes;
    FClient->TCPEndOfFrame = TBytes{'\n'};
    FClient->OnConnect = [this](const TvrxTCPConnectionPtr& aLink) { RaiseLink(OnConnected, aLink); };
    FClient->OnDisconnect = [this](const TvrxTCPConnectionPtr& aLink) { RaiseLink(OnDisconnected, aLink); };
    FClient->OnBinary = [this](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) { Raise(OnData); };
  }
  ~TTCPSubject() override { Destroy(); }
  void SetActive(bool aValue) override { FClient->SetActive(aValue); }
  void Disconnect(int aTimeoutMs) override { FClient->Disconnect(aTimeoutMs); }
  void Connect(int aTimeoutMs) override { FClient->Connect(aTimeoutMs); }
  void Retarget() override { RetargetTo(FPort); }
  void RetargetTo(int aPort) override {
    FClient->Host = "127.0.0.1";
    FClient->Port = aPort;
  }
  void Start() override { FClient->SetActive(true); }
  void LongConnect() override { FClient->ConnectTimeout = 60000; }
  void EnableTick() override {
    FClient->TickEverySecond();
    FClient->Tick = [this] { Raise(OnTick); };
  }
  void WatchFailures() override {
    FClient->OnException = [this](const TvrxTCPConnectionPtr&, const Exception&) { Raise(OnFailure); };
  }

protected:
  void Free() override { FOwned.reset(); }

private:
  const int FPort;
  TComponentPtr<TTickingTCPClient> FOwned;
  TTickingTCPClient* const FClient;
};

// ---- The state changes ----

enum class TChange {
  ActiveFalse,
  Disconnect,
  Reconnect,
  Connect,
  URLAndActive,
  Destroy,
  StopThenDestroy,
  RestartThenDestroy
};
enum class TWhere { User, HandlerTwiceInOnePass, HandlerAndSecondUser, TimerTick };

const char* ChangeName(TChange aChange) {
  switch (aChange) {
    case TChange::ActiveFalse: return "Active := False";
    case TChange::Disconnect: return "Disconnect(1000)";
    case TChange::Reconnect: return "Active := False; Active := True";
    case TChange::Connect: return "Active := False; Connect(1000)";
    case TChange::URLAndActive: return "Active := False; URL or host change; Active := True";
    case TChange::Destroy: return "destruction";
    case TChange::StopThenDestroy: return "Active := False; destruction";
    case TChange::RestartThenDestroy: return "Active := False; Active := True; destruction";
  }
  return "";
}

const char* WhereName(TWhere aWhere) {
  switch (aWhere) {
    case TWhere::User: return "the user's thread";
    case TWhere::HandlerTwiceInOnePass: return "a data handler, twice in one pass";
    case TWhere::HandlerAndSecondUser: return "a data handler and a second user thread at once";
    case TWhere::TimerTick: return "a heart-beat tick";
  }
  return "";
}

bool Restarts(TChange aChange) {
  return aChange == TChange::Reconnect || aChange == TChange::Connect || aChange == TChange::URLAndActive;
}

// The change without its destruction: what a handler does while a second user thread
// destroys the client (the handler's calls are safe only while the destruction waits
// for it).
TChange WithoutDestruction(TChange aChange) {
  switch (aChange) {
    case TChange::Destroy:
    case TChange::StopThenDestroy: return TChange::ActiveFalse;
    case TChange::RestartThenDestroy: return TChange::Reconnect;
    default: return aChange;
  }
}

void Apply(TSubject& aSubject, TChange aChange) {
  switch (aChange) {
    case TChange::ActiveFalse:
      aSubject.SetActive(false);
      break;
    case TChange::Disconnect:
      aSubject.Disconnect(1000);
      break;
    case TChange::Reconnect:
      aSubject.SetActive(false);
      aSubject.SetActive(true);
      break;
    case TChange::Connect:
      aSubject.SetActive(false);
      aSubject.Connect(1000);
      break;
    case TChange::URLAndActive:
      aSubject.SetActive(false);
      aSubject.Retarget();
      aSubject.SetActive(true);
      break;
    case TChange::Destroy:
      aSubject.Destroy();
      break;
    // In one pass of the caller: the stop's command (it joins the read thread, or
    // stops the timer) may be under way while the same caller destroys the client.
    case TChange::StopThenDestroy:
      aSubject.SetActive(false);
      aSubject.Destroy();
      break;
    case TChange::RestartThenDestroy:
      aSubject.SetActive(false);
      aSubject.SetActive(true);
      aSubject.Destroy();
      break;
  }
}

struct TCell {
  TKind Kind;
  TChange Change;
  TWhere Where;
  TwsNotifyEvent Mode;
};

std::string CellName(const TCell& aCell) {
  return std::string(KindName(aCell.Kind)) + ": " + ChangeName(aCell.Change) + " from " + WhereName(aCell.Where) +
         ", " + ModeName(aCell.Mode);
}

// One cell of the matrix, in steps, so that cells that wait for a timer can run side
// by side: each step does its part, and the driver then waits until every cell of
// the batch has reached the step's state.
//   Begin        the client is activated; its two data items arrive in one pass
//   Triggered    the change was made (by a handler or a tick), or the data is in
//   ChangeByUser the user's thread makes its change
//   Changed      every thread's change has returned
//   Settled      a stop gave its one disconnect, a restart its new link
//   Close        the user ends what is left; Closed: every link has its disconnect
//   Check        counts, then destruction
class TCellRun {
public:
  TCellRun(const TCell& aCell, const std::string& aWebSocketURL, int aTCPPort)
      : Cell(aCell), Name(CellName(aCell)) {
    if (aCell.Kind == TKind::WebSocket)
      FSubject = std::make_unique<TWebSocketSubject>(aCell.Mode, aWebSocketURL);
    else
      FSubject = std::make_unique<TTCPSubject>(aCell.Mode, aTCPPort);
  }
  ~TCellRun() {
    FSecondGo = true;
    if (FSecond.joinable()) FSecond.join();
  }

  void Begin() {
    TSubject& s = *FSubject;
    s.OnConnected = [this](const TSubject::TLink& aLink) {
      std::lock_guard l(FLock);
      ++FConnects;
      ++FLinks[aLink].Connects;
    };
    s.OnDisconnected = [this](const TSubject::TLink& aLink) {
      std::lock_guard l(FLock);
      ++FLinks[aLink].Disconnects;
    };
    s.OnData = [this] { OnData(); };
    if (Cell.Where == TWhere::TimerTick) {
      s.EnableTick();
      s.OnTick = [this] {
        if (!FirstLink() || FTickTaken.exchange(true)) return;
        Apply(*FSubject, Cell.Change);
        FChangeDone = true;
      };
    }
    if (Cell.Where == TWhere::HandlerAndSecondUser) {
      FSecond = std::thread([this] {
        PumpUntil([this] { return FSecondGo.load(); }, 20000);
        // Together with a handler's stop: the user's thread destroys the client, or
        // makes the same change.
        Apply(*FSubject, Cell.Change);
        FSecondDone = true;
      });
    }
    s.SetActive(true);
  }
  bool Triggered() {
    if (Cell.Where == TWhere::User) {
      std::lock_guard l(FLock);
      return FData >= 2;
    }
    // A handler's stop may drop the second item still waiting for the main thread
    // (deferred modes): these cells wait for the change itself.
    return FChangeDone.load();
  }
  void ChangeByUser() {
    if (Cell.Where != TWhere::User) return;
    Apply(*FSubject, Cell.Change);
    FChangeDone = true;
  }
  bool Changed() { return FChangeDone.load() && (!FSecond.joinable() || FSecondDone.load()); }
  bool Settled() {
    if (FSecond.joinable() && FSecondDone.load()) FSecond.join();
    if (FSubject->Destroyed()) return true;
    std::lock_guard l(FLock);
    return Restarts(Cell.Change) ? FConnects >= 2 : Disconnected() == 1;
  }
  void Close() {
    if (!FSubject->Destroyed()) FSubject->Disconnect(2000);
  }
  bool Closed() {
    if (FSubject->Destroyed()) return true;
    std::lock_guard l(FLock);
    for (const auto& [link, events] : FLinks)
      if (events.Connects > 0 && events.Disconnects == 0) return false;
    return true;
  }
  void Check() {
    SCOPED_TRACE(Name);
    const bool destroyedByChange = FSubject->Destroyed();
    FSubject->Destroy();
    DrainMainQueue();
    std::lock_guard l(FLock);
    EXPECT_EQ(FSubject->LateEvents(), 0) << "events after the destruction returned";
    // Counted per link: a link closed during its handshake (a restart that overtakes
    // another's connect) has its disconnect without a connect; no link has two.
    for (const auto& [link, events] : FLinks) {
      EXPECT_LE(events.Connects, 1) << "a link connected twice";
      EXPECT_LE(events.Disconnects, 1) << "a link with two disconnects";
    }
    if (destroyedByChange) {
      // A link ended by its client's destruction is no drop and raises no
      // disconnect; a link closed before it has its one.
      EXPECT_GE(FConnects, 1);
    } else {
      for (const auto& [link, events] : FLinks) {
        if (events.Connects > 0) {
          EXPECT_EQ(events.Disconnects, 1) << "a connected link without its disconnect";
        }
      }
      // Two restarts at once make one new link or two, as they interleave.
      const int most = !Restarts(Cell.Change) ? 1 : Cell.Where == TWhere::HandlerAndSecondUser ? 3 : 2;
      EXPECT_GE(FConnects, Restarts(Cell.Change) ? 2 : 1);
      EXPECT_LE(FConnects, most);
    }
  }

  const TCell Cell;
  const std::string Name;

private:
  int Disconnected() const {
    int count = 0;
    for (const auto& [link, events] : FLinks) count += events.Disconnects;
    return count;
  }
  bool FirstLink() {
    std::lock_guard l(FLock);
    return FConnects == 1;
  }
  void OnData() {
    int seen;
    {
      std::lock_guard l(FLock);
      seen = ++FData;
    }
    const bool byHandler = Cell.Where == TWhere::HandlerTwiceInOnePass || Cell.Where == TWhere::HandlerAndSecondUser;
    if (!byHandler || seen > 2 || !FirstLink()) return;
    TChange change = Cell.Change;
    if (Cell.Where == TWhere::HandlerAndSecondUser) {
      if (seen != 1) return;
      FSecondGo = true;
      // The second thread destroys; the handler stops (or restarts) meanwhile.
      change = WithoutDestruction(change);
    }
    Apply(*FSubject, change);
    FChangeDone = true;
  }

  std::unique_ptr<TSubject> FSubject;
  std::mutex FLock;
  struct TLinkEvents {
    int Connects = 0, Disconnects = 0;
  };
  std::map<TSubject::TLink, TLinkEvents, std::owner_less<TSubject::TLink>> FLinks;
  int FConnects = 0, FData = 0;
  std::atomic<bool> FChangeDone{false}, FTickTaken{false};
  std::thread FSecond;
  std::atomic<bool> FSecondGo{false}, FSecondDone{false};
};

// Runs the cells side by side, step by step; a step that does not reach its state
// within its time names the cells that did not.
void RunBatch(const std::vector<std::unique_ptr<TCellRun>>& aRuns) {
  std::string names;
  for (const auto& r : aRuns) names += r->Name + "; ";
  TDeadlockGuard guard(names, 20);
  auto waitAll = [&](const char* aStep, bool (TCellRun::*aState)()) {
    const bool all = PumpUntil([&] {
      for (const auto& r : aRuns)
        if (!((*r).*aState)()) return false;
      return true;
    });
    if (all) return;
    for (const auto& r : aRuns)
      if (!((*r).*aState)()) ADD_FAILURE() << r->Name << ": " << aStep << " not reached";
  };
  for (const auto& r : aRuns) r->Begin();
  waitAll("triggered", &TCellRun::Triggered);
  for (const auto& r : aRuns) r->ChangeByUser();
  waitAll("every change returned", &TCellRun::Changed);
  waitAll("settled", &TCellRun::Settled);
  for (const auto& r : aRuns) r->Close();
  waitAll("every link's disconnect", &TCellRun::Closed);
  for (const auto& r : aRuns) r->Check();
}

// Each of aChanges from every thread in every mode, for both clients. A fault shows as
// a call that never returns (the guard ends the program, naming the cells), a wrong
// number of connects or disconnects, or an event after destruction.
void RunMatrix(const std::vector<TChange>& aChanges) {
  TThread::SetMainThread();
  TTwoMessagesServer webSocketServer;
  TTwoLinesServer tcpServer;
  const TWhere wheres[] = {TWhere::User, TWhere::HandlerTwiceInOnePass, TWhere::HandlerAndSecondUser,
                           TWhere::TimerTick};
  for (const TKind kind : {TKind::WebSocket, TKind::TCP}) {
    for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
      for (const TWhere where : wheres) {
        std::vector<std::unique_ptr<TCellRun>> batch;
        for (const TChange change : aChanges) {
          batch.push_back(std::make_unique<TCellRun>(TCell{kind, change, where, mode}, webSocketServer.URL(),
                                                     tcpServer.Port()));
          // A tick comes once a second: the timer's cells wait for theirs together.
          if (where != TWhere::TimerTick) {
            RunBatch(batch);
            batch.clear();
          }
        }
        if (!batch.empty()) RunBatch(batch);
      }
    }
  }
}

TEST(ClientLifecycle, StateChangesFromEveryThreadInEveryModeReturnAndGiveOneDisconnectEach) {
  RunMatrix({TChange::ActiveFalse, TChange::Disconnect, TChange::Reconnect, TChange::Connect, TChange::URLAndActive,
             TChange::Destroy});
}

// The same table's rows in which one caller's pass stops (or restarts) and then
// destroys the client: the stop's command may be under way, waiting for that very
// caller, when the destruction closes the executor.
TEST(ClientLifecycle, AStopAndADestructionInOnePassOfTheSameCallerReturnFromEveryThreadInEveryMode) {
  RunMatrix({TChange::StopThenDestroy, TChange::RestartThenDestroy});
}

// ---- A handler that destroys its own client ----

// Answers the upgrade (or takes the TCP link) and ends the link itself at once: a
// close frame, then the end of the stream once the client answered (or gave up).
class TClosingServer {
public:
  explicit TClosingServer(TKind aKind)
      : FServer([aKind](THostileServer::TPeer& aPeer) {
          if (aKind == TKind::TCP) {
            aPeer.Write("one\n");
            ::shutdown(aPeer.Handle(), SHUT_WR);
            aPeer.ReadBytes(1, 5000);
            return;
          }
          const std::string head = aPeer.ReadHead();
          const size_t at = head.find("Sec-WebSocket-Key: ");
          if (at == std::string::npos) return;
          const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
          if (!aPeer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n" +
                           ServerFrame(0x8, std::string("\x03\xe8", 2))))
            return;
          aPeer.ReadBytes(8, 5000);  // the client's masked close answer
          ::shutdown(aPeer.Handle(), SHUT_WR);
        }) {}
  int Port() const { return FServer.Port(); }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(FServer.Port()) + "/"; }

private:
  THostileServer FServer;
};

enum class TSelfDestroy { OnDisconnectAfterUsersStop, OnDisconnectAfterPeersClose, OnConnect, OnRefusedConnect };

const char* SelfDestroyName(TSelfDestroy aWhen) {
  switch (aWhen) {
    case TSelfDestroy::OnDisconnectAfterUsersStop: return "OnDisconnect after the user's Active := False";
    case TSelfDestroy::OnDisconnectAfterPeersClose: return "OnDisconnect after the peer's close";
    case TSelfDestroy::OnConnect: return "OnConnect";
    case TSelfDestroy::OnRefusedConnect: return "OnException of a refused connect";
  }
  return "";
}

// A port of this host where nobody listens: a connect to it is refused at once.
int RefusingPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// A handler that destroys its own client, in every mode: in neNoSync it runs on the
// thread that carries out the client's state changes (the stop or connect under way),
// in neSynchronous on the main thread while that thread waits for it. The destruction
// and the call that raised the handler return, the link has its one disconnect (none
// when the client was destroyed on its connect: a destruction is no drop), and
// nothing of the freed client is used (the sanitizers).
TEST(ClientLifecycle, AHandlerThatDestroysItsOwnClientReturnsInEveryMode) {
  TThread::SetMainThread();
  TTwoMessagesServer webSocketServer;
  TTwoLinesServer tcpServer;
  TClosingServer closingWebSocket(TKind::WebSocket), closingTCP(TKind::TCP);
  for (const TKind kind : {TKind::WebSocket, TKind::TCP}) {
    for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
      for (const TSelfDestroy when : {TSelfDestroy::OnDisconnectAfterUsersStop, TSelfDestroy::OnDisconnectAfterPeersClose,
                                      TSelfDestroy::OnConnect, TSelfDestroy::OnRefusedConnect}) {
        const std::string name = std::string(KindName(kind)) + ": the client destroyed by its " +
                                 SelfDestroyName(when) + ", " + ModeName(mode);
        SCOPED_TRACE(name);
        TDeadlockGuard guard(name, 20);
        const bool closing = when == TSelfDestroy::OnDisconnectAfterPeersClose;
        const bool refused = when == TSelfDestroy::OnRefusedConnect;
        std::unique_ptr<TSubject> subject;
        if (kind == TKind::WebSocket)
          subject = std::make_unique<TWebSocketSubject>(mode, closing ? closingWebSocket.URL() : webSocketServer.URL());
        else
          subject = std::make_unique<TTCPSubject>(mode, closing ? closingTCP.Port() : tcpServer.Port());
        if (refused) subject->RetargetTo(RefusingPort());
        TSubject* self = subject.get();
        std::atomic<int> failures{0};
        if (refused) {
          subject->WatchFailures();
          subject->OnFailure = [&, self] {
            ++failures;
            self->Destroy();
          };
        }
        std::atomic<int> connects{0}, disconnects{0};
        subject->OnConnected = [&, self](const TSubject::TLink&) {
          ++connects;
          if (when == TSelfDestroy::OnConnect) self->Destroy();
        };
        subject->OnDisconnected = [&, self](const TSubject::TLink&) {
          ++disconnects;
          if (when != TSelfDestroy::OnConnect && !refused) self->Destroy();
        };
        subject->SetActive(true);
        if (when == TSelfDestroy::OnDisconnectAfterUsersStop) {
          ASSERT_TRUE(PumpUntil([&] { return connects.load() == 1; })) << "no connect";
          subject->SetActive(false);
        }
        EXPECT_TRUE(PumpUntil([&] { return self->Destroyed(); })) << "the handler did not destroy the client";
        DrainMainQueue();
        EXPECT_EQ(self->LateEvents(), 0) << "events after the destruction returned";
        subject.reset();
        if (refused) {
          EXPECT_EQ(connects.load(), 0);
          EXPECT_GE(failures.load(), 1);
          EXPECT_LE(disconnects.load(), 1);
        } else {
          EXPECT_EQ(connects.load(), 1);
          EXPECT_EQ(disconnects.load(), when == TSelfDestroy::OnConnect ? 0 : 1);
        }
      }
    }
  }
}

// ---- A connect nobody answers ----

// A connect with a long time-out to an address that drops connection attempts ends at
// once when the client is closed from another thread, or destroyed while the connect
// runs as a command nobody waits for (a watchdog's reconnect, a handler's restart).
// The connect's own time-out is a minute: the bound of 10 s shows it was cut short.
TEST(ClientLifecycle, AConnectToAnAddressThatDropsAttemptsEndsAtOnceOnCloseOrDestruction) {
  TThread::SetMainThread();
  TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  const std::string url = "ws://127.0.0.1:" + std::to_string(silent.Port) + "/";
  const auto bound = std::chrono::seconds(10);
  {
    SCOPED_TRACE("WebSocket: Active := False from another thread while Active := True connects");
    TDeadlockGuard guard("a close during a connect", 60);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().HandshakeTimeoutMs = 60000;
    client->SetURL(url);
    auto open = std::async(std::launch::async, [&] { client->SetActive(true); });
    // The open is under way once the user's call is waiting for its command.
    ASSERT_EQ(open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto start = TClock::now();
    client->SetActive(false);
    EXPECT_EQ(open.wait_for(bound), std::future_status::ready);
    open.get();
    EXPECT_LT(TClock::now() - start, bound);
    EXPECT_FALSE(client->GetActive());
  }
  {
    SCOPED_TRACE("WebSocket: destroyed while a watchdog's reconnect connects");
    TDeadlockGuard guard("destruction during a reconnect", 60);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().HandshakeTimeoutMs = 60000;
    client->SetURL(url);
    // The watchdog's way in: an activation handed to the executor, nobody waiting.
    const int before = WaitingConnectsTo(silent.Port, true);
    client->Start();
    ASSERT_TRUE(PumpUntil([&] { return WaitingConnectsTo(silent.Port, true) > before; }));
    const auto start = TClock::now();
    client.reset();
    EXPECT_LT(TClock::now() - start, bound);
  }
  {
    SCOPED_TRACE("TCP: destroyed while the restart its handler asked for connects");
    TDeadlockGuard guard("destruction during a handler's restart", 60);
    TTwoLinesServer server;
    std::atomic<bool> restarted{false};
    const int before = WaitingConnectsTo(silent.Port, true);
    auto client = TComponent::Create<TvrxTCPCLient>();
    client->Host = "127.0.0.1";
    client->Port = server.Port();
    client->ConnectTimeout = 60000;
    // The handler reaches the client through its own pointer: the test's owning pointer
    // is reset below while nothing but the kernel (a SYN seen) orders it after the handler.
    TvrxTCPCLient* self = client.get();
    client->OnBinary = [&restarted, self, &silent](const TvrxTCPConnectionPtr&, const TvrxBytesStream&) {
      if (restarted.exchange(true)) return;
      self->SetActive(false);
      self->Port = silent.Port;
      self->SetActive(true);
    };
    client->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return restarted.load(); }));
    ASSERT_TRUE(PumpUntil([&] { return WaitingConnectsTo(silent.Port, true) > before; }));
    const auto start = TClock::now();
    client.reset();
    EXPECT_LT(TClock::now() - start, bound);
  }
}

// ---- A program that ends at each step ----

enum class TStep { Connecting, HandlerRunning, Stopping, Reconnecting };

const char* StepName(TStep aStep) {
  switch (aStep) {
    case TStep::Connecting: return "connecting to an address that drops attempts";
    case TStep::HandlerRunning: return "connected with a handler running or its data queued";
    case TStep::Stopping: return "stopping at its handler's word";
    case TStep::Reconnecting: return "reconnecting at its handler's word";
  }
  return "";
}

// The child's part of the next test: a client that lives until the program ends
// (a static), and main returns (exit) while it is at the step the parent names:
// "<kind> <mode> <step> <live port> <silent port>".
TEST(ClientLifecycleChild, EndsTheProgramAtAStep) {
  const char* spec = std::getenv("VRX_LIFECYCLE_CHILD");
  if (spec == nullptr) GTEST_SKIP() << "run by ClientLifecycle.AProgramEndsAtEachStep...";
  int kind = 0, mode = 0, step = 0, live = 0, silent = 0;
  if (std::sscanf(spec, "%d %d %d %d %d", &kind, &mode, &step, &live, &silent) != 5) std::_Exit(2);
  // The main thread's queue first, so that it outlives the client at exit.
  TThread::SetMainThread();
  TThread::CheckSynchronize(0);
  const TStep at = TStep(step);
  const TwsNotifyEvent notify = TwsNotifyEvent(mode);
  static std::unique_ptr<TSubject> subject;
  if (TKind(kind) == TKind::WebSocket)
    subject = std::make_unique<TWebSocketSubject>(notify, "ws://127.0.0.1:" + std::to_string(live) + "/");
  else
    subject = std::make_unique<TTCPSubject>(notify, live);
  subject->LongConnect();
  static std::atomic<bool> reached{false};
  static std::atomic<bool> handlerGo{false};
  subject->OnData = [at, silent] {
    if (handlerGo.exchange(true)) return;
    switch (at) {
      case TStep::Connecting:
        // Handed over from the handler; nobody waits for it.
        subject->SetActive(false);
        subject->RetargetTo(silent);
        subject->Start();
        break;
      case TStep::HandlerRunning:
        reached = true;
        // Still running while main returns: the end waits for it (bounded).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return;
      case TStep::Stopping:
        subject->SetActive(false);
        break;
      case TStep::Reconnecting:
        subject->SetActive(false);
        subject->Start();
        break;
    }
    reached = true;
  };
  const int before = WaitingConnectsTo(silent, true);
  subject->SetActive(true);
  // In the deferred modes the handler runs here, on the main thread; for a handler
  // that would run, main ends with the data still queued.
  const bool pump = !(at == TStep::HandlerRunning && notify != neNoSync);
  if (pump && !PumpUntil([] { return reached.load(); })) std::_Exit(2);
  // Otherwise the data has come once the read thread queued it: a short while.
  if (!pump) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (at == TStep::Connecting && !PumpUntil([&] { return WaitingConnectsTo(silent, true) > before; })) std::_Exit(2);
  std::exit(0);
}

// A program ends while its client is at each step, in each mode: status 0, no
// sanitizer report, and soon (the connect nobody answers has a minute).
TEST(ClientLifecycle, AProgramEndsAtEachStepOfItsClientInEveryMode) {
  TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  TTwoMessagesServer webSocketServer;
  TTwoLinesServer tcpServer;
  TChildProcesses children;
  // All at once: each child's start-up under the sanitizers is the slow part.
  for (const TKind kind : {TKind::WebSocket, TKind::TCP}) {
    for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
      for (const TStep step : {TStep::Connecting, TStep::HandlerRunning, TStep::Stopping, TStep::Reconnecting}) {
        // The TCP client has no activation that nobody waits for: from a handler on
        // the main thread in neAsynchronous it would wait out the connect.
        if (kind == TKind::TCP && mode == neAsynchronous && step == TStep::Connecting) continue;
        const int live = kind == TKind::WebSocket ? webSocketServer.Port() : tcpServer.Port();
        const std::string spec = std::to_string(int(kind)) + " " + std::to_string(int(mode)) + " " +
                                 std::to_string(int(step)) + " " + std::to_string(live) + " " +
                                 std::to_string(silent.Port);
        children.Start(std::string(KindName(kind)) + ", " + ModeName(mode) + ": " + StepName(step), "VRX_LIFECYCLE_CHILD",
                       spec, "ClientLifecycleChild.*");
      }
    }
  }
  children.ExpectEachEndsCleanly(std::chrono::seconds(50));
}

// ---- The watchdog after a user's close ----

// Stands for a part that starts the watchdog after the user's close has been carried
// out (an API that passes the link's disconnect on late).
class TLateWatchDogClient : public TvrxWebSocketClient {
public:
  using TvrxWebSocketClient::TvrxWebSocketClient;
  void StartWatchDogNow() { DoStartWatchDog(); }
};

TEST(ClientLifecycle, AWatchDogStartedAfterAUsersCloseReconnectsNothingUntilTheNextOpen) {
  TTwoMessagesServer server;
  auto client = TComponent::Create<TLateWatchDogClient>();
  std::atomic<int> connects{0};
  client->OnConnect = [&](const TvrxWSConnectionPtr&) { ++connects; };
  client->WatchDog().Enabled = true;
  client->WatchDog().Interval = 1;
  client->SetURL(server.URL());
  client->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return connects.load() == 1; }));
  client->SetActive(false);
  EXPECT_FALSE(client->WatchDogArmed());
  client->StartWatchDogNow();
  // Three ticks would each have reconnected.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  EXPECT_EQ(connects.load(), 1);
  EXPECT_FALSE(client->GetActive());
  // The user's next open arms it again.
  client->SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return connects.load() == 2; }));
  EXPECT_TRUE(client->WatchDogArmed());
  client->Disconnect(2000);
}

}  // namespace
}  // namespace client_lifecycle_test
}  // namespace vrx::test
