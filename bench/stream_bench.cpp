// Market-data messages per second and CPU per message of one stream: our WebSocket
// client with an event-style API attached, side by side with a Node "ws" client doing
// the same work, in the same run.
//
// The server (bench/stream_node_load.mjs serve, its own process) pushes depth updates
// of about 300 bytes as an exchange's diff-depth stream sends them (event type, event
// time, symbol, first and final update ids, three to five [price, quantity] text pairs
// for bids and for asks) from frames built once, so that the clients set the pace.
// Each client asks for a number of updates and gets them, then an end message that
// carries a check sum of what it sent.
//
// Both clients do what an application does with such a stream. Ours: the API
// (TDepthStreamAPI below, a minimal event-style API as a service's would be) reads
// each text into its JSON document, classifies it by its "e" member and raises a typed
// event with the fields read; the handler adds the fields to its check sum. Node:
// JSON.parse, a switch on "e", the same fields read and summed. The sums are compared
// with the server's, so neither side can skip work.
//
// A round gives each client the same number of updates in two halves, nested (ours,
// Node, Node, ours or the mirror image, drawn at random), so that a machine getting
// slower or faster during the round weighs on both alike. Reported, as medians over
// the rounds: messages per second of each client, CPU microseconds per message of
// each client's own process (ours from getrusage while only ours runs, Node from
// process.cpuUsage) and of the server, and the per-round ratio of messages per CPU
// second, ours over Node's, with its quartiles. A last table shows how each client's
// cost grows from a tenth of the updates to all of them (1.0: linear; the tenth runs
// before and after the whole, and their mean counts).
//
// With --api=binance our client carries the Binance spot streaming API instead
// (apis/streams/binance, filter style, no user stream): every text passes its filter
// and then reaches the client's OnMessage, whose handler does the same reading.
//
// The C++ reference (stream_bench_reference.cpp, a translation unit of its own), when
// Boost.Beast and simdjson were found: a synchronous Beast WebSocket client whose
// socket reads go through a 64 KiB buffer, with simdjson's On-Demand parser reading
// each message in place. It fills the same update structure
// and adds to the same check sum as our handler, on this process's thread, and runs in
// the same nested order (a random order of the three clients, then its mirror image).
// Its CPU comes from getrusage while only it runs, like ours.
//
// Skips (exit 0) without node or the interop peers' "ws" (npm ci in tests/interop).
// Options: --rounds=N (default 9), --count=N (updates per client and round, default
// 1000000), --node-modules=<folder> (default tests/interop/node_modules),
// --api=depth|binance (default depth: the minimal API below).
#include "bench_process.h"
#include "stream_bench.h"

#include "apis/streams/vrxWebSocket_APIs.h"
#include "connections/vrxWebSocket.h"
#include "core/base/vrxJSON.h"
#include "platform/rtl/SysUtils.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vrx;
using namespace vrx::bench;
using namespace vrx::bench::stream;
using Clock = std::chrono::steady_clock;

// ---- The API: a minimal event-style streaming API ----


using TDepthUpdateEvent = std::function<void(TComponent* Sender, const TDepthUpdate& Update)>;

// Integers through the library's own conversion, as the reference reads them with
// simdjson's.
int64_t ToInt64(std::string_view aText) {
  int64_t value = 0;
  TryStrToInt64(aText, value);
  return value;
}

// [[price, quantity], ...], read through views: no member objects are made.
void ReadLevels(const TvrxJSON* aList, std::vector<TDepthLevel>& aLevels) {
  if (!aList) return;
  aLevels.reserve(size_t(aList->GetCount()));
  for (int i = 0; i < aList->GetCount(); ++i) {
    const TvrxJSON* pair = aList->ItemChild(i);
    std::string_view price, quantity;
    if (pair && pair->ItemText(0, price) && pair->ItemText(1, quantity))
      aLevels.push_back({std::string(price), std::string(quantity)});
  }
}

bool IsDepthUpdate(const TvrxJSON& aJSON) {
  std::string_view event;
  return aJSON.FindText("e", event) && event == "depthUpdate";
}

// The fields of a depth update read from its document.
TDepthUpdate ReadDepthUpdate(const TvrxJSON& aJSON) {
  TDepthUpdate update;
  std::string_view value;
  if (aJSON.FindText("E", value)) update.EventTime = ToInt64(value);
  if (aJSON.FindText("s", value)) update.Symbol = value;
  if (aJSON.FindText("U", value)) update.FirstUpdateId = ToInt64(value);
  if (aJSON.FindText("u", value)) update.FinalUpdateId = ToInt64(value);
  ReadLevels(aJSON.FindChild("b"), update.Bids);
  ReadLevels(aJSON.FindChild("a"), update.Asks);
  return update;
}

// Texts with "e" = "depthUpdate" become OnDepthUpdate; everything else reaches the
// API's OnMessage unchanged.
class TDepthStreamAPI : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  const char* ClassName() const override { return "TDepthStreamAPI"; }

  TDepthUpdateEvent OnDepthUpdate;

protected:
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override {
    if (RawMessages) return TvrxWSAPI_client::DoEventMessage(Connection, Text);
    FJSON.Read(Text);
    if (IsDepthUpdate(FJSON)) return DoEventDepthUpdate(ReadDepthUpdate(FJSON));
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
  }

  virtual void DoEventDepthUpdate(const TDepthUpdate& aUpdate) {
    if (OnDepthUpdate) OnDepthUpdate(this, aUpdate);
  }

private:
  TvrxJSON FJSON;
};

// ---- The two clients ----


class TOurs : public TSide {
public:
  explicit TOurs(bool aBinance) : FBinance(aBinance) {}
  const char* Name() const override { return "ours"; }
  void Open(int aPort) override {
    FClient = TComponent::Create<TvrxWebSocketClient>();
    const std::string endpoint = "ws://127.0.0.1:" + std::to_string(aPort);
    FClient->SetURL(endpoint + "/");
    // A connection lost during a run ends the wait for its end message.
    auto lost = [this](const TvrxWSConnectionPtr&, int32_t) {
      FLost = true;
      FDone = 1;
      FDone.notify_all();
    };
    if (FBinance) {
      // The filter-style API hands every text on to the client's own OnMessage.
      FBinanceAPI = TComponent::Create<TvrxWSAPI_Binance>();
      FBinanceAPI->Binance().Endpoints.Stream = endpoint;
      FClient->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
        FJSON.Read(aText);
        if (IsDepthUpdate(FJSON)) return Update(ReadDepthUpdate(FJSON));
        End(aText);
      };
      FClient->OnDisconnect = lost;
      FBinanceAPI->SetClient(FClient.get());
    } else {
      FAPI = TComponent::Create<TDepthStreamAPI>();
      FAPI->OnDepthUpdate = [this](TComponent*, const TDepthUpdate& u) { Update(u); };
      FAPI->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { End(aText); };
      FAPI->OnDisconnect = lost;
      FAPI->SetClient(FClient.get());
    }
    if (!FClient->Connect(10000)) throw std::runtime_error("our client did not connect");
  }
  TRun Run(long aCount) override {
    FTally = TTally();
    FDone = 0;
    if (FLost) throw std::runtime_error("our client lost its connection");
    const double cpu = OwnCpuSeconds();
    const auto start = Clock::now();
    FClient->WriteData("push " + std::to_string(aCount));
    FDone.wait(0);
    TRun run{std::chrono::duration<double>(Clock::now() - start).count(), (OwnCpuSeconds() - cpu) * 1e6};
    if (FLost) throw std::runtime_error("our client lost its connection");
    if (FWrong) throw std::runtime_error("our client's updates do not match what the server sent");
    return run;
  }
  void Close() override {
    if (FAPI) FAPI->OnDisconnect = nullptr;
    FClient->OnDisconnect = nullptr;
    FClient->Disconnect(5000);
    // The API goes before the client it is attached to.
    FAPI.reset();
    FBinanceAPI.reset();
    FClient.reset();
  }

private:
  void Update(const TDepthUpdate& u) { FTally.Add(u); }
  void End(const std::string& aText) {
    TvrxJSON end;
    end.Read(aText);
    const IvrxObjectJSON e = end.GetNode("e"), n = end.GetNode("n"), check = end.GetNode("check");
    if (!e || e->GetValue().AsString() != "benchEnd" || !n || !check ||
        !FTally.Matches(n->GetValue().AsInt64(), check->GetValue().AsInt64()))
      FWrong = true;
    FDone = 1;
    FDone.notify_all();
  }

  bool FBinance;
  TComponentPtr<TvrxWebSocketClient> FClient;
  TComponentPtr<TDepthStreamAPI> FAPI;
  TComponentPtr<TvrxWSAPI_Binance> FBinanceAPI;
  // The read thread's document (Binance: the client's handler reads each text).
  TvrxJSON FJSON;
  // Written by the read thread; read once FDone is set.
  TTally FTally;
  std::atomic<int> FDone{0};
  std::atomic<bool> FWrong{false}, FLost{false};
};


class TNode : public TSide {
public:
  TNode(const std::string& aScript, const std::string& aModules) : FScript(aScript), FModules(aModules) {}
  const char* Name() const override { return "node ws"; }
  void Open(int aPort) override {
    FChild = std::make_unique<TChild>("node " + FScript + " " + FModules + " client " + std::to_string(aPort));
    const std::string answer = FChild->Line();
    if (answer != "ok") throw std::runtime_error("the node client did not connect: " + answer);
  }
  TRun Run(long aCount) override {
    FChild->Send("run " + std::to_string(aCount));
    const std::string answer = FChild->Line();
    if (answer.rfind("error", 0) == 0) throw std::runtime_error("node client: " + answer);
    std::istringstream fields(answer);
    double nanos = 0, micros = 0;
    fields >> nanos >> micros;
    return {nanos / 1e9, micros};
  }
  void Close() override {
    FChild->Send("close");
    FChild->Line();
    FChild.reset();
  }

private:
  std::string FScript, FModules;
  std::unique_ptr<TChild> FChild;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int rounds = 9;
  long count = 1000000;
  std::string modules = std::string(VRX_SOURCE_DIR) + "/tests/interop/node_modules";
  std::string api = "depth";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(arg.substr(9))) | 1;
    else if (arg.rfind("--count=", 0) == 0) count = std::max(20L, std::stol(arg.substr(8)));
    else if (arg.rfind("--node-modules=", 0) == 0) modules = arg.substr(15);
    else if (arg == "--api=depth" || arg == "--api=binance") api = arg.substr(6);
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    std::printf("stream_bench: skipped, node is not installed\n");
    return 0;
  }
  if (!Exists(modules + "/ws")) {
    std::printf("stream_bench: skipped, no ws in %s (npm ci in tests/interop)\n", modules.c_str());
    return 0;
  }
  const std::string script = std::string(VRX_SOURCE_DIR) + "/bench/stream_node_load.mjs";
  try {
    TChild server("node " + script + " " + modules + " serve");
    const std::string info = server.Line();
    const size_t colon = info.find(':');
    if (colon == std::string::npos) throw std::runtime_error("the server did not start: " + info);
    const int port = std::stoi(info.substr(colon + 1));

    TOurs ours(api == "binance");
    TNode node(script, modules);
    std::vector<TSide*> sides = {&ours, &node};
    const std::unique_ptr<TSide> reference = MakeReference();
    if (reference)
      sides.push_back(reference.get());
    else
      std::printf("Boost.Beast or simdjson not found: no C++ reference\n");
    const size_t n = sides.size();
    for (TSide* side : sides) side->Open(port);
    for (TSide* side : sides) side->Run(count / 10);  // warm-up

    std::printf("Depth updates of about 300 bytes pushed by a Node server over 127.0.0.1; %ld per client and "
                "round in two nested halves, %d rounds, medians; our client's API: %s. Load average before: %s\n\n",
                count, rounds, api.c_str(), LoadAverage().c_str());
    std::fflush(stdout);

    const long half = count / 2;
    std::mt19937 rng(20241212);
    std::vector<std::vector<double>> rate(n), cpu(n), cpuRatio(n), rateRatio(n);
    std::vector<double> serverCpu;
    for (int r = 0; r < rounds; ++r) {
      std::vector<TRun> total(n);
      double serverMicros = 0;
      // A random order of the clients, then its mirror image.
      std::vector<size_t> order(n);
      for (size_t s = 0; s < n; ++s) order[s] = s;
      std::shuffle(order.begin(), order.end(), rng);
      order.insert(order.end(), order.rbegin(), order.rend());
      for (size_t s : order) {
        const double before = ProcessCpuSeconds(server.Pid());
        const TRun run = sides[s]->Run(half);
        serverMicros += (ProcessCpuSeconds(server.Pid()) - before) * 1e6;
        total[s].Seconds += run.Seconds;
        total[s].CpuMicros += run.CpuMicros;
      }
      for (size_t s = 0; s < n; ++s) {
        rate[s].push_back(double(2 * half) / total[s].Seconds);
        cpu[s].push_back(total[s].CpuMicros / double(2 * half));
        // Messages per CPU second, ours over the other's: its CPU per message over ours.
        cpuRatio[s].push_back(total[s].CpuMicros / total[0].CpuMicros);
        rateRatio[s].push_back(total[s].Seconds / total[0].Seconds);
      }
      serverCpu.push_back(serverMicros / double(2 * n * half));
    }

    std::printf("%-15s %12s %14s\n", "client", "messages/s", "CPU us/msg");
    for (size_t s = 0; s < n; ++s)
      std::printf("%-15s %12.0f %14.3f\n", sides[s]->Name(), Median(rate[s]), Median(cpu[s]));
    std::printf("%-15s %12s %14.3f\n", "server", "", Median(serverCpu));
    for (size_t s = 1; s < n; ++s) {
      const std::vector<double>& c = cpuRatio[s];
      const std::vector<double>& t = rateRatio[s];
      std::printf("\nOurs over %s, per round (median [quartiles] min..max):\n", sides[s]->Name());
      std::printf("  messages per CPU second  %.2fx [%.2f..%.2f] %.2f..%.2f\n", Median(c), Median(c, 0.25),
                  Median(c, 0.75), Median(c, 0), Median(c, 1));
      std::printf("  messages per second      %.2fx [%.2f..%.2f] %.2f..%.2f\n", Median(t), Median(t, 0.25),
                  Median(t, 0.75), Median(t, 0), Median(t, 1));
      std::vector<double> over(c.size());
      for (size_t k = 0; k < c.size(); ++k) over[k] = 1 / c[k];
      std::printf("  our CPU per message over its %.2fx\n", Median(over));
    }
    std::fflush(stdout);

    // Cost of all the updates against ten times the cost of a tenth of them, the tenth
    // run before and after the whole so that a drift of the machine's speed cancels.
    std::vector<std::vector<double>> growTime(n), growCpu(n);
    for (int r = 0; r < std::max(5, rounds / 2 | 1); ++r)
      for (size_t s = 0; s < n; ++s) {
        const TRun before = sides[s]->Run(count / 10);
        const TRun large = sides[s]->Run(count);
        const TRun after = sides[s]->Run(count / 10);
        growTime[s].push_back(large.Seconds / (5 * (before.Seconds + after.Seconds)));
        growCpu[s].push_back(large.CpuMicros / (5 * (before.CpuMicros + after.CpuMicros)));
      }
    std::printf("\nGrowth from %ld to %ld updates (cost(n) / (10 * cost(n/10)), 1.0 = linear, medians):\n",
                count / 10, count);
    for (size_t s = 0; s < n; ++s)
      std::printf("  %-15s time %.2f  CPU %.2f\n", sides[s]->Name(), Median(growTime[s]), Median(growCpu[s]));
    std::printf("\nLoad average after: %s\n", LoadAverage().c_str());
    for (TSide* side : sides) side->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
