// HTTP GET over loopback, one new connection per call, ours (TvrxIdHTTP, one object
// per call as the REST clients use it) against libcurl (see CurlGet)
// in the same run. Each iteration makes one call with each client, alternating which
// goes first, so both see the same machine state; the counters give each side's
// rate and their ratio, and repetitions give medians.
// Targets: >= 0.8x libcurl's requests/s at 1 KiB, >= 0.9x its throughput at 1 MiB.
// 10 KiB and 10 MiB show how the cost grows with 10x the body. BM_ChunkedRead times
// the answer reader alone (see there).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#ifdef VRX_HAVE_CURL
#include <curl/curl.h>
#endif

#include "bench_http_server.h"
#include "http/vrxHTTP_Client.h"
#include "platform/net/HTTPResponseReader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers with a body of the size the path names ("/<bytes>") and closes.
vrx::bench::THTTPAnswerServer MakeBodyServer() {
  return vrx::bench::THTTPAnswerServer(
      [body = std::string(), answer = std::string()](const std::string& aHead) mutable -> const std::string& {
        const size_t size = std::strtoul(aHead.c_str() + aHead.find('/') + 1, nullptr, 10);
        if (body.size() != size) body.assign(size, 'b');
        answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        answer += body;
        return answer;
      },
      128);
}

vrx::bench::THTTPAnswerServer& Server() {
  static vrx::bench::THTTPAnswerServer server = MakeBodyServer();
  return server;
}

std::string Url(size_t aBytes) { return "http://127.0.0.1:" + std::to_string(Server().Port) + "/" + std::to_string(aBytes); }

size_t OursGet(const std::string& aURL) {
  vrx::TvrxIdHTTP http;
  std::string body;
  http.Get(aURL, body);
  return body.size();
}

#ifdef VRX_HAVE_CURL
size_t CurlWrite(char* aData, size_t aSize, size_t aCount, void* aUser) {
  static_cast<std::string*>(aUser)->append(aData, aSize * aCount);
  return aSize * aCount;
}

// libcurl at its best for one connection per call: one easy handle kept across
// calls (its set-up is not counted), a fresh connection each time, a 512 KiB
// receive buffer and the body reserved ahead.
size_t CurlGet(const std::string& aURL, size_t aExpected) {
  static CURL* curl = curl_easy_init();
  std::string body;
  body.reserve(aExpected);
  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (curl_easy_perform(curl) != CURLE_OK) body.clear();
  return body.size();
}
#endif

void BM_Get(benchmark::State& aState) {
  const size_t bytes = size_t(aState.range(0));
  const std::string url = Url(bytes);
  double oursSeconds = 0, curlSeconds = 0;
  int64_t calls = 0;
  bool oursFirst = true;
  for (auto _ : aState) {
    auto timeOurs = [&] {
      const auto start = Clock::now();
      if (OursGet(url) != bytes) aState.SkipWithError("short body (ours)");
      oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    };
#ifdef VRX_HAVE_CURL
    auto timeCurl = [&] {
      const auto start = Clock::now();
      if (CurlGet(url, bytes) != bytes) aState.SkipWithError("short body (libcurl)");
      curlSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (oursFirst) {
      timeOurs();
      timeCurl();
    } else {
      timeCurl();
      timeOurs();
    }
#else
    timeOurs();
#endif
    oursFirst = !oursFirst;
    ++calls;
  }
  aState.counters["ours_req_s"] = double(calls) / oursSeconds;
  aState.counters["ours_MiB_s"] = double(calls) * double(bytes) / oursSeconds / (1024.0 * 1024.0);
#ifdef VRX_HAVE_CURL
  aState.counters["curl_req_s"] = double(calls) / curlSeconds;
  aState.counters["curl_MiB_s"] = double(calls) * double(bytes) / curlSeconds / (1024.0 * 1024.0);
  aState.counters["ratio"] = curlSeconds / oursSeconds;
#endif
}

BENCHMARK(BM_Get)->Arg(1024)->Arg(10 * 1024)->Arg(1024 * 1024)->Arg(10 * 1024 * 1024)->UseRealTime();

// The answer reader alone over a chunked answer fed in 64 KiB blocks, as the client
// reads it: range(0) bytes a chunk, about range(1) bytes on the wire. Target: the cost
// per wire byte stays flat as the answer grows (one-byte chunks at 24 MiB within 1.5x
// of their cost at 1.5 MiB): each block is walked once, never copied again per
// chunk. "wire_ns_per_byte" of the one-chunk runs shows what framing alone costs.
void BM_ChunkedRead(benchmark::State& aState) {
  const size_t chunk = size_t(aState.range(0));
  const size_t wireBytes = size_t(aState.range(1));
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  answer.reserve(wireBytes + 64);
  size_t bodyBytes = 0;
  char size[32];
  while (answer.size() < wireBytes) {
    const size_t n = std::min(chunk, std::max<size_t>(wireBytes - answer.size(), 1));
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    answer += size;
    answer.append(n, 'c');
    answer += "\r\n";
    bodyBytes += n;
  }
  answer += "0\r\n\r\n";
  double seconds = 0;
  for (auto _ : aState) {
    const auto start = Clock::now();
    vrx::TIdHTTPResponseReader reader(false, {64 * 1024, bodyBytes});
    bool done = false;
    for (size_t at = 0; at < answer.size() && !done; at += 64 * 1024)
      done = reader.ReceiveData(std::string_view(answer).substr(at, 64 * 1024));
    if (!done || reader.Body.size() != bodyBytes) aState.SkipWithError("wrong body");
    benchmark::DoNotOptimize(reader.Body.data());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  aState.counters["wire_ns_per_byte"] = seconds * 1e9 / (double(answer.size()) * double(aState.iterations()));
}

BENCHMARK(BM_ChunkedRead)
    ->Args({24 << 20, 24 << 20})
    ->Args({1, 3 << 19})
    ->Args({1, 6 << 20})
    ->Args({1, 24 << 20})
    ->Unit(benchmark::kMillisecond);

struct TCurlGlobal {
#ifdef VRX_HAVE_CURL
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~TCurlGlobal() { curl_global_cleanup(); }
#endif
} curlGlobal;

}  // namespace

BENCHMARK_MAIN();
