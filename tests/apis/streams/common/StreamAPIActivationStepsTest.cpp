// The HTTP steps an API takes on its way to a connection (a negotiation, a handshake,
// a start request), each against a loopback server that answers everything else and
// trickles the answer of that step: its head, then a byte every 200 ms, an answer
// that meets every per-read time-out and never ends. The step must end at the
// client's handshake time-out, and a deactivation or a destruction must end it at
// once, whichever thread (the activating one, a start thread, the read thread) is
// inside it.
#include "StreamLoopbackPeer.h"

#include "../../../common/PeerProcess.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
};

std::string LocalURL(int aPort, const std::string& aPath = "/") {
  return "ws://127.0.0.1:" + std::to_string(aPort) + aPath;
}

// A classic hub of protocol 1.5: the negotiation allows WebSockets, and a start
// request follows the upgrade.
const char* const kNegotiation =
    R"({"ConnectionToken":"tok","ConnectionId":"c1","ProtocolVersion":"1.5","TryWebSockets":true})";

const TStepCase kCases[] = {
    {"classic SignalR negotiation", "/signalr/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_SignalR>(&c);
       api->SetClient(&c);
       api->OnSignalRError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"classic SignalR start", "/signalr/start", "start request",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_SignalR>(&c);
       api->SetClient(&c);
       api->OnSignalRError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Bittrex negotiation", "/signalr/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_Bittrex>(&c);
       api->SetClient(&c);
       api->OnBittrexError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Bittrex start", "/signalr/start", "start request",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_Bittrex>(&c);
       api->SetClient(&c);
       api->OnBittrexError = [&r](TComponent*, const std::string& e) { r.Add(e); };
       c.SetURL(LocalURL(aPort));
     }},
    {"Socket.IO handshake", "/socket.io/", "handshake",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_SocketIO>(&c);
       api->SetClient(&c);
       c.SetURL(LocalURL(aPort));
     }},
    {"FXCM handshake", "/socket.io/", "handshake",
     [](TvrxWebSocketClient& c, int aPort, TReports&) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_FXCM>(&c);
       api->FXCM().AccessToken = "token";
       api->SetClient(&c);
       c.SetURL(LocalURL(aPort));
     }},
    {"SignalR Core negotiation", "/chat/negotiate", "negotiation",
     [](TvrxWebSocketClient& c, int aPort, TReports& r) {
       auto* api = TComponent::CreateOwned<TvrxWSAPI_SignalRCore>(&c);
       api->SetClient(&c);
       api->SignalRCore().Hub = "chat";
       api->OnSignalRCoreError = [&r](TComponent*, const TSignalRCore_Error& e) { r.Add(e.Error); };
       c.SetURL(LocalURL(aPort, "/chat"));
     }},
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
    std::atomic<int> stalls{0};
    THostileServer server(StallingServer(c.Stalled, stalls));
    TStepClient s(c, server.Port());
    s.Client->Options().HandshakeTimeoutMs = 1500;
    const auto start = TClock::now();
    s.Client->SetActive(true);
    // The start request runs once the socket is open, maybe in the read thread.
    EXPECT_TRUE(WaitUntil([&] { return s.Reports.Has("The " + std::string(c.Step) + " did not end in time."); },
                          30000))
        << s.Reports.All();
    EXPECT_LT(TClock::now() - start, kPromptly);
    EXPECT_EQ(stalls.load(), 1);
    s.Client->Disconnect(10000);
  }
}

TEST(StreamAPIActivationSteps, ADisconnectEndsAStepThatIsUnderWayAtOnce) {
  for (const TStepCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> stalls{0};
    THostileServer server(StallingServer(c.Stalled, stalls));
    TStepClient s(c, server.Port());
    // Neither the handshake time-out nor the wait in Disconnect may be what ends it.
    s.Client->Options().HandshakeTimeoutMs = 60000;
    std::thread activating([&] { s.Client->SetActive(true); });
    const bool stalled = WaitUntil([&] { return stalls.load() > 0; }, 30000);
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
    std::atomic<int> stalls{0};
    THostileServer server(StallingServer(c.Stalled, stalls));
    auto s = std::make_unique<TStepClient>(c, server.Port());
    s->Client->Options().HandshakeTimeoutMs = 60000;
    // Start activates in a thread of the client's own, which the destruction waits for.
    s->Client->Start();
    EXPECT_TRUE(WaitUntil([&] { return stalls.load() > 0; }, 30000));
    const auto start = TClock::now();
    s.reset();
    EXPECT_LT(TClock::now() - start, kPromptly) << "the destruction waited for the step";
  }
}

}  // namespace
}  // namespace stream_api_activation_steps_test
}  // namespace vrx::test
