// Echo round trips over loopback, against our echo server (ws_echo_server), a
// Boost.Beast echo server with a thread per connection (beast_echo_server) and, when
// asked, Node's ws (ws_node_echo_server.mjs), all driven by the one load client of
// this program. Binary messages of 20 B, 4 KiB, 64 KiB and 1 MiB, 16 connections by
// default.
//
// Each connection has its thread in the load client; a call lets every connection do
// its round trips one after the other (send, wait for the whole echo), all
// connections at once, and returns when all are done. Ours and a peer run in paired
// rounds (bench_pairs.h): the speed-up is the peer's time over ours, above 1.0 when
// ours is faster.
//
// Beside the time, what each server spent: CPU time (its threads' running time, from
// /proc/PID/task/*/schedstat) per round trip over the whole paired run, ours against the peer's (above 1.0 when ours
// spends less), and each server's memory after the pairs of its size: the peak
// resident set (VmHWM) and the resident set then (VmRSS). Every size gets fresh
// server processes, so the peak belongs to that size. Then the cost of 10x the round trips
// on our server, which should be 10x.
//
// Options: --rounds=N --min-half-ms=X --seed=N (bench_pairs.h), --sizes=20,4096,...
// (bytes), --connections=16,64, --round-trips=N (per connection and call for messages
// up to 16 KiB, default 20; larger messages do proportionally fewer, at least one),
// --peers=beast,node, --ours=PATH (the server program measured as ours; default the
// ws_echo_server beside this program, so that two builds can be compared),
// --frame-bytes=N (the load client cuts each message into frames of N bytes, as some
// clients do; default 0: one frame), --beast-auto-fragment (the Beast server cuts its
// echoes into 4 KiB frames, Beast's default; without it they leave whole, its fastest).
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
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

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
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
  // CPU seconds the process's threads have spent running, summed over its threads
  // from /proc (nanoseconds; threads that ended are not counted, and none end while a
  // pair runs: every connection keeps its thread).
  double CpuSeconds() const {
    double ns = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(FPid) + "/task", error)) {
      std::ifstream in(task.path() / "schedstat");
      double running = 0;
      if (in >> running) ns += running;
    }
    return ns / 1e9;
  }
  // A "VmHWM:" or "VmRSS:" line of /proc/PID/status, in MiB.
  double MemoryMiB(const std::string& aField) const {
    std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(aField, 0) == 0) return std::stod(line.substr(aField.size())) / 1024.0;
    return 0;
  }
  int Port = 0;

private:
  pid_t FPid = -1;
};

// One WebSocket connection of the load client, written out byte by byte: masked
// binary frames of the message size, echoes read whole.
class TClientConnection {
public:
  TClientConnection(int aPort, size_t aBytes, size_t aFrameBytes) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{30, 0};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(FHandle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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
    // The message in one frame, or cut into frames of aFrameBytes.
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    const size_t step = aFrameBytes == 0 ? std::max<size_t>(aBytes, 1) : aFrameBytes;
    for (size_t offset = 0; offset == 0 || offset < aBytes; offset += step) {
      const size_t length = std::min(step, aBytes - offset);
      const bool first = offset == 0, last = offset + length >= aBytes;
      FFrame += HeaderFor(length, true, first ? 0x2 : 0x0, last);
      FFrame.append(reinterpret_cast<const char*>(key), 4);
      for (size_t i = 0; i < length; ++i) FFrame += char(uint8_t('a' + (offset + i) % 26) ^ key[i % 4]);
    }
    FBytes = aBytes;
    FIn.resize(256 * 1024);
  }
  ~TClientConnection() { close(FHandle); }

  // Sends the message and reads its echo: one frame or several (a server may cut it),
  // data frames only.
  void RoundTrip() {
    Send(FFrame);
    uint64_t total = 0;
    for (bool fin = false; !fin;) {
      Need(2);
      const uint8_t b0 = uint8_t(FIn[FStart]), b1 = uint8_t(FIn[FStart + 1]);
      const size_t headerBytes = 2 + ((b1 & 0x7F) == 126 ? 2 : (b1 & 0x7F) == 127 ? 8 : 0) + (b1 & 0x80 ? 4 : 0);
      Need(headerBytes);
      const uint8_t op = b0 & 0x0F;
      if ((op != 0x2 && op != 0x0) || (b1 & 0x80)) throw std::runtime_error("unexpected echo frame");
      uint64_t length = b1 & 0x7F;
      if (length >= 126) {
        const size_t bytes = length == 126 ? 2 : 8;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | uint8_t(FIn[FStart + 2 + i]);
      }
      fin = (b0 & 0x80) != 0;
      FStart += headerBytes;
      total += length;
      // The payload is only counted.
      while (length > 0) {
        if (FStart == FEnd) Fill();
        const size_t n = size_t(std::min<uint64_t>(length, FEnd - FStart));
        FStart += n;
        length -= n;
      }
    }
    if (total != FBytes) throw std::runtime_error("echo of " + std::to_string(total) + " bytes");
  }

private:
  static std::string HeaderFor(size_t aBytes, bool aMasked, uint8_t aOp, bool aFin) {
    std::string h(1, char(aOp | (aFin ? 0x80 : 0)));
    const char mask = aMasked ? char(0x80) : 0;
    if (aBytes <= 125) {
      h += char(char(aBytes) | mask);
    } else if (aBytes <= 0xFFFF) {
      h += char(126 | mask);
      h += char(aBytes >> 8);
      h += char(aBytes & 0xFF);
    } else {
      h += char(127 | mask);
      for (int i = 7; i >= 0; --i) h += char((uint64_t(aBytes) >> (8 * i)) & 0xFF);
    }
    return h;
  }
  void Send(const std::string& aBytes) {
    size_t sent = 0;
    while (sent < aBytes.size()) {
      const ssize_t n = send(FHandle, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += size_t(n);
    }
  }
  // At least aBytes buffered from FStart on.
  void Need(size_t aBytes) {
    while (FEnd - FStart < aBytes) Fill();
  }
  void Fill() {
    if (FStart == FEnd) FStart = FEnd = 0;
    if (FEnd == FIn.size()) {
      std::memmove(FIn.data(), FIn.data() + FStart, FEnd - FStart);
      FEnd -= FStart;
      FStart = 0;
    }
    const ssize_t n = recv(FHandle, FIn.data() + FEnd, FIn.size() - FEnd, 0);
    if (n <= 0) throw std::runtime_error("echo lost");
    FEnd += size_t(n);
  }

  int FHandle = -1;
  size_t FBytes = 0;
  std::string FFrame;
  std::string FIn;  // received bytes between FStart and FEnd
  size_t FStart = 0, FEnd = 0;
};

// N connections, each with its thread; Run lets all of them do their round trips at
// once and waits for the last.
class TLoad {
public:
  TLoad(int aPort, int aConnections, size_t aBytes, size_t aFrameBytes) {
    for (int i = 0; i < aConnections; ++i)
      FConnections.push_back(std::make_unique<TClientConnection>(aPort, aBytes, aFrameBytes));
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
    if (!FError.empty()) throw std::runtime_error(FError);
    FServed += uint64_t(aRoundTrips) * FConnections.size();
  }
  // Round trips done so far.
  uint64_t Served() const { return FServed; }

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
      std::string error;
      try {
        for (int i = 0; i < roundTrips; ++i) aConnection.RoundTrip();
      } catch (const std::exception& e) {
        error = e.what();
      }
      std::lock_guard lock(FLock);
      if (!error.empty()) FError = error;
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
  std::string FError;
  uint64_t FServed = 0;
};

std::string SizeName(size_t aBytes) {
  if (aBytes >= 1024 * 1024 && aBytes % (1024 * 1024) == 0) return std::to_string(aBytes >> 20) + " MiB";
  if (aBytes >= 1024 && aBytes % 1024 == 0) return std::to_string(aBytes >> 10) + " KiB";
  return std::to_string(aBytes) + " B";
}

std::vector<long> ParseList(const std::string& aText) {
  std::vector<long> values;
  std::stringstream list(aText);
  for (std::string item; std::getline(list, item, ',');) values.push_back(std::stol(item));
  return values;
}

}  // namespace

int Run(int argc, char** argv) {
  TPairOptions options = ParsePairOptions(argc, argv);
  int roundTrips = 20;
  std::vector<long> sizes = {20, 4096, 65536, 1048576};
  std::vector<long> counts = {16};
  bool withBeast = true, withNode = false;
  size_t frameBytes = 0;
  bool beastAutoFragment = false;
  const std::string dir = ProgramDir();
  std::string oursPath = dir + "/ws_echo_server";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--round-trips=", 0) == 0) roundTrips = std::max(1, std::stoi(arg.substr(14)));
    else if (arg.rfind("--connections=", 0) == 0) counts = ParseList(arg.substr(14));
    else if (arg.rfind("--sizes=", 0) == 0) sizes = ParseList(arg.substr(8));
    else if (arg.rfind("--ours=", 0) == 0) oursPath = arg.substr(7);
    else if (arg.rfind("--frame-bytes=", 0) == 0) frameBytes = size_t(std::stoul(arg.substr(14)));
    else if (arg == "--beast-auto-fragment") beastAutoFragment = true;
    else if (arg.rfind("--peers=", 0) == 0) {
      withBeast = arg.find("beast") != std::string::npos;
      withNode = arg.find("node") != std::string::npos;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::printf("ours: %s\n", oursPath.c_str());
  if (frameBytes > 0) std::printf("the load client sends each message in frames of %zu bytes\n", frameBytes);

  struct TGrowth {
    std::string Name;
    double Factor;
  };
  std::vector<TGrowth> growth;
  std::vector<std::string> cpuLines, memoryLines;
  for (long size : sizes) {
    const size_t bytes = size_t(size);
    // The same round trips per call up to 16 KiB, fewer above (about the bytes of 20
    // round trips of 16 KiB, at least one), so a call stays long against its set-up.
    const int perCall = int(std::max<long>(1, std::min<long>(roundTrips, long(roundTrips) * 16384 / size)));
    TServerProcess ours({oursPath, "0"});
    if (!ours.Port) {
      std::fprintf(stderr, "our echo server did not start\n");
      return 1;
    }
    std::unique_ptr<TServerProcess> beast, node;
    if (withBeast) {
      std::vector<std::string> args{dir + "/beast_echo_server", "0"};
      if (beastAutoFragment) args.push_back("--auto-fragment");
      beast = std::make_unique<TServerProcess>(args);
    }
    if (withNode)
      node = std::make_unique<TServerProcess>(
          std::vector<std::string>{"node", std::string(VRX_BENCH_SOURCE_DIR) + "/ws_node_echo_server.mjs", "0"});
    std::printf("\n%s messages, %d round trip(s) per connection and call; servers: ours %d, beast %d, node %d\n",
                SizeName(bytes).c_str(), perCall, ours.Port, beast ? beast->Port : 0, node ? node->Port : 0);
    PrintPairsHeader();
    for (long n : counts) {
      TLoad oursLoad(ours.Port, int(n), bytes, frameBytes);
      for (TServerProcess* peer : {beast.get(), node.get()}) {
        if (!peer || !peer->Port) continue;
        const std::string peerName = peer == beast.get() ? "beast" : "node ws";
        TLoad peerLoad(peer->Port, int(n), bytes, frameBytes);
        const uint64_t oursBefore = oursLoad.Served(), peerBefore = peerLoad.Served();
        const double oursCpu = ours.CpuSeconds(), peerCpu = peer->CpuSeconds();
        const std::string name = SizeName(bytes) + " x" + std::to_string(n);
        const TPairResult r =
            RunPair(name, "ours", [&] { oursLoad.Run(perCall); }, peerName, [&] { peerLoad.Run(perCall); }, options);
        const double oursUs = (ours.CpuSeconds() - oursCpu) * 1e6 / double(oursLoad.Served() - oursBefore);
        const double peerUs = (peer->CpuSeconds() - peerCpu) * 1e6 / double(peerLoad.Served() - peerBefore);
        PrintPair(r);
        std::printf("%26s round trips/s: ours %.0f, %s %.0f\n", "", double(n * perCall) / (r.OursMs / 1000),
                    peerName.c_str(), double(n * perCall) / (r.PeerMs / 1000));
        char line[256];
        std::snprintf(line, sizeof line, "  %-14s ours %9.1f  %-7s %9.1f  %s/ours %.2fx", name.c_str(), oursUs,
                      peerName.c_str(), peerUs, peerName.c_str(), peerUs / oursUs);
        cpuLines.push_back(line);
      }
    }
    // Memory after the pairs, before the growth runs open connections of their own.
    char line[256];
    std::snprintf(line, sizeof line, "  %-8s ours %7.1f / %7.1f", SizeName(bytes).c_str(), ours.MemoryMiB("VmHWM:"),
                  ours.MemoryMiB("VmRSS:"));
    std::string memory = line;
    for (TServerProcess* peer : {beast.get(), node.get()}) {
      if (!peer || !peer->Port) continue;
      std::snprintf(line, sizeof line, "   %s %7.1f / %7.1f", peer == beast.get() ? "beast" : "node ws",
                    peer->MemoryMiB("VmHWM:"), peer->MemoryMiB("VmRSS:"));
      memory += line;
    }
    memoryLines.push_back(memory);
    // Growth: 10x the round trips per call on our server costs 10x the time.
    for (long n : counts) {
      TLoad load(ours.Port, int(n), bytes, frameBytes);
      const TPairResult r = RunPair(SizeName(bytes) + " x" + std::to_string(n) + ", 10x", "ours x10",
                                    [&] { load.Run(perCall * 10); }, "ours x1", [&] { load.Run(perCall); }, options);
      growth.push_back({SizeName(bytes) + " x" + std::to_string(n), 1.0 / r.Ratio});
    }
  }
  std::printf("\nServer CPU microseconds per round trip (threads' running time over the whole paired run; above "
              "1.0: ours spends less):\n");
  for (const std::string& l : cpuLines) std::printf("%s\n", l.c_str());
  std::printf("\nServer memory after the pairs, MiB: peak resident / resident (fresh servers per size):\n");
  for (const std::string& l : memoryLines) std::printf("%s\n", l.c_str());
  std::printf("\nGrowth of our time with 10x the round trips (time(10n) / time(n), 10 = linear):\n");
  for (const TGrowth& g : growth) std::printf("  %-14s %.2fx\n", g.Name.c_str(), g.Factor);
  std::printf("\nload average at end: %s\n", LoadAverage().c_str());
  return 0;
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ws_echo_bench: %s\n", e.what());
    return 1;
  }
}
