// The HTTP steps an API takes on its way to a connection (a negotiation, a handshake,
// a start request), each against a loopback server that answers everything else and
// trickles the answer of that step: its head, then a byte every 200 ms, an answer
// that meets every per-read time-out and never ends. The step must end at the
// client's handshake time-out, and a deactivation or a destruction must end it at
// once, whichever thread (the activating one, a start thread, the read thread) is
// inside it. A service that is asked over https only (a gateway look-up, a token, a
// listen key) meets the same trickle over TLS, from a server that the kit's test CA
// vouches for.
#include "StreamLoopbackPeer.h"

#include "../../../common/PeerProcess.h"
#include "../../../common/ScriptedHTTPServer.h"
#include "../../../common/ServiceFixtures.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vrx::test {
namespace stream_api_activation_steps_test {
namespace {

// What the client and its API reported.
struct TReports {
  std::mutex Lock;
  std::vector<std::string> Lines;
  void Add(const std::string& aLine) {
    std::lock_guard lock(Lock);
    Lines.push_back(aLine);
  }
  bool Has(const std::string& aLine) {
    std::lock_guard lock(Lock);
    return std::find(Lines.begin(), Lines.end(), aLine) != Lines.end();
  }
  bool Empty() {
    std::lock_guard lock(Lock);
    return Lines.empty();
  }
  std::string All() {
    std::lock_guard lock(Lock);
    return ::testing::PrintToString(Lines);
  }
};

struct TStepCase {
  const char* Name;
  // A text in the request line of the request whose answer trickles.
  const char* Stalled;
  // The step's name in "The <step> did not end in time."
  const char* Step;
  // Attaches the API to aClient (owned by it), aims both at aPort and routes the
  // API's own error event into aReports.
  std::function<void(TvrxWebSocketClient& aClient, int aPort, TReports& aReports)> Attach;
  // The service takes the step over https only: the server speaks TLS.
  bool TLS = false;
};

std::string LocalURL(int aPort, const std::string& aPath = "/") {
  return "ws://127.0.0.1:" + std::to_string(aPort) + aPath;
}

// The host and port of a TLS case's server, under the name its certificate carries;
// the client (whose TLS options its API's requests take) trusts the kit's test CA
// and checks the host as ever.
std::string TrustedLocalHost(TvrxWebSocketClient& aClient, int aPort) {
  aClient.TLSOptions().RootCertFile = TestCA().CAFile;
  return "localhost:" + std::to_string(aPort);
}

// Where each activation's API begins to prepare the connect (after the client counted
// the activation, before any step of the API's), the hook a test set runs; a cancel
// the API is given is noted. Every case's API is of this kind; with no hook set it is
// the API itself. Set only by the test thread while no client of it runs.
struct TActivationHook {
  std::function<void()> AtActivationStart;
  std::function<void()> AfterCancel;
};
TActivationHook gHook;

template <class TAPI>
class THooked : public TAPI {
public:
  using TAPI::TAPI;
  void DoBeforeConnect() override {
    if (gHook.AtActivationStart) gHook.AtActivationStart();
    TAPI::DoBeforeConnect();
  }
  void DoCancelBeforeConnect() override {
    TAPI::DoCancelBeforeConnect();
    if (gHook.AfterCancel) gHook.AfterCancel();
  }
};

// A classic hub of protocol 1.5: the negotiation allows WebSockets, and a start
// request follows the upgrade.
const char* const kNegotiation =
    R"({"ConnectionToken":"tok","ConnectionId":"c1","ProtocolVersion":"1.5","TryWebSockets":true})";

const TStepCase kCases[] = {
    {"classic SignalR negotiation", "/signalr/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_SignalR>>(&c);
       api->SetClient(&c);
       api->OnSignalRError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"classic SignalR start", "/signalr/start", "start request",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_SignalR>>(&c);
       api->SetClient(&c);
       api->OnSignalRError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Bittrex negotiation", "/signalr/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_Bittrex>>(&c);
       api->SetClient(&c);
       api->OnBittrexError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Bittrex start", "/signalr/start", "start request",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_Bittrex>>(&c);
       api->SetClient(&c);
       api->OnBittrexError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Socket.IO handshake", "/socket.io/", "handshake",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_SocketIO>>(&c);
       api->SetClient(&c);
       c.SetURL(LocalURL(aPort));
     }},
    {"FXCM handshake", "/socket.io/", "handshake",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_FXCM>>(&c);
       api->FXCM().AccessToken = "token";
       api->SetClient(&c);
       c.SetURL(LocalURL(aPort));
     }},
    {"SignalR Core negotiation", "/chat/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_SignalRCore>>(&c);
       api->SetClient(&c);
       api->SignalRCore().Hub = "chat";
       api->OnSignalRCoreError = [&r](TComponent*, const TSignalRCore_Error& e) { r.Add(e.Error); };
       c.SetURL(LocalURL(aPort, "/chat"));
     }},
    {"Discord gateway look-up", "/api/gateway/bot", "gateway look-up",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_Discord>>(&c);
       api->DiscordOptions().BotOptions().Token = "bot-token";
       api->DiscordOptions().APIHost = TrustedLocalHost(c, aPort);
       api->SetClient(&c);
     },
     true},
    {"KuCoin token request", "/api/v1/bullet-public", "token request",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_Kucoin>>(&c);
       api->Kucoin().Endpoints.REST.Spot = "https://" + TrustedLocalHost(c, aPort);
       api->SetClient(&c);
     },
     true},
    {"Binance listen-key request", "/api/v3/userDataStream", "listen-key request",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<THooked<TvrxWSAPI_Binance>>(&c);
       api->Binance().ApiKey = "steps-api-key";
       api->Binance().Endpoints.REST.Spot = "https://" + TrustedLocalHost(c, aPort);
       api->OnBinanceHTTPException = [&r](TComponent*, const Exception& E) { r.Add(E.Message()); };
       api->SetClient(&c);
     },
     true},
};

// Answers the negotiation and the upgrade, and trickles the answer of the request
// whose request line holds aStalled.
THostileServer::THandler StallingServer(const std::string& aStalled, std::atomic<int>& aStalls) {
  return [aStalled, &aStalls](THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    if (head.empty()) return;
    const std::string line = RequestLine(head);
    if (line.find(aStalled) != std::string::npos) return TrickleAnswer(aPeer, aStalls);
    if (IsUpgrade(head)) {
      AnswerUpgrade(aPeer, head);
      return;
    }
    if (line.find("/signalr/negotiate") != std::string::npos) AnswerJSON(aPeer, kNegotiation);
  };
}

// The answer of a TLS case's server to its first request: the trickle, over TLS.
TScriptedAnswer TrickledTLSAnswer() {
  TScriptedAnswer answer;
  answer.Steps.push_back({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{", 0});
  for (int i = 0; i < 300; ++i) answer.Steps.push_back({" ", 200});
  return answer;
}

// The server of one case, and how many of its answers trickled.
class TStepServer {
public:
  explicit TStepServer(const TStepCase& aCase) : FStalled(aCase.Stalled) {
    if (!aCase.TLS) {
      FPlain = std::make_unique<THostileServer>(StallingServer(aCase.Stalled, FStalls));
      return;
    }
    const TScriptedHTTPServer::TTLSFiles files{TestCA().CertFile, TestCA().KeyFile};
    FTLS = std::make_unique<TScriptedHTTPServer>(std::vector<TScriptedAnswer>{TrickledTLSAnswer()}, &files);
  }
  int Port() const { return FPlain ? FPlain->Port() : FTLS->Port(); }
  // The plain server counts the answers it began; the TLS one answers every request
  // with the trickle, so each request of the step counts.
  int Stalls() const {
    if (FPlain) return FStalls.load();
    int stalls = 0;
    for (const std::string& request : FTLS->Requests()) stalls += RequestLine(request).find(FStalled) != std::string::npos;
    return stalls;
  }

private:
  std::string FStalled;
  std::atomic<int> FStalls{0};
  std::unique_ptr<THostileServer> FPlain;
  std::unique_ptr<TScriptedHTTPServer> FTLS;
};

struct TStepClient {
  TReports Reports;
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();

  TStepClient(const TStepCase& aCase, int aPort) {
    Client->OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) { Reports.Add(E.Message()); };
    aCase.Attach(*Client, aPort, Reports);
  }
};

using TClock = std::chrono::steady_clock;

// The trickle lasts a minute; a healthy run takes well under a second.
constexpr auto kPromptly = std::chrono::seconds(20);

TEST(StreamAPIActivationSteps, AStepWhoseAnswerTricklesEndsAtTheHandshakeTimeOut) {
  for (const TStepCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TStepServer server(c);
    TStepClient s(c, server.Port());
    s.Client->Options().HandshakeTimeoutMs = 1500;
    const auto start = TClock::now();
    s.Client->SetActive(true);
    // The start request runs once the socket is open, maybe in the read thread.
    EXPECT_TRUE(WaitUntil([&] { return s.Reports.Has("The " + std::string(c.Step) + " did not end in time."); },
                          30000))
        << s.Reports.All();
    EXPECT_LT(TClock::now() - start, kPromptly);
    EXPECT_EQ(server.Stalls(), 1);
    s.Client->Disconnect(10000);
  }
}

TEST(StreamAPIActivationSteps, ADisconnectEndsAStepThatIsUnderWayAtOnce) {
  for (const TStepCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TStepServer server(c);
    TStepClient s(c, server.Port());
    // Neither the handshake time-out nor the wait in Disconnect may be what ends it.
    s.Client->Options().HandshakeTimeoutMs = 60000;
    std::thread activating([&] { s.Client->SetActive(true); });
    const bool stalled = WaitUntil([&] { return server.Stalls() > 0; }, 30000);
    const auto start = TClock::now();
    const bool gone = s.Client->Disconnect(30000);
    activating.join();
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(gone);
    EXPECT_LT(TClock::now() - start, kPromptly) << "the disconnect waited for the step";
    EXPECT_FALSE(s.Client->Active());
    EXPECT_FALSE(s.Reports.Has("The " + std::string(c.Step) + " did not end in time.")) << s.Reports.All();
  }
}

TEST(StreamAPIActivationSteps, DestroyingTheClientEndsAStepThatIsUnderWayAtOnce) {
  for (const TStepCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TStepServer server(c);
    auto s = std::make_unique<TStepClient>(c, server.Port());
    s->Client->Options().HandshakeTimeoutMs = 60000;
    // Start activates in a thread of the client's own, which the destruction waits for.
    s->Client->Start();
    EXPECT_TRUE(WaitUntil([&] { return server.Stalls() > 0; }, 30000));
    const auto start = TClock::now();
    s.reset();
    EXPECT_LT(TClock::now() - start, kPromptly) << "the destruction waited for the step";
  }
}

// A deactivation that comes after the client counted an activation and before that
// activation's API reset its requests belongs to that activation: the reset must not
// undo it. Held open by the hook: the activation waits there until the deactivation's
// cancel was given. No step may begin (the server sees none of its requests), and
// none may run on to its time-out.
TEST(StreamAPIActivationSteps, ADeactivationBeforeTheFirstStepOfItsActivationLeavesNoStepToRun) {
  for (const TStepCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TStepServer server(c);
    TStepClient s(c, server.Port());
    s.Client->Options().HandshakeTimeoutMs = 2000;
    TActivationHook* hook = &gHook;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, cancelled = false, cancelSeen = false;
    hook->AtActivationStart = [&] {
      std::unique_lock held(lock);
      started = true;
      changed.notify_all();
      cancelSeen = changed.wait_for(held, std::chrono::seconds(30), [&] { return cancelled; });
    };
    hook->AfterCancel = [&] {
      std::lock_guard held(lock);
      cancelled = true;
      changed.notify_all();
    };
    std::thread activating([&] { s.Client->SetActive(true); });
    bool inWindow;
    {
      std::unique_lock held(lock);
      inWindow = changed.wait_for(held, std::chrono::seconds(30), [&] { return started; });
    }
    // Counts the deactivation and cancels at once; the rest waits for the activation.
    if (inWindow) s.Client->SetActive(false);
    activating.join();
    hook->AtActivationStart = nullptr;
    hook->AfterCancel = nullptr;
    EXPECT_TRUE(inWindow);
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(server.Stalls(), 0);
    EXPECT_FALSE(s.Reports.Has("The " + std::string(c.Step) + " did not end in time.")) << s.Reports.All();
    EXPECT_FALSE(s.Client->Active());
  }
}

// The Binance spot API with a keep-alive period of the test's choice.
class TBinanceKeepingAlive : public TvrxWSAPI_Binance {
public:
  TBinanceKeepingAlive(TComponent* aOwner, int32_t aIntervalMs) : TvrxWSAPI_Binance(aOwner) {
    FUserStreamIntervalMs = aIntervalMs;
  }
};

struct TListenKeyCase {
  const char* Name;
  // The keep-alive period.
  int32_t IntervalMs;
  // The request whose trickling answer the disconnect meets (its request line's
  // start); the disconnect comes once it was asked.
  const char* Trickled;
};

// The listen key's DELETE (a disconnect sends it, in the read thread) and its
// keep-alive (a timer, which the disconnect stops and waits for) are no steps of an
// activation, and a deactivation must not cancel them; yet a service that trickles
// their answers must not hold the disconnect beyond the handshake time-out either.
TEST(StreamAPIActivationSteps, ATricklingListenKeyDeleteOrKeepAliveEndsAtTheHandshakeTimeOut) {
  const TListenKeyCase cases[] = {
      {"DELETE on the disconnect", 600000, "DELETE /api/v3/userDataStream?listenKey=steps-listen-key "},
      {"keep-alive under way", 300, "PUT /api/v3/userDataStream?listenKey=steps-listen-key "},
  };
  for (const TListenKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The listen key comes at once; every later answer trickles.
    TScriptedAnswer key;
    const std::string body = R"({"listenKey":"steps-listen-key"})";
    key.Steps.push_back({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body,
                         0});
    const TScriptedHTTPServer::TTLSFiles files{TestCA().CertFile, TestCA().KeyFile};
    auto rest =
        std::make_unique<TScriptedHTTPServer>(std::vector<TScriptedAnswer>{key, TrickledTLSAnswer()}, &files);
    const auto asked = [&] {
      for (const std::string& request : rest->Requests())
        if (request.rfind(c.Trickled, 0) == 0) return true;
      return false;
    };
    // The stream accepts the upgrade and closes once the client's close frame comes.
    THostileServer stream([](THostileServer::TPeer& aPeer) {
      const std::string head = aPeer.ReadHead();
      if (head.empty() || !AnswerUpgrade(aPeer, head)) return;
      aPeer.ReadBytes(2, 60000);
    });

    TReports reports;
    TComponentPtr<TvrxWebSocketClient> client = TComponent::Create<TvrxWebSocketClient>();
    client->Options().HandshakeTimeoutMs = 2000;
    auto* api = TComponent::CreateOwned<TBinanceKeepingAlive>(client.get(), c.IntervalMs);
    api->Binance().ApiKey = "steps-api-key";
    api->Binance().Endpoints.REST.Spot = "https://" + TrustedLocalHost(*client, rest->Port());
    api->Binance().Endpoints.Stream = "ws://127.0.0.1:" + std::to_string(stream.Port());
    api->OnBinanceHTTPException = [&reports](TComponent*, const Exception& E) { reports.Add(E.Message()); };
    api->SetClient(client.get());
    ASSERT_TRUE(client->Connect(10000)) << reports.All();
    ASSERT_EQ(api->ListenKey(), "steps-listen-key");
    if (c.IntervalMs < 600000) {
      ASSERT_TRUE(WaitUntil(asked, 10000));
    }

    std::atomic<bool> returned{false};
    const auto start = TClock::now();
    std::thread disconnecting([&] {
      client->Disconnect(30000);
      returned = true;
    });
    // Unbounded, the disconnect waited for the whole trickle; the server's end ends
    // it, so a failing run still ends soon.
    const bool prompt = WaitUntil([&] { return returned.load(); }, int(std::chrono::milliseconds(kPromptly).count()));
    const bool wasAsked = asked();
    if (!prompt) rest.reset();
    disconnecting.join();
    EXPECT_TRUE(prompt) << "the disconnect waited for the trickling answer";
    EXPECT_LT(TClock::now() - start, kPromptly);
    EXPECT_TRUE(wasAsked);
    EXPECT_FALSE(client->Active());
    // The failures are reported, and the key the DELETE could not delete stays.
    EXPECT_TRUE(WaitUntil([&] { return !reports.Empty(); }, 10000));
    EXPECT_EQ(api->ListenKey(), "steps-listen-key");
  }
}

}  // namespace
}  // namespace stream_api_activation_steps_test
}  // namespace vrx::test
