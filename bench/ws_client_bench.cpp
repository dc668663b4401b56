// Round trips of our WebSocket client against one local echo server, side by side with
// a synchronous Boost.Beast client and a Node "ws" client, in the same run.
//
// Echo servers, one after the other: Node "ws" (bench/ws_node_load.mjs serve, several
// processes sharing the listening socket, no compression) and the Boost.Beast echo
// server with a thread per connection (bench/beast_echo_server, echoes in one frame),
// so that a slow server never decides a ratio. The Node client is the same script in
// client mode, driven over a pipe. Every client does the same work: each of its
// connections sends a binary message, sends the next once the echo is back, a fixed
// number of times, all connections at once. Cases: 20-byte, 64 KiB and 1 MiB messages,
// 1 and 16 connections. Connections are opened once per case; then each round runs the
// three clients in a random order, and the table shows the medians over the rounds of
// round trips per second and of the per-round ratios ours / peer (above 1.0 when ours
// is faster), with their quartiles. With sixteen connections the shared echo server
// may set the pace for every client; the second table therefore shows what each
// client itself spent: CPU time (user and system) per round trip, medians over the
// rounds (ours and Beast from this process's usage while only that side runs, Node
// from its process's counters, in clock ticks, so short runs read coarse). A last
// table shows how our time grows when the work grows tenfold (1.0: linear).
//
// Our client is used as an application would use it: the OnBinary handler (on the
// read thread, NotifyEvents neNoSync) sends the next message. Beast runs one thread
// per connection doing write and read; its frames are not cut into pieces
// (auto_fragment off, its fastest setting). Node runs all its connections on its one
// event loop.
//
// Options: --rounds=N (default 9), --scale=X (work per run, default 1),
// --servers=node,beast (default both), --server-workers=N (Node processes, default
// 4), --node-modules=<folder> (default the interop peers' tests/interop/node_modules),
// --sizes=20,65536,1048576 (bytes; default all).
#include "bench_process.h"

#include "connections/vrxWebSocket.h"

#if VRX_HAVE_BEAST
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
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

std::string ProgramDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// One side of the comparison: opens its connections, runs the round trips and returns
// the seconds they took.
class TSide {
public:
  virtual ~TSide() = default;
  virtual const char* Name() const = 0;
  virtual void Open(int aPort, int aConnections) = 0;
  virtual double Run(size_t aBytes, long aCount) = 0;
  virtual void Close() = 0;
  // The CPU seconds the side's own process has used so far.
  virtual double CpuSeconds() { return OwnCpuSeconds(); }
};

// ---- ours ----

class TOurs : public TSide {
  struct TConnection {
    TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
    TvrxBytesStream Message;
    size_t Bytes = 0;
    std::atomic<long> Left{0};
    std::atomic<int> Done{0};
    std::atomic<bool> Wrong{false};
  };

public:
  const char* Name() const override { return "ours"; }
  void Open(int aPort, int aConnections) override {
    for (int i = 0; i < aConnections; ++i) {
      auto c = std::make_unique<TConnection>();
      TConnection* p = c.get();
      c->Client->SetURL("ws://127.0.0.1:" + std::to_string(aPort) + "/");
      c->Client->OnBinary = [p](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
        if (size_t(aData.Size()) != p->Bytes) p->Wrong = true;
        if (p->Left.fetch_sub(1) > 1) {
          p->Client->WriteData(p->Message);
        } else {
          p->Done.store(1);
          p->Done.notify_all();
        }
      };
      if (!c->Client->Connect(10000)) throw std::runtime_error("our client did not connect");
      FConnections.push_back(std::move(c));
    }
  }
  double Run(size_t aBytes, long aCount) override {
    for (auto& c : FConnections) {
      if (c->Bytes != aBytes) {
        c->Message = TvrxBytesStream(TBytes(aBytes, 'a'));
        c->Bytes = aBytes;
      }
      c->Left = aCount;
      c->Done = 0;
    }
    const auto start = Clock::now();
    for (auto& c : FConnections) c->Client->WriteData(c->Message);
    for (auto& c : FConnections) c->Done.wait(0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& c : FConnections)
      if (c->Wrong) throw std::runtime_error("our client received an echo of the wrong size");
    return seconds;
  }
  void Close() override {
    for (auto& c : FConnections) c->Client->Disconnect(5000);
    FConnections.clear();
  }

private:
  std::vector<std::unique_ptr<TConnection>> FConnections;
};

// ---- Boost.Beast, synchronous ----

#if VRX_HAVE_BEAST
class TBeast : public TSide {
  struct TConnection {
    boost::asio::io_context Context;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> Stream{Context};
    boost::beast::flat_buffer Buffer;
  };

public:
  const char* Name() const override { return "beast"; }
  void Open(int aPort, int aConnections) override {
    using boost::asio::ip::tcp;
    for (int i = 0; i < aConnections; ++i) {
      auto c = std::make_unique<TConnection>();
      c->Stream.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), uint16_t(aPort)));
      c->Stream.next_layer().set_option(tcp::no_delay(true));
      c->Stream.handshake("127.0.0.1:" + std::to_string(aPort), "/");
      c->Stream.binary(true);
      c->Stream.auto_fragment(false);
      c->Stream.read_message_max(64 << 20);
      FConnections.push_back(std::move(c));
    }
  }
  double Run(size_t aBytes, long aCount) override {
    const std::string message(aBytes, 'a');
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (auto& c : FConnections)
      threads.emplace_back([&, p = c.get()] {
        for (long i = 0; i < aCount; ++i) {
          p->Stream.write(boost::asio::buffer(message));
          p->Stream.read(p->Buffer);
          if (p->Buffer.size() != aBytes) wrong = true;
          p->Buffer.consume(p->Buffer.size());
        }
      });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (wrong) throw std::runtime_error("beast received an echo of the wrong size");
    return seconds;
  }
  void Close() override {
    for (auto& c : FConnections) {
      boost::system::error_code ignored;
      c->Stream.close(boost::beast::websocket::close_code::normal, ignored);
    }
    FConnections.clear();
  }

private:
  std::vector<std::unique_ptr<TConnection>> FConnections;
};
#endif

// ---- Node "ws" ----

class TNode : public TSide {
public:
  TNode(const std::string& aScript, const std::string& aModules) : FScript(aScript), FModules(aModules) {}
  const char* Name() const override { return "node ws"; }
  void Open(int aPort, int aConnections) override {
    FChild = std::make_unique<TChild>("node " + FScript + " " + FModules + " client " + std::to_string(aPort));
    FChild->Send("open " + std::to_string(aConnections));
    if (FChild->Line() != "ok") throw std::runtime_error("the node client did not connect");
  }
  double Run(size_t aBytes, long aCount) override {
    FChild->Send("run " + std::to_string(aBytes) + " " + std::to_string(aCount));
    const std::string answer = FChild->Line();
    if (answer.rfind("error", 0) == 0) throw std::runtime_error("node client: " + answer);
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
  size_t Bytes;
  int Connections;
  long Count;  // round trips per connection and run
};

std::string SizeName(size_t aBytes) {
  if (aBytes >= 1024 * 1024) return std::to_string(aBytes >> 20) + " MiB";
  return aBytes >= 1024 ? std::to_string(aBytes / 1024) + " KiB" : std::to_string(aBytes) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int rounds = 9, workers = 4;
  double scale = 1;
  bool withNode = true, withBeast = true;
  std::vector<size_t> sizes = {20, 65536, 1048576};
  std::string modules = std::string(VRX_SOURCE_DIR) + "/tests/interop/node_modules";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(arg.substr(9))) | 1;
    else if (arg.rfind("--scale=", 0) == 0) scale = std::stod(arg.substr(8));
    else if (arg.rfind("--server-workers=", 0) == 0) workers = std::max(1, std::stoi(arg.substr(17)));
    else if (arg.rfind("--node-modules=", 0) == 0) modules = arg.substr(15);
    else if (arg.rfind("--servers=", 0) == 0) {
      withNode = arg.find("node") != std::string::npos;
      withBeast = arg.find("beast") != std::string::npos;
    } else if (arg.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      std::stringstream list(arg.substr(8));
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(size_t(std::stoul(item)));
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  const std::string script = std::string(VRX_SOURCE_DIR) + "/bench/ws_node_load.mjs";
  try {
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    for (const char* serverName : {"node", "beast"}) {
      if (std::string(serverName) == "node" ? !withNode : !withBeast) continue;
      // The echo server: Node's processes print {"port": N}, Beast's "listening N".
      std::unique_ptr<TChild> server;
      int port = 0;
      if (std::string(serverName) == "node") {
        server = std::make_unique<TChild>("node " + script + " " + modules + " serve " + std::to_string(workers));
        const std::string info = server->Line();
        port = std::stoi(info.substr(info.find(':') + 1));
      } else {
        server = std::make_unique<TChild>(ProgramDir() + "/beast_echo_server 0");
        const std::string info = server->Line();
        port = std::stoi(info.substr(info.find(' ') + 1));
      }

      std::vector<std::unique_ptr<TSide>> sides;
      sides.push_back(std::make_unique<TOurs>());
#if VRX_HAVE_BEAST
      sides.push_back(std::make_unique<TBeast>());
#else
      std::printf("Boost.Beast not found: built without it\n");
#endif
      sides.push_back(std::make_unique<TNode>(script, modules));

      const TCase allCases[] = {{20, 1, 2000},   {20, 16, 500},    {65536, 1, 200},
                                {65536, 16, 40}, {1048576, 1, 20}, {1048576, 16, 4}};
      std::vector<TCase> cases;
      for (const TCase& c : allCases)
        if (std::find(sizes.begin(), sizes.end(), c.Bytes) != sizes.end()) cases.push_back(c);
      std::mt19937 rng(20241212);
      if (std::string(serverName) == "node")
        std::printf("\nEcho server: node ws, %d processes. ", workers);
      else
        std::printf("\nEcho server: Boost.Beast, a thread per connection. ");
      std::printf("%d rounds; round trips/s are medians, ratios are medians of the per-round ratios ours/peer "
                  "[quartiles].\n\n",
                  rounds);
      std::printf("%-8s %5s %12s", "message", "conns", "ours rt/s");
      for (size_t s = 1; s < sides.size(); ++s) std::printf(" %12s", (std::string(sides[s]->Name()) + " rt/s").c_str());
      for (size_t s = 1; s < sides.size(); ++s)
        std::printf("   %-22s", ("ours/" + std::string(sides[s]->Name())).c_str());
      std::printf("\n");
      std::fflush(stdout);

      struct TGrowth {
        std::string Name;
        double Ratio;
      };
      std::vector<TGrowth> growth;
      std::vector<std::string> cpuLines;
      for (const TCase& c : cases) {
        const long count = std::max(1L, long(double(c.Count) * scale));
        for (auto& side : sides) side->Open(port, c.Connections);
        for (auto& side : sides) side->Run(c.Bytes, std::max(1L, count / 10));  // warm-up
        std::vector<std::vector<double>> rates(sides.size()), ratios(sides.size()), cpu(sides.size());
        std::vector<size_t> order(sides.size());
        for (int r = 0; r < rounds; ++r) {
          for (size_t s = 0; s < order.size(); ++s) order[s] = s;
          std::shuffle(order.begin(), order.end(), rng);
          std::vector<double> seconds(sides.size());
          for (size_t s : order) {
            const double before = sides[s]->CpuSeconds();
            seconds[s] = sides[s]->Run(c.Bytes, count);
            cpu[s].push_back((sides[s]->CpuSeconds() - before) * 1e6 / (double(count) * c.Connections));
          }
          for (size_t s = 0; s < sides.size(); ++s) {
            rates[s].push_back(double(count) * c.Connections / seconds[s]);
            ratios[s].push_back(seconds[s] / seconds[0]);
          }
        }
        // Our time for ten times the work, against ten times our time for the work.
        std::vector<double> tenfold;
        for (int r = 0; r < std::max(3, rounds / 3); ++r) {
          const double once = sides[0]->Run(c.Bytes, count);
          const double ten = sides[0]->Run(c.Bytes, count * 10);
          tenfold.push_back(ten / (10 * once));
        }
        const std::string name = SizeName(c.Bytes) + " x" + std::to_string(c.Connections);
        growth.push_back({name, Median(tenfold)});
        std::string line;
        for (size_t s = 0; s < sides.size(); ++s) {
          char cell[64];
          std::snprintf(cell, sizeof cell, "  %s %.1f", sides[s]->Name(), Median(cpu[s]));
          line += cell;
        }
        cpuLines.push_back("  " + name + ":" + line);
        for (auto& side : sides) side->Close();

        std::printf("%-8s %5d %12.0f", SizeName(c.Bytes).c_str(), c.Connections, Median(rates[0]));
        for (size_t s = 1; s < sides.size(); ++s) std::printf(" %12.0f", Median(rates[s]));
        for (size_t s = 1; s < sides.size(); ++s) {
          char cell[64];
          std::snprintf(cell, sizeof cell, "%.2fx [%.2f..%.2f]", Median(ratios[s]), Median(ratios[s], 0.25),
                        Median(ratios[s], 0.75));
          std::printf("   %-22s", cell);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
      std::printf("\nCPU microseconds per round trip, the client's own process (medians):\n");
      for (const std::string& l : cpuLines) std::printf("%s\n", l.c_str());
      std::printf("\nGrowth of our time with 10x the round trips (time(10n) / (10 * time(n)), 1.0 = linear):\n");
      for (const TGrowth& g : growth) std::printf("  %-12s %.2f\n", g.Name.c_str(), g.Ratio);
      std::fflush(stdout);
    }
    std::printf("\nload average at end: %s\n", LoadAverage().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_client_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
