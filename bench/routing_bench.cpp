// The component's routing of one received text to its target, the part of the
// per-message path that sits between the connection and the user's handler: to an
// attached API, to a matching sub-protocol object among three, and to the client's
// own handler with nothing attached. Run with 1 and 4 threads delivering at once, as
// a server's connection threads do; the handlers only count.
#include <benchmark/benchmark.h>

#include "connections/vrxWebSocket.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

using namespace vrx;

// A connection that only carries the received text and the agreed sub-protocol.
class TTextConnection : public TvrxWSConnection {
protected:
  void DoWriteText(const std::string&, int32_t, TwsStreaming) override {}
  void DoWriteBinary(const std::string&, int32_t, TwsStreaming) override {}
  bool GetConnected() const override { return true; }
  std::string GetPeerIP() const override { return "127.0.0.1"; }
  std::string GetLocalIP() const override { return "127.0.0.1"; }
  int32_t GetLocalPort() const override { return 0; }
  int32_t GetPeerPort() const override { return 0; }
  TwsIPVersion GetIPVersion() const override { return ipV4; }
};

enum TTarget { tgAPI, tgProtocol, tgOwnHandler };

struct TRouting {
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TComponentPtr<TvrxWSAPI_client> API;
  std::atomic<int64_t> Delivered{0};

  explicit TRouting(TTarget aTarget) {
    auto count = [this](const TvrxWSConnectionPtr&, const std::string&) {
      Delivered.fetch_add(1, std::memory_order_relaxed);
    };
    Client->OnMessage = count;
    if (aTarget == tgAPI) {
      API = TComponent::Create<TvrxWSAPI_client>();
      API->OnMessage = count;
      API->SetClient(Client.get());
    }
    if (aTarget == tgProtocol)
      for (const char* name : {"news", "chat", "prices"}) Client->RegisterProtocol(name);
  }
};

std::unique_ptr<TRouting> gRouting;

void BM_RouteText(benchmark::State& state) {
  const auto target = TTarget(state.range(0));
  if (state.thread_index() == 0) gRouting = std::make_unique<TRouting>(target);
  auto connection = std::make_shared<TTextConnection>();
  connection->MsgReceived = R"({"e":"depthUpdate","s":"BTCUSDT","u":1})";
  if (target == tgProtocol) connection->Protocol = "prices";
  for (auto _ : state) gRouting->Client->DoNotifyMessage(connection);
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (state.thread_index() == 0) {
    state.counters["delivered"] = double(gRouting->Delivered.load());
    gRouting.reset();
  }
}
BENCHMARK(BM_RouteText)->ArgName("target")->DenseRange(tgAPI, tgOwnHandler)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
