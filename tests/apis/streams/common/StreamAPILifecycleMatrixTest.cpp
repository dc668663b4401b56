// The protocol clients' state changes from every thread that may make them, in each
// delivery mode, against each service's stand-in: a stop (Active := False), a restart
// (False, then True) and the API's destruction, from the user's thread, from one of
// the API's own event handlers and from a heart-beat tick of its client. Every call
// returns, a stop gives one disconnect and no new link, a restart one new link, and a
// destroyed API raises nothing once its destruction has returned. And an API
// destroyed from the handler of a disconnect that its own ending thread carries out
// (a hub gone silent) returns in every mode.
#include "../../../common/ChildProcesses.h"
#include "../../../common/DeadlockGuard.h"
#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../pusher/PusherTestSupport.h"
#include "../socketio/SocketIOServers.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "apis/streams/vrxWebSocket_APIs.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vrx::test {
namespace stream_api_lifecycle_matrix_test {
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

void DrainMainQueue() {
  while (TThread::CheckSynchronize(0)) {
  }
}

const char* ModeName(TwsNotifyEvent aMode) {
  return aMode == neNoSync ? "neNoSync" : aMode == neAsynchronous ? "neAsynchronous" : "neSynchronous";
}

// What a case knows of its API: the client's events reach it through these hooks.
struct THooks {
  std::function<void()> Session;  // the API's own "session begun" event
};

// One service: its stand-in, and how an API is attached to a client and aimed at it.
// Attach returns the API (owned by the test, not by the client) and wires
// aHooks.Session to the API's own event that says the service's session began.
enum class TChange { Stop, Restart, DestroyAPI };
enum class TWhere { User, OwnEvent, TimerTick };

struct TService {
  const char* Name;
  const char* Id;                        // the service in the test's name (for --gtest_filter)
  std::function<std::string()> Missing;  // why the stand-in cannot run; empty: it can
  std::function<void()> Start;
  std::function<void()> Stop;
  std::function<TComponentPtr<TvrxWSAPI_client>(TvrxWebSocketClient&, THooks&)> Attach;
  // A cell left out for a known fault: the fault, said in the skip message; empty: it runs.
  std::function<std::string(TChange, TWhere, TwsNotifyEvent)> KnownFault = {};
};

std::unique_ptr<TWSFixture> gFixture;
std::unique_ptr<TSocketIOServer> gSocketIO;

TWSFixture& Fixture() { return *gFixture; }

template <class TAPI>
TComponentPtr<TAPI> NewAPI(TvrxWebSocketClient& aClient, const std::string& aCAFile) {
  aClient.TLSOptions().RootCertFile = aCAFile;
  return TComponent::Create<TAPI>();
}

template <class TAPI>
TComponentPtr<TvrxWSAPI_client> Erase(TComponentPtr<TAPI> aAPI) {
  return TComponentPtr<TvrxWSAPI_client>(aAPI.release());
}

std::vector<TService> Services() {
  auto fixture = [](const char* aScript, std::string aArgs) {
    return [aScript, aArgs] { gFixture = std::make_unique<TWSFixture>(true, aScript, aArgs); };
  };
  auto stopFixture = [] { gFixture.reset(); };
  auto none = [] { return std::string(); };
  return {
      {"SignalR Core", "SignalRCore", none,
       fixture("interop/services/signalrcore_fixture.py", "--user vrx-hub-user --password vrx-hub-password"),
       stopFixture,
       [](TvrxWebSocketClient& c, THooks& h) {
         auto api = NewAPI<TvrxWSAPI_SignalRCore>(c, Fixture().CAFile());
         api->SignalRCore().Hub = "chat";
         TvrxWSSignalRCore_Authentication& auth = api->SignalRCore().Authentication;
         auth.Enabled = true;
         auth.Username = "vrx-hub-user";
         auth.Password = "vrx-hub-password";
         api->OnSignalRCoreConnect = [&h](TComponent*, const TSignalRCore_Connect&) {
           if (h.Session) h.Session();
         };
         api->SetClient(&c);
         c.SetURL(Fixture().URL("/"));
         return Erase(std::move(api));
       }},
      {"classic SignalR", "ClassicSignalR", none, fixture("interop/services/signalr_fixture.py", ""), stopFixture,
       [](TvrxWebSocketClient& c, THooks& h) {
         auto api = NewAPI<TvrxWSAPI_SignalR>(c, Fixture().CAFile());
         api->SignalR().Hubs = {"chat"};
         api->OnSignalRConnect = [&h](TComponent*, const std::string&, const std::string&) {
           if (h.Session) h.Session();
         };
         api->SetClient(&c);
         c.SetURL(Fixture().URL("/"));
         return Erase(std::move(api));
       }},
      {"Socket.IO", "SocketIO", [] { return ServerMissing(sioPython); },
       [] { gSocketIO = std::make_unique<TSocketIOServer>(sioPython, true); }, [] { gSocketIO.reset(); },
       [](TvrxWebSocketClient& c, THooks& h) {
         auto api = NewAPI<TvrxWSAPI_SocketIO>(c, gSocketIO->CAFile());
         api->SocketIO().API = ioAPI4;
         api->SocketIO().Polling = false;
         // Generation 4 leaves the pings to the server: its open packet turned the
         // client's heart-beat off. A tick cell turns it back on once the session began,
         // so that the client's timer thread gets its tick (the API's keep-alive).
         api->OnAfterConnect = [&h, &c, self = api.get()](TComponent*) {
           if (c.OnBeforeHeartBeat && !c.HeartBeat().Enabled) vrxAPIPushHeartBeat(*self, 1, 0);
           if (h.Session) h.Session();
         };
         api->SetClient(&c);
         c.SetURL(gSocketIO->ClientURL());
         return Erase(std::move(api));
       }},
      // The service's activity time-out becomes the client's heart-beat interval: one
      // second, so that the tick cells get their tick.
      {"Pusher", "Pusher", none,
       [start = fixture("interop/services/pusher_fixture.py", "")] {
         start();
         Fixture().Command(R"({"cmd": "greeting", "activity_timeout": 1})");
       },
       stopFixture,
       [](TvrxWebSocketClient& c, THooks& h) {
         auto api = NewAPI<TFixturePusher<TvrxWS_API_Pusher>>(c, Fixture().CAFile());
         api->Pusher().Key = kPusherKey;
         api->Pusher().AppId = kPusherAppId;
         api->CAFile = Fixture().CAFile();
         api->OnPusherConnect = [&h](TComponent*, const std::string&, int32_t) {
           if (h.Session) h.Session();
         };
         api->SetClient(&c);
         c.SetURL(Fixture().URL(c.Options().GetParameters()));
         return Erase(std::move(api));
       }},
      {"Kraken spot", "KrakenSpot", none, fixture("interop/services/kraken_ws_fixture.py", ""), stopFixture,
       [](TvrxWebSocketClient& c, THooks& h) {
         auto api = NewAPI<TvrxWSAPI_Kraken>(c, Fixture().CAFile());
         api->OnConnect = [&h](const TvrxWSConnectionPtr&) {
           if (h.Session) h.Session();
         };
         api->SetClient(&c);
         c.SetURL(Fixture().URL("/"));
         return Erase(std::move(api));
       }},
  };
}

const char* ChangeName(TChange aChange) {
  switch (aChange) {
    case TChange::Stop: return "SetActiveValue(false)";
    case TChange::Restart: return "SetActiveValue(false); SetActiveValue(true)";
    case TChange::DestroyAPI: return "the API's destruction";
  }
  return "";
}

const char* WhereName(TWhere aWhere) {
  switch (aWhere) {
    case TWhere::User: return "the user's thread";
    case TWhere::OwnEvent: return "the API's session event";
    case TWhere::TimerTick: return "a heart-beat tick of its client";
  }
  return "";
}

// One cell, in steps so that the cells that wait for a tick run side by side.
class TCellRun {
public:
  TCellRun(const TService& aService, TChange aChange, TWhere aWhere, TwsNotifyEvent aMode)
      : Change(aChange), Where(aWhere),
        Name(std::string(aService.Name) + ": " + ChangeName(aChange) + " from " + WhereName(aWhere) + ", " +
             ModeName(aMode)),
        FClient(TComponent::Create<TvrxWebSocketClient>()) {
    FClient->SetNotifyEvents(aMode);
    FAPI = aService.Attach(*FClient, FHooks);
    FAPI->SetNotifyEvents(aMode);
    // A filter-style API (RawMessages) raises no connects or disconnects of its own:
    // the links are its client's events, which go on after the API is destroyed.
    FLinksOfClient = FAPI->RawMessages;
    TvrxWSComponent_Base& links = FLinksOfClient ? static_cast<TvrxWSComponent_Base&>(*FClient) : *FAPI;
    links.OnConnect = [this, inner = links.OnConnect](const TvrxWSConnectionPtr& c) {
      if (!FLinksOfClient && Late()) return;
      {
        std::lock_guard l(FLock);
        ++FConnects;
      }
      if (inner) inner(c);
    };
    links.OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) {
      if (!FLinksOfClient && Late()) return;
      std::lock_guard l(FLock);
      ++FDisconnects;
    };
    FHooks.Session = [this] {
      if (Late()) return;
      ++FSessions;
      if (Where == TWhere::OwnEvent && FSessions.load() == 1) MakeChange();
    };
    if (Where == TWhere::TimerTick) {
      FClient->HeartBeat().Interval = 1;
      FClient->HeartBeat().Enabled = true;
      FClient->OnBeforeHeartBeat = [this](TComponent*, const TvrxWSConnectionPtr&, bool&) {
        if (FSessions.load() == 0 || FTickTaken.exchange(true)) return;
        MakeChange();
      };
    }
  }
  ~TCellRun() {
    FClient->Disconnect(2000);
    FClient.reset();
    FAPI.reset();
  }

  void Begin() { FClient->SetActiveValue(true); }
  bool Triggered() { return Where == TWhere::User ? FSessions.load() >= 1 : FDone.load(); }
  void ChangeByUser() {
    if (Where == TWhere::User) MakeChange();
  }
  bool Settled() {
    if (!FDone.load()) return false;
    if (Change == TChange::DestroyAPI) return true;
    std::lock_guard l(FLock);
    return Change == TChange::Restart ? FConnects >= 2 && FSessionsAtRestart < FSessions.load()
                                      : FDisconnects >= 1;
  }
  void Check() {
    SCOPED_TRACE(Name);
    if (Change == TChange::DestroyAPI) {
      // The client goes on without it; its link ends with the case.
      FClient->Disconnect(2000);
      DrainMainQueue();
      EXPECT_EQ(FLateEvents.load(), 0) << "events of the API after its destruction returned";
      return;
    }
    FClient->Disconnect(2000);
    PumpUntil([&] {
      std::lock_guard l(FLock);
      return FDisconnects >= FConnects;
    });
    std::lock_guard l(FLock);
    EXPECT_EQ(FConnects, Change == TChange::Restart ? 2 : 1);
    EXPECT_EQ(FDisconnects, FConnects) << "each link gets exactly one disconnect";
  }

  const TChange Change;
  const TWhere Where;
  const std::string Name;

private:
  bool Late() {
    if (!FAPIDestroyed.load()) return false;
    ++FLateEvents;
    return true;
  }
  void MakeChange() {
    switch (Change) {
      case TChange::Stop:
        FClient->SetActiveValue(false);
        break;
      case TChange::Restart:
        FSessionsAtRestart = FSessions.load();
        FClient->SetActiveValue(false);
        FClient->SetActiveValue(true);
        break;
      case TChange::DestroyAPI:
        FAPI.reset();
        FAPIDestroyed = true;
        break;
    }
    FDone = true;
  }

  THooks FHooks;
  TComponentPtr<TvrxWebSocketClient> FClient;
  TComponentPtr<TvrxWSAPI_client> FAPI;
  std::mutex FLock;
  int FConnects = 0, FDisconnects = 0;
  std::atomic<int> FSessions{0}, FSessionsAtRestart{0}, FLateEvents{0};
  std::atomic<bool> FDone{false}, FTickTaken{false}, FAPIDestroyed{false};
  bool FLinksOfClient = false;
};

void RunBatch(const std::vector<std::unique_ptr<TCellRun>>& aRuns) {
  std::string names;
  for (const auto& r : aRuns) names += r->Name + "; ";
  TDeadlockGuard guard(names, 90);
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
  waitAll("settled", &TCellRun::Settled);
  for (const auto& r : aRuns) r->Check();
}

// One test per service and mode, so that a run can pick its services and modes with
// --gtest_filter (e.g. '*/SignalRCore_*').
struct TCellsOf {
  size_t Service;
  TwsNotifyEvent Mode;
};

std::vector<TCellsOf> AllCellSets() {
  std::vector<TCellsOf> sets;
  for (size_t s = 0; s < Services().size(); ++s)
    for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) sets.push_back({s, mode});
  return sets;
}

std::string CellSetName(const testing::TestParamInfo<TCellsOf>& aInfo) {
  return std::string(Services()[aInfo.param.Service].Id) + "_" + ModeName(aInfo.param.Mode);
}

void PrintTo(const TCellsOf& aCells, std::ostream* aOut) {
  *aOut << Services()[aCells.Service].Name << ", " << ModeName(aCells.Mode);
}

class StreamAPILifecycleMatrix : public testing::TestWithParam<TCellsOf> {};

TEST_P(StreamAPILifecycleMatrix, StopsRestartsAndDestructionFromEveryThreadReturnAndCountRight) {
  TThread::SetMainThread();
  const std::vector<TService> services = Services();
  const TService& service = services[GetParam().Service];
  const TwsNotifyEvent mode = GetParam().Mode;
  if (const std::string missing = service.Missing(); !missing.empty())
    FAIL() << service.Name << ": its stand-in cannot run: " << missing;
  service.Start();
  std::vector<std::string> skipped;
  std::vector<std::unique_ptr<TCellRun>> ticks;
  for (const TWhere where : {TWhere::User, TWhere::OwnEvent, TWhere::TimerTick}) {
    for (const TChange change : {TChange::Stop, TChange::Restart, TChange::DestroyAPI}) {
      if (service.KnownFault) {
        if (const std::string fault = service.KnownFault(change, where, mode); !fault.empty()) {
          skipped.push_back(std::string(ChangeName(change)) + " from " + WhereName(where) + ": " + fault);
          continue;
        }
      }
      // A tick comes once a second: the timer's cells wait together.
      if (where == TWhere::TimerTick) {
        ticks.push_back(std::make_unique<TCellRun>(service, change, where, mode));
        continue;
      }
      std::vector<std::unique_ptr<TCellRun>> one;
      one.push_back(std::make_unique<TCellRun>(service, change, where, mode));
      RunBatch(one);
      one.clear();
      DrainMainQueue();
    }
  }
  if (!ticks.empty()) RunBatch(ticks);
  ticks.clear();
  DrainMainQueue();
  service.Stop();
  if (!skipped.empty()) {
    std::string all;
    for (const std::string& s : skipped) all += "\n  " + s;
    GTEST_SKIP() << service.Name << ", " << ModeName(mode) << ": cells left out for known faults:" << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Services, StreamAPILifecycleMatrix, testing::ValuesIn(AllCellSets()), CellSetName);

// A hub that goes silent: the API's supervision ends the link on a thread of its own,
// whose disconnect runs the API's OnDisconnect (there, or on the main thread that
// thread then waits for). A handler that destroys the API there must not wait for the
// very thread that waits for it.
// In neSynchronous the ending thread waits for the main thread's handler, so the
// destruction there must leave that thread to the joiner rather than join it.
TEST(StreamAPILifecycleEndingThread, AnAPIDestroyedFromTheDisconnectOfItsOwnEndingThreadReturnsInEveryMode) {
  TThread::SetMainThread();
  TWSFixture fixture(true, "interop/services/signalrcore_fixture.py",
                     "--user vrx-hub-user --password vrx-hub-password");
  for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(ModeName(mode));
    TDeadlockGuard guard(std::string("an API destroyed from its ending thread's disconnect, ") + ModeName(mode), 60);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetNotifyEvents(mode);
    client->TLSOptions().RootCertFile = fixture.CAFile();
    TComponentPtr<TvrxWSAPI_SignalRCore> api = TComponent::Create<TvrxWSAPI_SignalRCore>();
    api->SignalRCore().Hub = "chat";
    api->SignalRCore().Authentication.Enabled = true;
    api->SignalRCore().Authentication.Username = "vrx-hub-user";
    api->SignalRCore().Authentication.Password = "vrx-hub-password";
    // The stand-in pings every 15 s: silent for longer than this.
    api->SignalRCore().ServerTimeoutMs = 300;
    std::atomic<bool> session{false}, destroyed{false};
    api->OnSignalRCoreConnect = [&](TComponent*, const TSignalRCore_Connect&) { session = true; };
    api->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) {
      // The handler's own captures go with the API: what it needs is taken first.
      std::atomic<bool>& done = destroyed;
      TComponentPtr<TvrxWSAPI_SignalRCore>& owner = api;
      if (done.load()) return;
      owner.reset();
      done = true;
    };
    api->SetClient(client.get());
    client->SetURL(fixture.URL("/"));
    client->SetActiveValue(true);
    EXPECT_TRUE(PumpUntil([&] { return session.load(); })) << "the hub's session never began";
    EXPECT_TRUE(PumpUntil([&] { return destroyed.load(); })) << "the silent hub's link was not ended";
    client->Disconnect(2000);
    client.reset();
    DrainMainQueue();
  }
}

// ---- A program that ends while its API is live ----

enum class TExitStep { SessionLive, StoppedByHandler, RestartedByHandler };

const char* ExitStepName(TExitStep aStep) {
  switch (aStep) {
    case TExitStep::SessionLive: return "its session live, events still under way";
    case TExitStep::StoppedByHandler: return "stopped by its session event";
    case TExitStep::RestartedByHandler: return "restarted by its session event";
  }
  return "";
}

// The child's part of the next test: a client and its API that live until the program
// ends (statics), and main returns (exit) once the API's session began and its handler
// made the step the parent names: "<service> <mode> <step> <url> <CA file>", service 0
// for SignalR Core, 1 for classic SignalR.
TEST(StreamAPILifecycleExitChild, EndsTheProgramWithItsAPILive) {
  const char* spec = std::getenv("VRX_API_EXIT_CHILD");
  if (spec == nullptr) GTEST_SKIP() << "run by StreamAPILifecycleExit.AProgramEnds...";
  int service = 0, mode = 0, step = 0;
  char url[1024] = {0}, caFile[1024] = {0};
  if (std::sscanf(spec, "%d %d %d %1023s %1023s", &service, &mode, &step, url, caFile) != 5) std::_Exit(2);
  // The main thread's queue first, so that it outlives the client at exit.
  TThread::SetMainThread();
  TThread::CheckSynchronize(0);
  static TComponentPtr<TvrxWebSocketClient> client = TComponent::Create<TvrxWebSocketClient>();
  client->SetNotifyEvents(TwsNotifyEvent(mode));
  client->TLSOptions().RootCertFile = caFile;
  static std::atomic<bool> reached{false};
  static const TExitStep at = TExitStep(step);
  static auto session = [] {
    if (reached.load()) return;
    if (at == TExitStep::StoppedByHandler) client->SetActiveValue(false);
    if (at == TExitStep::RestartedByHandler) {
      client->SetActiveValue(false);
      client->SetActiveValue(true);
    }
    reached = true;
  };
  static TComponentPtr<TvrxWSAPI_client> api;
  if (service == 0) {
    auto core = TComponent::Create<TvrxWSAPI_SignalRCore>();
    core->SignalRCore().Hub = "chat";
    core->SignalRCore().Authentication.Enabled = true;
    core->SignalRCore().Authentication.Username = "vrx-hub-user";
    core->SignalRCore().Authentication.Password = "vrx-hub-password";
    core->OnSignalRCoreConnect = [](TComponent*, const TSignalRCore_Connect&) { session(); };
    api = Erase(std::move(core));
  } else {
    auto classic = TComponent::Create<TvrxWSAPI_SignalR>();
    classic->SignalR().Hubs = {"chat"};
    classic->OnSignalRConnect = [](TComponent*, const std::string&, const std::string&) { session(); };
    api = Erase(std::move(classic));
  }
  // Counted only so that the deferred modes have events queued when main returns.
  api->OnConnect = [](const TvrxWSConnectionPtr&) {};
  api->OnDisconnect = [](const TvrxWSConnectionPtr&, int32_t) {};
  api->SetNotifyEvents(TwsNotifyEvent(mode));
  api->SetClient(client.get());
  client->SetURL(url);
  client->SetActiveValue(true);
  if (!PumpUntil([] { return reached.load(); }, 20000)) std::_Exit(3);
  std::exit(0);
}

// A program returns from main while its API is live, in each mode, for two services
// that share the path (the API base and the client): status 0, no sanitizer report,
// and soon.
TEST(StreamAPILifecycleExit, AProgramEndsWithItsAPILiveInEveryMode) {
  TWSFixture core(true, "interop/services/signalrcore_fixture.py", "--user vrx-hub-user --password vrx-hub-password");
  TWSFixture classic(true, "interop/services/signalr_fixture.py", "");
  TChildProcesses children;
  // All at once: each child's start-up under the sanitizers is the slow part.
  for (int service = 0; service < 2; ++service) {
    const TWSFixture& fixture = service == 0 ? core : classic;
    for (const TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
      for (const TExitStep step :
           {TExitStep::SessionLive, TExitStep::StoppedByHandler, TExitStep::RestartedByHandler}) {
        const std::string spec = std::to_string(service) + " " + std::to_string(int(mode)) + " " +
                                 std::to_string(int(step)) + " " + fixture.URL("/") + " " + fixture.CAFile();
        children.Start(std::string(service == 0 ? "SignalR Core" : "classic SignalR") + ", " + ModeName(mode) +
                     ": " + ExitStepName(step), "VRX_API_EXIT_CHILD", spec, "StreamAPILifecycleExitChild.*");
      }
    }
  }
  children.ExpectEachEndsCleanly(std::chrono::seconds(60));
}

}  // namespace
}  // namespace stream_api_lifecycle_matrix_test
}  // namespace vrx::test
