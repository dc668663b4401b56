// A token endpoint on loopback (TLS, https://localhost) whose answers a test writes
// as a function of the request it read: a provider that is slow, fails, rotates its
// refresh tokens or repeats the form values it read in its error answers, the way a
// form parser hands them out (decoded). Each connection gets its own thread, so that
// a hung answer does not hold the next request; every wait is bounded (reads time
// out after a few seconds, a delay ends when the client leaves or the fixture goes).
//
//   test::TTokenProvider provider([](const test::TTokenProviderRequest& r) {
//     return test::TTokenProviderAnswer{400, R"({"error":"invalid_grant"})"};
//   });
//   client->AuthorizationServerOptions().TokenURL = provider.URL();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../common/PeerProcess.h"
#include "platform/net/URI.h"

#ifndef VRX_TEST_CA_DIR
#define VRX_TEST_CA_DIR ""
#endif

namespace vrx::test {

struct TTokenProviderCA {
  std::string CAFile, CertFile, KeyFile;
};

// The fixture kit's test CA and its localhost certificate, made once per build tree.
inline const TTokenProviderCA& TokenProviderCA() {
  static const TTokenProviderCA ca = [] {
    std::string args;
    if (*VRX_TEST_CA_DIR) args = std::string("--dir ") + VRX_TEST_CA_DIR;
    TPeerProcess p(TPeerProcess::Python("interop/services/tls_material.py", args));
    return TTokenProviderCA{p.Text("ca"), p.Text("cert"), p.Text("key")};
  }();
  return ca;
}

struct TTokenProviderRequest {
  std::string Head;
  std::string Body;
  // The form fields as a form parser gives them: "+" a blank, %XX the byte.
  std::map<std::string, std::string> Form;
  std::string Field(const std::string& aName) const {
    const auto it = Form.find(aName);
    return it == Form.end() ? std::string() : it->second;
  }
};

struct TTokenProviderAnswer {
  int Status = 200;
  std::string Body;
  int DelayMs = 0;  // before the answer goes; ends early when the client leaves
};

class TTokenProvider {
public:
  using THandler = std::function<TTokenProviderAnswer(const TTokenProviderRequest&)>;

  explicit TTokenProvider(THandler aHandler) : FHandler(std::move(aHandler)) {
    const TTokenProviderCA& ca = TokenProviderCA();
    FContext = SSL_CTX_new(TLS_server_method());
    if (!FContext || SSL_CTX_use_certificate_chain_file(FContext, ca.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FContext, ca.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the token provider cannot load its certificate");
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(FListener, 64) != 0)
      throw std::runtime_error("the token provider cannot listen");
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { Accept(); });
  }

  ~TTokenProvider() {
    FStop = true;
    FAccept.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(FLock);
      threads.swap(FThreads);
    }
    for (std::thread& t : threads) t.join();
    close(FListener);
    SSL_CTX_free(FContext);
  }

  std::string URL() const { return "https://localhost:" + std::to_string(FPort) + "/token"; }
  static const std::string& CAFile() { return TokenProviderCA().CAFile; }

  // The requests read so far, in the order they were read.
  std::vector<TTokenProviderRequest> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }
  size_t RequestCount() const {
    std::lock_guard lock(FLock);
    return FRequests.size();
  }
  // Waits until aCount requests were read; true when they were within aTimeoutMs.
  bool WaitForRequests(size_t aCount, int aTimeoutMs = 20000) const {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return FRequests.size() >= aCount; });
  }
  // Answers given (the whole answer written), and connections the client left early.
  int Answered() const { return FAnswered; }

  static std::string FormDecode(std::string aText) {
    for (char& c : aText)
      if (c == '+') c = ' ';
    return TIdURI::URLDecode(aText);
  }

private:
  void Accept() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int h = accept(FListener, nullptr, nullptr);
      if (h < 0) continue;
      std::lock_guard lock(FLock);
      FThreads.emplace_back([this, h] { Serve(h); });
    }
  }

  void Serve(int aHandle) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    timeval bound{5, 0};
    setsockopt(aHandle, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    SSL* ssl = SSL_new(FContext);
    SSL_set_fd(ssl, aHandle);
    if (SSL_accept(ssl) == 1) Play(aHandle, ssl);
    SSL_free(ssl);
    close(aHandle);
  }

  void Play(int aHandle, SSL* aSSL) {
    std::string bytes;
    char buffer[4096];
    size_t end = std::string::npos;
    while (end == std::string::npos || bytes.size() < end) {
      const int n = SSL_read(aSSL, buffer, sizeof buffer);
      if (n <= 0) return;
      bytes.append(buffer, size_t(n));
      const size_t head = bytes.find("\r\n\r\n");
      if (head != std::string::npos && end == std::string::npos) {
        size_t length = 0;
        const size_t at = bytes.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(bytes.substr(at + 18));
        end = head + 4 + length;
      }
    }
    TTokenProviderRequest request;
    const size_t head = bytes.find("\r\n\r\n");
    request.Head = bytes.substr(0, head);
    request.Body = bytes.substr(head + 4);
    for (size_t at = 0; at <= request.Body.size();) {
      const size_t amp = std::min(request.Body.find('&', at), request.Body.size());
      const std::string pair = request.Body.substr(at, amp - at);
      const size_t eq = pair.find('=');
      if (!pair.empty())
        request.Form[FormDecode(pair.substr(0, eq))] =
            eq == std::string::npos ? std::string() : FormDecode(pair.substr(eq + 1));
      at = amp + 1;
    }
    const TTokenProviderAnswer answer = FHandler(request);
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(request);
    }
    FChanged.notify_all();
    if (answer.DelayMs > 0 && !Delay(aHandle, answer.DelayMs)) return;
    const std::string text = "HTTP/1.1 " + std::to_string(answer.Status) +
                             " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(answer.Body.size()) + "\r\n\r\n" + answer.Body;
    if (SSL_write(aSSL, text.data(), int(text.size())) == int(text.size())) ++FAnswered;
    SSL_shutdown(aSSL);
  }

  // False when the client left or the fixture goes first.
  bool Delay(int aHandle, int aMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < until) {
      if (FStop) return false;
      pollfd p{aHandle, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char c;
        if (recv(aHandle, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
      }
    }
    return true;
  }

  THandler FHandler;
  SSL_CTX* FContext = nullptr;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAnswered{0};
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TTokenProviderRequest> FRequests;
  std::vector<std::thread> FThreads;
  std::thread FAccept;
};

}  // namespace vrx::test
