// The traffic log's cost on an answer, log on against log off, in paired rounds
// (bench_pairs.h): both sides do the same work in the same rounds, so a busy machine
// weighs on both alike; the printed ratio is the median per-round slow-down of log on.
//
// - "client": the HTTP client (TvrxIdHTTP) reads an answer over loopback whose body
//   has no line end (a one-line JSON text) in 64-byte chunks, with its traffic log on
//   (a file under /tmp) or off.
// - "log alone": the HTTP answer reader over the same answer in 16 KiB reads, alone or
//   with the log's intercept beside it (units, redaction, the file write).
// - "secrets": the log alone (as above) with 1,000 registered secret values against
//   the same log with none, over a body that is full of what the secret matcher
//   reads as encodings (%XX, JSON escapes, character references) and of near misses
//   of the values.
// - "messages": a decoded log's received messages that end where a registered value
//   may go on ("x eyJ", the start of every JWT), 20,000 of them, with a 4 KiB value
//   registered against a 32-byte one: a message's cost must not grow with the longest
//   value (the matcher reads on across message ends, never back).
// Targets: the client with its log on within 3x of it with its log off at 1, 4 and
// 16 MB, and the cost per byte flat as the answer grows: the log searches only the
// bytes each read adds for a line end, so its cost is linear in the body. The
// matcher finds every value at once: its cost per byte stays flat as the body grows.
//
//   log_bench [--rounds=N] [--min-half-ms=X] [--seed=N] [--sizes=1,4,16] [--messages-only]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_http_server.h"
#include "bench_pairs.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "http/vrxHTTP_Client.h"
#include "platform/net/HTTPResponseReader.h"

namespace {

constexpr size_t kChunkBytes = 64;
constexpr size_t kReadBytes = 16 * 1024;

std::string OneLineJSON(size_t aBytes) {
  std::string body = "{\"data\":\"";
  while (body.size() + 2 < aBytes) body += "abcdefghijklmnopqrstuvwxyz0123456789";
  body.resize(aBytes - 2);
  return body + "\"}";
}

std::string ChunkedAnswer(const std::string& aBody) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                       "Connection: close\r\n\r\n";
  answer.reserve(aBody.size() * 2);
  char size[32];
  for (size_t at = 0; at < aBody.size(); at += kChunkBytes) {
    const size_t n = std::min(kChunkBytes, aBody.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    answer += size;
    answer.append(aBody, at, n);
    answer += "\r\n";
  }
  return answer + "0\r\n\r\n";
}

size_t gSink = 0;

void ClientGet(const std::string& aURL, const std::string& aLogFile, size_t aExpected) {
  vrx::TvrxIdHTTP http;
  http.ReadTimeout = 60000;
  if (!aLogFile.empty()) {
    http.Log = true;
    http.LogOptions().FileName = aLogFile;
  }
  const std::string body = http.Get(aURL);
  if (body.size() != aExpected) {
    std::fprintf(stderr, "wrong body: %zu bytes of %zu\n", body.size(), aExpected);
    std::exit(1);
  }
  gSink += body.size();
}

void ReadAlone(const std::string& aAnswer, size_t aExpected, vrx::TvrxIdLogFileClient* aLog) {
  vrx::TIdHTTPResponseReader reader(false, {64 * 1024, aExpected});
  if (aLog) aLog->Connect();
  bool done = false;
  std::string block;
  for (size_t at = 0; at < aAnswer.size() && !done; at += kReadBytes) {
    block.assign(aAnswer, at, kReadBytes);
    if (aLog) aLog->Receive(block);
    done = reader.ReceiveData(block);
  }
  if (aLog) aLog->Disconnect();
  if (!done || reader.Body.size() != aExpected) std::exit(1);
  gSink += reader.Body.size();
}

void Print(const vrx::bench::TPairResult& r, size_t aWireBytes) {
  // RunPair's ratio is peer (log off) over ours (log on): its inverse is the slow-down.
  std::printf("%-22s log on %9.2f ms (%6.1f ns/B)  log off %9.2f ms (%6.1f ns/B)  log on/off %6.2fx"
              "  (quartiles %.2f..%.2f, %d rounds)\n",
              r.Name.c_str(), r.OursMs, r.OursMs * 1e6 / double(aWireBytes), r.PeerMs,
              r.PeerMs * 1e6 / double(aWireBytes), 1 / r.Ratio, 1 / r.RatioP75, 1 / r.RatioP25, r.Rounds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vrx::bench::HoldFreedMemory();
  vrx::bench::TPairOptions options = vrx::bench::ParsePairOptions(argc, argv);
  std::vector<size_t> sizes{1, 4, 16};
  bool messagesOnly = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--messages-only") == 0) messagesOnly = true;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      sizes.clear();
      for (const char* p = argv[i] + 8; *p; ++p) {
        sizes.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
        if (!*p) break;
      }
    }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vrx-log-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string logFile = (dir / "client.log").string();
  std::string answer;
  vrx::bench::THTTPAnswerServer server([&answer](const std::string&) -> const std::string& { return answer; });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/answer";
  vrx::TvrxIdLogFileClient log;
  log.FileName = logFile;
  log.SetActive(true);
  {
    // Decoded messages whose end may begin a registered value.
    constexpr int kMessages = 20000;
    vrx::TvrxIdLogFileClient longValue, shortValue;
    for (auto* each : {&longValue, &shortValue}) {
      each->FileName = logFile;
      each->SetActive(true);
    }
    longValue.Secrets()->Add("eyJ" + std::string(4093, 'k'));
    shortValue.Secrets()->Add("eyJ" + std::string(29, 'k'));
    const vrx::TvrxLogMessage message{"[text] ", "x eyJ", false};
    const auto run = [&](vrx::TvrxIdLogFileClient& aLog) {
      for (int i = 0; i < kMessages; ++i) aLog.LogRecvDecodedMessage(message);
      std::filesystem::resize_file(logFile, 0);
    };
    const auto r = vrx::bench::RunPair("messages x eyJ", "4 KiB value", [&] { run(longValue); }, "32 B value",
                                       [&] { run(shortValue); }, options);
    std::printf("%-22s 4 KiB value %7.2f us/message  32 B value %7.2f us/message  4 KiB/32 B %5.2fx"
                "  (quartiles %.2f..%.2f, %d rounds)\n",
                r.Name.c_str(), r.OursMs * 1000 / kMessages, r.PeerMs * 1000 / kMessages, 1 / r.Ratio,
                1 / r.RatioP75, 1 / r.RatioP25, r.Rounds);
    std::fflush(stdout);
    for (auto* each : {&longValue, &shortValue}) each->SetActive(false);
  }
  if (messagesOnly) sizes.clear();
  for (size_t mb : sizes) {
    const std::string body = OneLineJSON(mb * 1000 * 1000);
    answer = ChunkedAnswer(body);
    const auto client = vrx::bench::RunPair(
        "client " + std::to_string(mb) + " MB", "log on",
        [&] {
          ClientGet(url, logFile, body.size());
          std::filesystem::resize_file(logFile, 0);
        },
        "log off", [&] { ClientGet(url, "", body.size()); }, options);
    Print(client, answer.size());
    const auto alone = vrx::bench::RunPair(
        "log alone " + std::to_string(mb) + " MB", "log on",
        [&] {
          ReadAlone(answer, body.size(), &log);
          std::filesystem::resize_file(logFile, 0);
        },
        "log off", [&] { ReadAlone(answer, body.size(), nullptr); }, options);
    Print(alone, answer.size());
  }
  // Values like tokens, and a body of their near misses in every encoding.
  vrx::TvrxIdLogFileClient withSecrets;
  withSecrets.FileName = logFile;
  withSecrets.SetActive(true);
  std::vector<std::string> values;
  for (int i = 0; i < 1000; ++i) {
    values.push_back("tok+/" + std::to_string(1000000 + i * 7919) + "&<abc>=");
    withSecrets.AddSecret(values.back());
  }
  for (size_t mb : sizes) {
    std::string body = "{\"data\":\"";
    for (size_t i = 0; body.size() + 64 < mb * 1000 * 1000; ++i) {
      const std::string& v = values[i % values.size()];
      body += v.substr(0, v.size() - 1) + " %2B%2f\\u0026&amp;&#x3C;" + v.substr(1, 6) + " ";
    }
    body += "\"}";
    answer = ChunkedAnswer(body);
    const auto matcher = vrx::bench::RunPair(
        "secrets " + std::to_string(mb) + " MB", "1000 values",
        [&] {
          ReadAlone(answer, body.size(), &withSecrets);
          std::filesystem::resize_file(logFile, 0);
        },
        "none",
        [&] {
          ReadAlone(answer, body.size(), &log);
          std::filesystem::resize_file(logFile, 0);
        },
        options);
    Print(matcher, answer.size());
  }
  withSecrets.SetActive(false);
  log.SetActive(false);
  std::filesystem::remove_all(dir);
  return gSink == 0;
}
