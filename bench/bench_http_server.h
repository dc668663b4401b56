// A minimal HTTP server for the benchmarks, on 127.0.0.1 with a port of the kernel's
// choice: it takes one connection at a time, reads the request head, sends what the
// answer function gives for it, and waits for the client's close, so the next accept
// is not raced by this one. The answer function runs on the server's thread; the
// string it returns must stay valid until the next call.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace vrx::bench {

class THTTPAnswerServer {
public:
  using TAnswer = std::function<const std::string&(const std::string& aHead)>;

  explicit THTTPAnswerServer(TAnswer aAnswer, int aBacklog = 16) : FAnswer(std::move(aAnswer)) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(FListener, aBacklog) != 0) std::abort();
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~THTTPAnswerServer() {
    FStop = true;
    shutdown(FListener, SHUT_RDWR);
    FThread.join();
    close(FListener);
  }
  THTTPAnswerServer(const THTTPAnswerServer&) = delete;
  THTTPAnswerServer& operator=(const THTTPAnswerServer&) = delete;

  int Port = 0;

private:
  void Serve() {
    while (!FStop) {
      const int h = accept(FListener, nullptr, nullptr);
      if (h < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(h, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
      }
      const std::string& answer = FAnswer(head);
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(h, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      shutdown(h, SHUT_WR);
      while (recv(h, buffer, sizeof buffer, 0) > 0) {
      }
      close(h);
    }
  }

  TAnswer FAnswer;
  int FListener = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace vrx::bench
