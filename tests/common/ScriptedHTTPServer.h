// A hostile HTTP server for client tests: it listens on 127.0.0.1, takes one
// connection at a time, reads the request (head, and a body by Content-Length),
// keeps it, and plays the answer scripted for that connection byte for byte: pieces
// of bytes, each after a pause, then the end it was told (close, close without TLS
// close_notify, or hold the connection until the client leaves). Plain or TLS with
// a certificate and key given as files.
//
//   test::TScriptedHTTPServer server({{test::Dribble("HTTP/1.1 200 OK\r\n", 100)}});
//   http.Get(server.Url("/x"));
//   server.Requests();  // what came, one element per connection
//
// Every wait is bounded (accept polls, reads time out after a few seconds, a held
// connection ends when the server is destroyed), so a failing client cannot hang a
// test. The last answer serves every further connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vrx::test {

struct TScriptStep {
  std::string Bytes;
  int PauseMs = 0;  // before the bytes go
};

struct TScriptedAnswer {
  enum TEnd { seClose, seCloseWithoutNotify, seHold };
  std::vector<TScriptStep> Steps;
  TEnd End = seClose;
};

// aBytes one byte a step, each after aPauseMs.
inline std::vector<TScriptStep> Dribble(const std::string& aBytes, int aPauseMs) {
  std::vector<TScriptStep> steps;
  for (char c : aBytes) steps.push_back({std::string(1, c), aPauseMs});
  return steps;
}

class TScriptedHTTPServer {
public:
  struct TTLSFiles {
    std::string CertFile, KeyFile;
  };

  explicit TScriptedHTTPServer(std::vector<TScriptedAnswer> aAnswers, const TTLSFiles* aTLS = nullptr)
      : FAnswers(std::move(aAnswers)) {
    if (aTLS) {
      FContext = SSL_CTX_new(TLS_server_method());
      if (!FContext || SSL_CTX_use_certificate_chain_file(FContext, aTLS->CertFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(FContext, aTLS->KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the scripted server cannot load its certificate");
    }
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(FListener, 8) != 0)
      throw std::runtime_error("the scripted server cannot listen");
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }

  ~TScriptedHTTPServer() {
    FStop = true;
    FThread.join();
    close(FListener);
    if (FContext) SSL_CTX_free(FContext);
  }

  int Port() const { return FPort; }
  std::string Url(const std::string& aPath, const std::string& aScheme = "http",
                  const std::string& aHost = "127.0.0.1") const {
    return aScheme + "://" + aHost + ":" + std::to_string(FPort) + aPath;
  }
  // The requests received so far, head and body, one per connection.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }
  int Connections() const { return FConnections.load(); }

private:
  static constexpr int kReadBoundMs = 5000;

  void Serve() {
    // Writes to a client that left must not raise SIGPIPE (OpenSSL's socket writes).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    size_t index = 0;
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int h = accept(FListener, nullptr, nullptr);
      if (h < 0) continue;
      ++FConnections;
      const TScriptedAnswer& answer = FAnswers[std::min(index++, FAnswers.size() - 1)];
      timeval bound{kReadBoundMs / 1000, 0};
      setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      SSL* ssl = nullptr;
      if (FContext) {
        ssl = SSL_new(FContext);
        SSL_set_fd(ssl, h);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          close(h);
          continue;
        }
      }
      Play(h, ssl, answer);
      if (ssl) {
        if (answer.End != TScriptedAnswer::seCloseWithoutNotify) SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      close(h);
    }
  }

  int Receive(int aHandle, SSL* aSSL, char* aBuffer, int aSize) {
    return aSSL ? SSL_read(aSSL, aBuffer, aSize) : int(recv(aHandle, aBuffer, size_t(aSize), 0));
  }
  bool Send(int aHandle, SSL* aSSL, const std::string& aBytes) {
    if (aSSL) return SSL_write(aSSL, aBytes.data(), int(aBytes.size())) == int(aBytes.size());
    return send(aHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == ssize_t(aBytes.size());
  }
  // A pause that ends early when the server stops.
  bool Pause(int aMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < until) {
      if (FStop) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(aMs, 10)));
    }
    return !FStop;
  }

  void Play(int aHandle, SSL* aSSL, const TScriptedAnswer& aAnswer) {
    std::string request;
    char buffer[4096];
    size_t bodyEnd = std::string::npos;
    while (bodyEnd == std::string::npos || request.size() < bodyEnd) {
      const int n = Receive(aHandle, aSSL, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
      const size_t headEnd = request.find("\r\n\r\n");
      if (headEnd != std::string::npos && bodyEnd == std::string::npos) {
        size_t length = 0;
        const size_t at = request.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < headEnd) length = std::stoul(request.substr(at + 18));
        bodyEnd = headEnd + 4 + length;
      }
    }
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(request);
    }
    for (const TScriptStep& step : aAnswer.Steps) {
      if (step.PauseMs > 0 && !Pause(step.PauseMs)) return;
      if (!Send(aHandle, aSSL, step.Bytes)) return;
    }
    if (aAnswer.End != TScriptedAnswer::seHold) return;
    // Held until the client closes or the server stops.
    while (!FStop) {
      pollfd p{aHandle, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && Receive(aHandle, aSSL, buffer, sizeof buffer) <= 0) return;
    }
  }

  std::vector<TScriptedAnswer> FAnswers;
  SSL_CTX* FContext = nullptr;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

}  // namespace vrx::test
