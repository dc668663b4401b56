// Echo round trips of 20-byte binary messages over loopback, against our echo server
// (ws_echo_server), a Boost.Beast echo server with a thread per connection
// (beast_echo_server) and Node's ws (ws_node_echo_server.mjs), at 1, 16 and 64
// connections, all driven by the one load client of this program.
//
// Each connection has its thread in the load client; a call lets every connection do
// RoundTrips echoes one after the other (send, wait for the echo), all connections at
// once, and returns when all are done. Ours and a peer run in paired rounds
// (bench_pairs.h): the speed-up is the peer's time over ours, above 1.0 when ours is
// faster. Then the cost of 10x the round trips on our server, which should be 10x.
//
// Options: --rounds=N --min-half-ms=X --seed=N (bench_pairs.h), --round-trips=N (per
// connection and call, default 20), --connections=1,16,64.
#include "bench_pairs.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vrx::bench;

std::string ProgramDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// A server program started for the run; its port comes from its "listening PORT" line.
class TServerProcess {
public:
  explicit TServerProcess(std::vector<std::string> aArgs) {
    int out[2];
    if (pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : aArgs) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256];
    if (f && fgets(line, sizeof line, f)) std::sscanf(line, "listening %d", &Port);
    if (f) fclose(f);
  }
  ~TServerProcess() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  int Port = 0;

private:
  pid_t FPid = -1;
};

// One WebSocket connection of the load client, written out byte by byte.
class TClientConnection {
public:
  explicit TClientConnection(int aPort) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    if (connect(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    const std::string request =
        "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Send(request);
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(FHandle, &c, 1, 0) == 1) head += c;
    if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("handshake: " + head);
    // A masked binary frame of 20 bytes.
    FFrame = std::string("\x82\x94", 2) + std::string("\x12\x34\x56\x78", 4);
    for (int i = 0; i < 20; ++i) FFrame += char(('a' + i) ^ "\x12\x34\x56\x78"[i % 4]);
  }
  ~TClientConnection() { close(FHandle); }

  void RoundTrip() {
    Send(FFrame);
    char answer[22];
    size_t got = 0;
    while (got < sizeof answer) {
      const ssize_t n = recv(FHandle, answer + got, sizeof answer - got, 0);
      if (n <= 0) throw std::runtime_error("echo lost");
      got += size_t(n);
    }
  }

private:
  void Send(const std::string& aBytes) {
    if (send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) != ssize_t(aBytes.size()))
      throw std::runtime_error("send");
  }
  int FHandle = -1;
  std::string FFrame;
};

// N connections, each with its thread; Run lets all of them do their round trips at
// once and waits for the last.
class TLoad {
public:
  TLoad(int aPort, int aConnections) {
    for (int i = 0; i < aConnections; ++i) FConnections.push_back(std::make_unique<TClientConnection>(aPort));
    for (int i = 0; i < aConnections; ++i) FThreads.emplace_back([this, i] { Work(*FConnections[size_t(i)]); });
  }
  ~TLoad() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FStart.notify_all();
    for (auto& t : FThreads) t.join();
  }
  void Run(int aRoundTrips) {
    std::unique_lock lock(FLock);
    FRoundTrips = aRoundTrips;
    FDone = 0;
    ++FGeneration;
    FStart.notify_all();
    FFinished.wait(lock, [&] { return FDone == FConnections.size(); });
  }

private:
  void Work(TClientConnection& aConnection) {
    uint64_t seen = 0;
    for (;;) {
      int roundTrips;
      {
        std::unique_lock lock(FLock);
        FStart.wait(lock, [&] { return FStop || FGeneration != seen; });
        if (FStop) return;
        seen = FGeneration;
        roundTrips = FRoundTrips;
      }
      for (int i = 0; i < roundTrips; ++i) aConnection.RoundTrip();
      std::lock_guard lock(FLock);
      if (++FDone == FConnections.size()) FFinished.notify_all();
    }
  }

  std::vector<std::unique_ptr<TClientConnection>> FConnections;
  std::vector<std::thread> FThreads;
  std::mutex FLock;
  std::condition_variable FStart, FFinished;
  uint64_t FGeneration = 0;
  int FRoundTrips = 0;
  size_t FDone = 0;
  bool FStop = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  TPairOptions options = ParsePairOptions(argc, argv);
  int roundTrips = 20;
  std::vector<int> counts = {1, 16, 64};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--round-trips=", 0) == 0) roundTrips = std::stoi(arg.substr(14));
    if (arg.rfind("--connections=", 0) == 0) {
      counts.clear();
      std::stringstream list(arg.substr(14));
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
    }
  }
  const std::string dir = ProgramDir();
  TServerProcess ours({dir + "/ws_echo_server", "0"});
  TServerProcess beast({dir + "/beast_echo_server", "0"});
  TServerProcess node({"node", std::string(VRX_BENCH_SOURCE_DIR) + "/ws_node_echo_server.mjs", "0"});
  std::printf("servers: ours %d, beast %d, node %d; %d round trips of 20 bytes per connection and call\n",
              ours.Port, beast.Port, node.Port, roundTrips);
  if (!ours.Port) return 1;

  PrintPairsHeader();
  for (int n : counts) {
    TLoad oursLoad(ours.Port, n);
    auto oursRun = [&] { oursLoad.Run(roundTrips); };
    for (auto* peer : {&beast, &node}) {
      if (!peer->Port) continue;
      TLoad peerLoad(peer->Port, n);
      const std::string name = std::to_string(n) + " connection" + (n == 1 ? "" : "s");
      const TPairResult r = RunPair(name, "ours", oursRun, peer == &beast ? "beast" : "node ws",
                                    [&] { peerLoad.Run(roundTrips); }, options);
      PrintPair(r);
      std::printf("%26s round trips/s: ours %.0f, %s %.0f\n", "", n * roundTrips / (r.OursMs / 1000),
                  r.Peer.c_str(), n * roundTrips / (r.PeerMs / 1000));
    }
  }

  // Growth: 10x the round trips per call on our server costs 10x the time.
  for (int n : counts) {
    TLoad load(ours.Port, n);
    TPairOptions growth = options;
    const TPairResult r = RunPair(std::to_string(n) + " conn, 10x work", "ours x10", [&] { load.Run(roundTrips * 10); },
                                  "ours x1", [&] { load.Run(roundTrips); }, growth);
    std::printf("ours, %d connection(s): 10x the round trips takes %.2fx the time (per-round median)\n", n,
                1.0 / r.Ratio);
  }
  return 0;
}
