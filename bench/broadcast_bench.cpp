// Latency of a large broadcast: the time from Broadcast until every client, reading at
// full speed on a thread of its own, holds the whole message. The clients are idle
// between messages (nothing sent, nothing to read for a while), as a real-time feed's
// subscribers are between bursts, so the connections' own threads sit in their wait
// for the peer's bytes when a broadcast comes; the part of the message that the
// sockets do not take at once then waits for whoever writes it next.
//
// A listening server on 127.0.0.1, two WebSocket clients; rows for 1, 4 and 16 MiB.
// Each row runs its messages one after the other with a pause between them (not
// timed); by default 5 repetitions of 10 messages, and the medians are what counts:
// run the programs of both builds in turn (paired runs) and compare medians.
#include <benchmark/benchmark.h>

#include "connections/server/vrxWebSocket_Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vrx;

// A WebSocket client that counts what it reads, on a thread of its own.
class TCountingClient {
public:
  explicit TCountingClient(int aPort) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    if (connect(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(FHandle, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (recv(FHandle, &c, 1, 0) != 1) return;
      head += c;
    }
    Open = head.rfind("HTTP/1.1 101", 0) == 0;
    FReader = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const ssize_t n = recv(FHandle, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        Received += uint64_t(n);
      }
    });
  }
  ~TCountingClient() {
    shutdown(FHandle, SHUT_RDWR);
    if (FReader.joinable()) FReader.join();
    close(FHandle);
  }
  bool Open = false;
  std::atomic<uint64_t> Received{0};

private:
  int FHandle = -1;
  std::thread FReader;
};

void BM_LargeBroadcastLatency(benchmark::State& aState) {
  const size_t size = size_t(aState.range(0)) << 20;
  auto server = TComponent::Create<TvrxWSServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->SetActive(true);
  const int port = server->Bindings()[0].Port;
  std::vector<std::unique_ptr<TCountingClient>> clients;
  for (int i = 0; i < 2; ++i) clients.push_back(std::make_unique<TCountingClient>(port));
  while (server->Count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string payload(size, 'b');
  const TvrxBytesStream message(TBytes(payload.begin(), payload.end()));
  const uint64_t frame = size + 10;  // a server's frame head for a payload over 64 KiB
  uint64_t expected = 0;
  for (auto _ : aState) {
    // Idle clients: every connection's thread is back in its wait for the peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    expected += frame;
    const auto start = std::chrono::steady_clock::now();
    server->Broadcast(message, "", "", {}, {}, 0, stmNone);
    for (auto& client : clients)
      while (client->Received.load() < expected) std::this_thread::yield();
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(size));
  clients.clear();
  server->SetActive(false);
}
BENCHMARK(BM_LargeBroadcastLatency)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
