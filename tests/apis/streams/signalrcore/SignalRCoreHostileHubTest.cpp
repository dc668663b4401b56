// The API on a real WebSocket client against hubs on 127.0.0.1 that misbehave on
// purpose: a negotiation answer that never ends.
#include "../../../common/HostileServer.h"
#include "../../../common/PeerProcess.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace vrx::test {
namespace signal_r_core_hostile_hub_test {
namespace {

// Answers every request with a body of 100000 bytes announced and one byte now and
// then: each wait for a byte is short, the answer never ends (the server holds it for
// at most 30 s).
void DripAnswer(THostileServer::TPeer& aPeer) {
  // An empty request head gets no answer at all.
  if (aPeer.ReadHead().empty()) return;
  // The header promises 100000 bytes but only "{" follows. A client reading to Content-Length
  // keeps waiting for the rest of the body.
  aPeer.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
  // The server sends at most 60 blanks, 500 ms apart, which is about 30 s in all. It stops early
  // when Pause returns false.
  for (int i = 0; i < 60 && aPeer.Pause(500); ++i) aPeer.Write(" ");
}

// A real client with the API owned by it. The three callbacks may run on other threads, so each
// one appends under Lock.
struct THubClient {
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TvrxWSAPI_SignalRCore* API = TComponent::CreateOwned<TvrxWSAPI_SignalRCore>(Client.get());
  std::mutex Lock;
  std::vector<std::string> Exceptions, Errors;
  int Connects = 0;

  explicit THubClient(int aPort) {
    // The API is both owned by Client and attached to it as its client; the callbacks below rely
    // on that link.
    API->SetClient(Client.get());
    API->SignalRCore().Hub = "chat";
    Client->SetURL("ws://127.0.0.1:" + std::to_string(aPort) + "/chat");
    Client->OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) {
      std::lock_guard lock(Lock);
      Exceptions.push_back(E.Message());
    };
    API->OnSignalRCoreError = [this](TComponent*, const TSignalRCore_Error& r) {
      std::lock_guard lock(Lock);
      Errors.push_back(r.Error);
    };
    API->OnSignalRCoreConnect = [this](TComponent*, const TSignalRCore_Connect&) {
      std::lock_guard lock(Lock);
      ++Connects;
    };
  }
  // Merges client exceptions and API error events into one copy taken under the lock. This lets
  // Has find a message whichever path reported it.
  std::vector<std::string> Reports() {
    std::lock_guard lock(Lock);
    std::vector<std::string> all = Exceptions;
    all.insert(all.end(), Errors.begin(), Errors.end());
    return all;
  }
};

bool Has(const std::vector<std::string>& aLines, const std::string& aText) {
  return std::find(aLines.begin(), aLines.end(), aText) != aLines.end();
}

// Three scenarios share one dripping server. Each asserts that the hanging answer ends within
// seconds and leaves the client inactive.
TEST(SignalRCoreHostileHub, ANegotiationThatNeverEndsIsCutAtTheHandshakeDeadlineOrByADeactivation) {
  THostileServer hub(DripAnswer);
  {
    SCOPED_TRACE("the handshake's deadline");
    THubClient h(hub.Port());
    // The 1500 ms handshake deadline must end the negotiation long before the 30 s the server
    // would hold it. The 20 s bound catches an activation that waits out the drip.
    h.Client->Options().HandshakeTimeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    h.Client->SetActive(true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the activating thread was held";
    EXPECT_FALSE(h.Client->Active());
    EXPECT_TRUE(Has(h.Reports(), "The negotiation did not end in time.")) << ::testing::PrintToString(h.Reports());
  }
  {
    SCOPED_TRACE("the token request, with the default deadline, ended by Active := false");
    THubClient h(hub.Port());
    TvrxWSSignalRCore_Authentication& auth = h.API->SignalRCore().Authentication;
    auth.Enabled = true;
    auth.RequestToken.URL = "http://127.0.0.1:" + std::to_string(hub.Port()) + "/account/token";
    // Counting accepted connections before activating lets the test know when the token request
    // has reached the server.
    const int before = hub.Accepted();
    std::thread activating([&] { h.Client->SetActive(true); });
    const bool asked = WaitUntil([&] { return hub.Accepted() > before; }, 30000);
    const auto start = std::chrono::steady_clock::now();
    // Deactivation runs on the test thread while the activating thread is still blocked in the
    // token request, so it has to cut that request short.
    h.Client->SetActive(false);
    activating.join();
    EXPECT_TRUE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the deactivation waited (15 s)";
    EXPECT_FALSE(h.Client->Active());
    // Exactly one more connection means the negotiation was never started after the cancelled
    // token request.
    EXPECT_EQ(hub.Accepted(), before + 1) << "no negotiation after a cancelled token request";
  }
  {
    SCOPED_TRACE("the negotiation ended by Disconnect");
    THubClient h(hub.Port());
    const int before = hub.Accepted();
    std::thread activating([&] { h.Client->SetActive(true); });
    const bool asked = WaitUntil([&] { return hub.Accepted() > before; }, 30000);
    const auto start = std::chrono::steady_clock::now();
    // Disconnect must end the hanging negotiation and report success. Connects stays 0 because no
    // hub connection was ever made.
    EXPECT_TRUE(h.Client->Disconnect(30000));
    activating.join();
    EXPECT_TRUE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the disconnect waited (15 s)";
    EXPECT_FALSE(h.Client->Active());
    // The callbacks write Connects under Lock, so the final read takes it too.
    std::lock_guard lock(h.Lock);
    EXPECT_EQ(h.Connects, 0);
  }
}

}  // namespace
}  // namespace signal_r_core_hostile_hub_test
}  // namespace vrx::test
