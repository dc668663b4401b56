// Invocations per second of one SignalR Core hub session: our client (the WebSocket
// client with the SignalR Core API attached) side by side with the official
// JavaScript client, in the same run, against the same hub.
//
// The hub is the Node hub fixture of the interop tests
// (tests/interop/signalr_hub_fixture.mjs, path /chat); the JavaScript client is
// bench/signalr_node_load.mjs, driven over a pipe. Each side opens one hub connection
// (negotiation, WebSockets, JSON protocol) and calls Echo(1) a fixed number of times,
// checking every result, with 1 or with 64 invocations outstanding at any time.
//
// Ours is used as an application would use it. With one in flight two ways: the
// calling thread waits for each completion by its id (InvokeAndWait), or the
// completion event on the read thread sends the next invocation. With 64 in flight the
// completion events keep 64 outstanding. The JavaScript client awaits invoke() in 1 or
// 64 concurrent loops on its event loop.
//
// Rounds run both sides in a random order; the table shows the medians over the
// rounds of invocations per second and of the per-round ratio ours / JavaScript
// (above 1.0 when ours is faster) with its quartiles. Both sides talk to one
// single-threaded hub, which may set the pace for both; the second table therefore
// shows what each client itself spent: CPU microseconds per invocation (medians). A
// last table shows how our time grows with ten times the invocations (1.0: linear).
//
// The fixture keeps every record it receives for its log; the log is emptied between
// cases, while no connection is open, so that its memory does not pile up.
//
// Skips (exit 0) without node or the interop peers' packages (npm ci in
// tests/interop). Options: --rounds=N (default 9), --scale=X (work per run, default
// 1), --node-modules=<folder> (default tests/interop/node_modules).
#include "bench_process.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"
#include "http/vrxHTTP_Client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vrx;
using namespace vrx::bench;
using Clock = std::chrono::steady_clock;

enum class TMode { Wait, Events };

// One side: opens its hub connection, runs the invocations and returns the seconds
// they took.
class TSide {
public:
  virtual ~TSide() = default;
  virtual const char* Name() const = 0;
  virtual void Open(int aPort) = 0;
  virtual double Run(TMode aMode, int aInFlight, long aCount) = 0;
  virtual void Close() = 0;
  virtual double CpuSeconds() { return OwnCpuSeconds(); }
};

// ---- ours ----

class TOurs : public TSide {
public:
  const char* Name() const override { return "ours"; }
  void Open(int aPort) override {
    FClient = TComponent::Create<TvrxWebSocketClient>();
    FAPI = TComponent::Create<TvrxWSAPI_SignalRCore>();
    FClient->Host = "127.0.0.1";
    FClient->Port = aPort;
    FAPI->SignalRCore().Hub = "chat";
    FAPI->OnSignalRCoreConnect = [this](TComponent*, const TSignalRCore_Connect&) {
      FHandshaken = 1;
      FHandshaken.notify_all();
    };
    FAPI->OnSignalRCoreError = [this](TComponent*, const TSignalRCore_Error& e) {
      std::fprintf(stderr, "hub error: %s\n", e.Error.c_str());
      FWrong = true;
      FHandshaken = 1;
      FHandshaken.notify_all();
    };
    FAPI->OnSignalRCoreCompletion = [this](TComponent*, const TSignalRCore_Completion& c) {
      if (c.Result != "1" || !c.Error.empty()) FWrong = true;
      if (FToSend.fetch_sub(1) > 0) Send();
      if (FCompleted.fetch_add(1) + 1 == FCount) {
        FDone = 1;
        FDone.notify_all();
      }
    };
    FAPI->SetClient(FClient.get());
    if (!FClient->Connect(10000)) throw std::runtime_error("our client did not connect");
    // The hub session is usable once the hub has answered the handshake.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!FHandshaken.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!FHandshaken.load() || FWrong) throw std::runtime_error("our hub handshake failed");
  }
  double Run(TMode aMode, int aInFlight, long aCount) override {
    const auto start = Clock::now();
    if (aMode == TMode::Wait) {
      TSignalRCore_Completion c;
      for (long i = 0; i < aCount; ++i) {
        if (!FAPI->InvokeAndWait("Echo", {Variant(int32_t(1))}, NextId(), c, 10000) || c.Result != "1")
          throw std::runtime_error("our invocation failed: " + c.Error);
      }
    } else {
      const long first = std::min<long>(aInFlight, aCount);
      FCount = aCount;
      FCompleted = 0;
      FDone = 0;
      FToSend = aCount - first;
      for (long i = 0; i < first; ++i) Send();
      FDone.wait(0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (FWrong) throw std::runtime_error("our client received a wrong completion");
    return seconds;
  }
  void Close() override {
    FClient->Disconnect(5000);
    // The API goes before the client it is attached to.
    FAPI.reset();
    FClient.reset();
  }

private:
  std::string NextId() { return std::to_string(FNextId.fetch_add(1)); }
  void Send() { FAPI->Invoke("Echo", {Variant(int32_t(1))}, NextId()); }

  TComponentPtr<TvrxWebSocketClient> FClient;
  TComponentPtr<TvrxWSAPI_SignalRCore> FAPI;
  std::atomic<long> FNextId{1}, FToSend{0}, FCompleted{0}, FCount{0};
  std::atomic<int> FDone{0}, FHandshaken{0};
  std::atomic<bool> FWrong{false};
};

// ---- the official JavaScript client ----

class TJavaScript : public TSide {
public:
  TJavaScript(const std::string& aScript, const std::string& aModules) : FScript(aScript), FModules(aModules) {}
  const char* Name() const override { return "js"; }
  void Open(int aPort) override {
    FChild = std::make_unique<TChild>("node " + FScript + " " + FModules + " http://127.0.0.1:" +
                                      std::to_string(aPort) + "/chat");
    const std::string answer = FChild->Line();
    if (answer != "ok") throw std::runtime_error("the JavaScript client did not connect: " + answer);
  }
  double Run(TMode, int aInFlight, long aCount) override {
    FChild->Send("run " + std::to_string(aInFlight) + " " + std::to_string(aCount));
    const std::string answer = FChild->Line();
    if (answer.rfind("error", 0) == 0) throw std::runtime_error("JavaScript client: " + answer);
    return std::stod(answer) / 1e9;
  }
  double CpuSeconds() override { return ProcessCpuSeconds(FChild->Pid()); }
  void Close() override {
    FChild->Send("close");
    FChild->Line();
    FChild.reset();
  }

private:
  std::string FScript, FModules;
  std::unique_ptr<TChild> FChild;
};

struct TCase {
  const char* Name;
  TMode Mode;
  int InFlight;
  long Count;  // invocations per run
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int rounds = 9;
  double scale = 1;
  std::string modules = std::string(VRX_SOURCE_DIR) + "/tests/interop/node_modules";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(arg.substr(9))) | 1;
    else if (arg.rfind("--scale=", 0) == 0) scale = std::stod(arg.substr(8));
    else if (arg.rfind("--node-modules=", 0) == 0) modules = arg.substr(15);
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    std::printf("signalr_bench: skipped, node is not installed\n");
    return 0;
  }
  if (!Exists(modules + "/@microsoft/signalr") || !Exists(modules + "/ws")) {
    std::printf("signalr_bench: skipped, no @microsoft/signalr or ws in %s (npm ci in tests/interop)\n",
                modules.c_str());
    return 0;
  }
  const std::string script = std::string(VRX_SOURCE_DIR) + "/bench/signalr_node_load.mjs";
  const std::string fixture = std::string(VRX_SOURCE_DIR) + "/tests/interop/signalr_hub_fixture.mjs";
  try {
    // The fixture finds its "ws" from the folder it runs in.
    TChild hub("node " + fixture + " --lifetime-s 3600", std::string(VRX_SOURCE_DIR) + "/tests/interop");
    const std::string info = hub.Line();
    const size_t colon = info.find(':');
    if (colon == std::string::npos) throw std::runtime_error("the hub fixture did not start: " + info);
    const int port = std::stoi(info.substr(colon + 1));
    const std::string reset = "http://127.0.0.1:" + std::to_string(port) + "/_fixture/reset";

    std::vector<std::unique_ptr<TSide>> sides;
    sides.push_back(std::make_unique<TOurs>());
    sides.push_back(std::make_unique<TJavaScript>(script, modules));

    const TCase cases[] = {{"1 (wait)", TMode::Wait, 1, 2000},
                           {"1 (events)", TMode::Events, 1, 2000},
                           {"64 (events)", TMode::Events, 64, 10000}};
    std::mt19937 rng(20241212);
    std::printf("Hub: the Node hub fixture, /chat, Echo(1). %d rounds; invocations/s are medians, the ratio is the "
                "median of the per-round ratios ours/js [quartiles].\n\n",
                rounds);
    std::printf("%-12s %8s %12s %12s   %s\n", "in flight", "count", "ours inv/s", "js inv/s", "ours/js");
    std::fflush(stdout);

    std::vector<std::string> cpuLines, growthLines;
    for (const TCase& c : cases) {
      const long count = std::max(1L, long(double(c.Count) * scale));
      for (auto& side : sides) side->Open(port);
      for (auto& side : sides) side->Run(c.Mode, c.InFlight, std::max(1L, count / 10));  // warm-up
      std::vector<std::vector<double>> rates(sides.size()), cpu(sides.size());
      std::vector<double> ratios;
      std::vector<size_t> order(sides.size());
      for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < order.size(); ++s) order[s] = s;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<double> seconds(sides.size());
        for (size_t s : order) {
          const double before = sides[s]->CpuSeconds();
          seconds[s] = sides[s]->Run(c.Mode, c.InFlight, count);
          cpu[s].push_back((sides[s]->CpuSeconds() - before) * 1e6 / double(count));
        }
        for (size_t s = 0; s < sides.size(); ++s) rates[s].push_back(double(count) / seconds[s]);
        ratios.push_back(seconds[1] / seconds[0]);
      }
      // Our time for ten times the work, against ten times our time for the work.
      std::vector<double> tenfold;
      for (int r = 0; r < std::max(3, rounds / 3); ++r) {
        const double once = sides[0]->Run(c.Mode, c.InFlight, count);
        const double ten = sides[0]->Run(c.Mode, c.InFlight, count * 10);
        tenfold.push_back(ten / (10 * once));
      }
      for (auto& side : sides) side->Close();
      TvrxIdHTTP http;
      http.Post(reset, "");

      char line[256];
      std::snprintf(line, sizeof line, "  %-12s ours %.1f  js %.1f", c.Name, Median(cpu[0]), Median(cpu[1]));
      cpuLines.push_back(line);
      std::snprintf(line, sizeof line, "  %-12s %.2f  (%ld -> %ld)", c.Name, Median(tenfold), count, count * 10);
      growthLines.push_back(line);
      std::printf("%-12s %8ld %12.0f %12.0f   %.2fx [%.2f..%.2f]\n", c.Name, count, Median(rates[0]),
                  Median(rates[1]), Median(ratios), Median(ratios, 0.25), Median(ratios, 0.75));
      std::fflush(stdout);
    }
    std::printf("\nCPU microseconds per invocation, the client's own process (medians):\n");
    for (const std::string& l : cpuLines) std::printf("%s\n", l.c_str());
    std::printf("\nGrowth of our time with 10x the invocations (time(10n) / (10 * time(n)), 1.0 = linear):\n");
    for (const std::string& l : growthLines) std::printf("%s\n", l.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "signalr_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
