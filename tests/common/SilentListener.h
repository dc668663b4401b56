// An address on 127.0.0.1 that never answers a connection attempt: a listener with a
// backlog of 0 whose accept queue is filled and never accepted from. Linux drops the
// SYNs of further connects to it (loopback included) and the connecting side retries
// them for minutes, as against a firewall that drops them; only a time-out of the
// client's own ends such a connect.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vrx::test {

class TSilentListener {
public:
  TSilentListener() {
    FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    Ok = ::bind(FHandle, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(FHandle, 0) == 0 &&
         ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    Port = ntohs(a.sin_port);
    // Fill the queue until a connect is left waiting (a handful is enough; bounded).
    for (int i = 0; Ok && i < 16; ++i) {
      const int h = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      FWaiting.push_back(h);
      if (::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      pollfd p{h, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) {
        Filled = true;
        break;
      }
    }
  }
  ~TSilentListener() {
    Close();
    for (int h : FWaiting) ::close(h);
  }
  // Stops listening: a connect still trying then hears a refusal at its next attempt.
  void Close() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
  }

  bool Ok = false;
  // A connect was seen left unanswered.
  bool Filled = false;
  int Port = 0;

private:
  int FHandle = -1;
  std::vector<int> FWaiting;
};

}  // namespace vrx::test
