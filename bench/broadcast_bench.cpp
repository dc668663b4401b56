// Latency of a large broadcast: the time from Broadcast until every client, reading at
// full speed on a thread of its own, holds the whole message. The clients are idle
// between messages (nothing sent, nothing to read for a while), as a real-time feed's
// subscribers are between bursts, so the connections' own threads sit in their wait
// for the peer's bytes when a broadcast comes; the part of the message that the
// sockets do not take at once then waits for whoever writes it next.
//
// A listening server on 127.0.0.1, WebSocket clients over plain sockets and over TLS (a
// self-signed certificate made for the run); rows for 1, 4 and 16 MiB to two clients,
// and 4 MiB to 1, 4 and 8 clients (how the cost grows with the message and with the
// clients). Each row runs its messages one after the other with a pause between them
// (not timed); by default 5 repetitions of 10 messages, and the medians are what
// counts: run the programs of both builds in turn (paired runs) and compare medians.
//
// Silences: a read is one client reading one message; its silence is the longest time
// the client waited for its next bytes while the message was under way. Per row:
// longest_silence_ms (the largest of the row) and silences_100ms (reads with a silence
// over 100 ms). A connection's thread that is not woken for what waits shows here as
// silences of up to its idle wait (a second). After the rows, a summary per row over
// all its repetitions: reads, silences, the median time per message with its quartiles,
// and that time per MiB delivered (size x clients).
//
//   broadcast_bench [--work=N] [--idle-wait-ms=N] [Google Benchmark options]
// --work=N runs N times the repetitions (--work=10 for figures worth quoting).
// --idle-wait-ms=N makes the connections' idle wait N ms (default a second): with a long
// one, a wake that does not come shows as a silence of that length, told apart at once
// from a thread that was merely slow to run on a busy machine.
#include <benchmark/benchmark.h>

#include "connections/server/vrxWebSocket_Server.h"
#include "platform/net/SSLOpenSSL.h"
#include "platform/net/TCPClient.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vrx;

constexpr int64_t kSilenceMs = 100;

// A row's figures over all its repetitions, for the summary after the rows.
struct TRowTotals {
  size_t Bytes = 0;
  int Clients = 0;
  int64_t Reads = 0, Silences = 0, LongestUs = 0;
  std::vector<double> MessageMs;
};
std::map<std::string, TRowTotals> gTotals;
std::vector<std::string> gRowOrder;
int32_t gIdleWaitMs = 0;  // 0: the server's own

// The server with its connections' idle wait set from the command line.
class TBenchServer : public TvrxWSServer {
public:
  using TvrxWSServer::TvrxWSServer;
  void SetIdleWaitMs(int32_t aMs) { IdleWaitMs = aMs; }
};

double Quantile(std::vector<double> aValues, double aQ) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  const double at = aQ * double(aValues.size() - 1);
  const size_t low = size_t(at);
  const size_t high = std::min(low + 1, aValues.size() - 1);
  return aValues[low] + (aValues[high] - aValues[low]) * (at - double(low));
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A self-signed certificate for localhost and its key, in files of a directory of
// their own, removed with it.
class TCertificate {
public:
  TCertificate() {
    char dir[] = "/tmp/vrxbroadcastXXXXXX";
    if (!mkdtemp(dir)) return;
    Dir = dir;
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    if (FILE* f = fopen(CertFile().c_str(), "w")) {
      PEM_write_X509(f, cert);
      fclose(f);
    }
    if (FILE* f = fopen(KeyFile().c_str(), "w")) {
      PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
      fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TCertificate() {
    unlink(CertFile().c_str());
    unlink(KeyFile().c_str());
    rmdir(Dir.c_str());
  }
  std::string CertFile() const { return Dir + "/server.pem"; }
  std::string KeyFile() const { return Dir + "/server.key"; }
  std::string Dir;
};

// A WebSocket client on our own IO handler (plain or TLS) that counts what it reads,
// on a thread of its own, and the longest silence within a message.
class TCountingClient {
public:
  TCountingClient(int aPort, bool aTLS) {
    if (aTLS) {
      auto tls = std::make_shared<TIdSSLIOHandlerSocketOpenSSL>();
      tls->SSLOptions.VerifyPeer = false;
      FClient.SetIOHandler(tls);
    }
    FClient.Host = "127.0.0.1";
    FClient.Port = aPort;
    FClient.ConnectTimeout = 5000;
    try {
      FClient.Connect();
    } catch (const std::exception&) {
      return;
    }
    TIdIOHandler& io = *FClient.IOHandler();
    io.Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    const int64_t deadline = NowUs() + 10'000'000;
    while (head.find("\r\n\r\n") == std::string::npos && NowUs() < deadline) {
      io.CheckForDataOnSource(100);
      io.ReadBuffered(head, -1);
    }
    const size_t end = head.find("\r\n\r\n");
    Open = head.rfind("HTTP/1.1 101", 0) == 0 && end != std::string::npos;
    if (!Open) return;
    Received = head.size() - end - 4;
    FReader = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      int64_t last = NowUs();
      try {
        while (!FStop.load()) {
          const uint64_t before = Received.load();
          const size_t n = FClient.IOHandler()->ReadInto(buffer.data(), buffer.size(), 100);
          if (n == 0) continue;
          const int64_t now = NowUs();
          // Within a message: some of it came, not all.
          if (before > MessageStart.load() && before < Expected.load())
            Silence = std::max<int64_t>(Silence.load(), now - last);
          last = now;
          Received += n;
        }
      } catch (const std::exception&) {
      }
    });
  }
  ~TCountingClient() {
    FStop = true;
    if (FReader.joinable()) FReader.join();
    try {
      FClient.Disconnect();
    } catch (const std::exception&) {
    }
  }
  bool Open = false;
  std::atomic<uint64_t> Received{0};
  // Set by the timing thread: where the message under way starts and ends.
  std::atomic<uint64_t> MessageStart{0}, Expected{0};
  // The longest silence within the message under way, in microseconds.
  std::atomic<int64_t> Silence{0};

private:
  TIdTCPClient FClient;
  std::atomic<bool> FStop{false};
  std::thread FReader;
};

void RunLargeBroadcast(benchmark::State& aState, bool aTLS) {
  const size_t size = size_t(aState.range(0)) << 20;
  const int clientCount = int(aState.range(1));
  const std::string row = std::string(aTLS ? "wss" : "ws") + " " + std::to_string(aState.range(0)) + " MiB x " +
                          std::to_string(clientCount);
  if (!gTotals.count(row)) gRowOrder.push_back(row);
  TRowTotals& totals = gTotals[row];
  totals.Bytes = size;
  totals.Clients = clientCount;
  const TCertificate certificate;
  auto server = TComponent::Create<TBenchServer>();
  if (gIdleWaitMs > 0) server->SetIdleWaitMs(gIdleWaitMs);
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  if (aTLS) {
    server->SSLOptions().CertFile = certificate.CertFile();
    server->SSLOptions().KeyFile = certificate.KeyFile();
    server->SetSSL(true);
  }
  server->SetActive(true);
  const int port = server->Bindings()[0].Port;
  std::vector<std::unique_ptr<TCountingClient>> clients;
  for (int i = 0; i < clientCount; ++i) clients.push_back(std::make_unique<TCountingClient>(port, aTLS));
  for (auto& client : clients)
    if (!client->Open) {
      aState.SkipWithError("a client could not open");
      return;
    }
  while (server->Count() < clientCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string payload(size, 'b');
  const TvrxBytesStream message(TBytes(payload.begin(), payload.end()));
  const uint64_t frame = size + 10;  // a server's frame head for a payload over 64 KiB
  uint64_t expected = 0;
  int64_t longest = 0, silences = 0;
  for (auto _ : aState) {
    // Idle clients: every connection's thread is back in its wait for the peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& client : clients) {
      client->Silence = 0;
      client->MessageStart = expected;
      client->Expected = expected + frame;
    }
    expected += frame;
    const auto start = std::chrono::steady_clock::now();
    server->Broadcast(message, "", "", {}, {}, 0, stmNone);
    for (auto& client : clients)
      while (client->Received.load() < expected) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    aState.SetIterationTime(seconds);
    totals.MessageMs.push_back(seconds * 1000);
    for (auto& client : clients) {
      const int64_t silence = client->Silence.load();
      longest = std::max(longest, silence);
      if (silence > kSilenceMs * 1000) ++silences;
    }
  }
  totals.Reads += int64_t(aState.iterations()) * clientCount;
  totals.Silences += silences;
  totals.LongestUs = std::max(totals.LongestUs, longest);
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(size) * clientCount);
  aState.counters["longest_silence_ms"] = double(longest) / 1000.0;
  aState.counters["silences_100ms"] = double(silences);
  clients.clear();
  server->SetActive(false);
}

void PrintSummary() {
  std::printf("\n%-18s %6s %9s %12s %12s %20s %12s\n", "row", "reads", "silences", "longest_ms", "median_ms",
              "quartiles_ms", "ms_per_MiB");
  for (const std::string& row : gRowOrder) {
    const TRowTotals& t = gTotals[row];
    const double median = Quantile(t.MessageMs, 0.5);
    const double mib = double(t.Bytes) / double(1 << 20) * t.Clients;
    std::printf("%-18s %6lld %9lld %12.1f %12.2f %9.2f..%-10.2f %12.3f\n", row.c_str(), (long long)t.Reads,
                (long long)t.Silences, double(t.LongestUs) / 1000.0, median, Quantile(t.MessageMs, 0.25),
                Quantile(t.MessageMs, 0.75), mib > 0 ? median / mib : 0.0);
  }
  std::printf("silences: reads (one client, one message) with a silence over %lld ms mid-message\n",
              (long long)kSilenceMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // --work=N, --idle-wait-ms=N (see the top); the rest goes to Google Benchmark.
  int work = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--work=", 7) == 0)
      work = std::max(1, std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--idle-wait-ms=", 15) == 0)
      gIdleWaitMs = std::max(0, std::atoi(argv[i] + 15));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  for (const bool tls : {false, true}) {
    auto* b = benchmark::RegisterBenchmark(tls ? "BM_LargeBroadcastLatencyTLS" : "BM_LargeBroadcastLatency",
                                           [tls](benchmark::State& aState) { RunLargeBroadcast(aState, tls); });
    // Size in MiB, clients.
    b->Args({1, 2})->Args({4, 2})->Args({16, 2})->Args({4, 1})->Args({4, 4})->Args({4, 8});
    b->Iterations(10)->Repetitions(5 * work)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
