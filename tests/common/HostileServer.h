// A server on 127.0.0.1 that behaves as the test tells it, byte by byte and pause by
// pause: a peer that stops reading, answers a little at a time or never, which no
// real server does on purpose. Each accepted connection runs the test's handler on
// a thread of its own; the handler's waits end early once the server goes, and the
// destructor shuts every connection down and joins the threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrx::test {

class THostileServer {
public:
  // What a connection may do; every call returns early (false, "") once the server stops.
  class TPeer {
  public:
    TPeer(int aHandle, const std::atomic<bool>& aStop) : FHandle(aHandle), FStop(aStop) {}
    // Bytes up to and including the first empty line (an HTTP head); "" when none came.
    std::string ReadHead(int aTimeoutMs = 10000) {
      std::string head;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
      char c;
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (!WaitFor(POLLIN, end) || ::recv(FHandle, &c, 1, 0) != 1) return {};
        head.push_back(c);
      }
      return head;
    }
    // Exactly aCount bytes; "" when they did not all come in time.
    std::string ReadBytes(size_t aCount, int aTimeoutMs = 10000) {
      std::string bytes;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
      char buffer[4096];
      while (bytes.size() < aCount) {
        if (!WaitFor(POLLIN, end)) return {};
        const ssize_t n = ::recv(FHandle, buffer, std::min(sizeof buffer, aCount - bytes.size()), 0);
        if (n <= 0) return {};
        bytes.append(buffer, size_t(n));
      }
      return bytes;
    }
    bool Write(const std::string& aBytes) {
      return ::send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == ssize_t(aBytes.size());
    }
    // Sleeps up to aMs; false when the server stopped meanwhile.
    bool Pause(int aMs) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
      while (std::chrono::steady_clock::now() < end) {
        if (FStop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return !FStop.load();
    }
    // Holds the connection open, reading nothing, until the server stops.
    void Hold() {
      while (Pause(50)) {
      }
    }
    int Handle() const { return FHandle; }

  private:
    bool WaitFor(short aEvents, std::chrono::steady_clock::time_point aEnd) {
      for (;;) {
        if (FStop.load()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aEnd - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{FHandle, aEvents, 0};
        const int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 20)));
        if (r > 0) return true;
        if (r < 0) return false;
      }
    }
    int FHandle;
    const std::atomic<bool>& FStop;
  };

  using THandler = std::function<void(TPeer&)>;

  explicit THostileServer(THandler aHandler) : FHandler(std::move(aHandler)) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(FListener, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(FListener, 16);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~THostileServer() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    {
      std::lock_guard lock(FLock);
      for (int h : FHandles) ::shutdown(h, SHUT_RDWR);
    }
    for (std::thread& t : FThreads) t.join();
    for (int h : FHandles) ::close(h);
    ::close(FListener);
  }
  THostileServer(const THostileServer&) = delete;
  THostileServer& operator=(const THostileServer&) = delete;

  int Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }

private:
  void AcceptLoop() {
    while (!FStop.load()) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int h = ::accept(FListener, nullptr, nullptr);
      if (h < 0) continue;
      std::lock_guard lock(FLock);
      FHandles.push_back(h);
      ++FAccepted;
      FThreads.emplace_back([this, h] {
        TPeer peer(h, FStop);
        FHandler(peer);
        // The connection stays open until the server goes: a handler that returns has
        // simply nothing more to say.
        peer.Hold();
      });
    }
  }

  THandler FHandler;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::mutex FLock;
  std::vector<int> FHandles;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace vrx::test
