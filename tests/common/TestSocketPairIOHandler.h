// Test only: an IO handler over one end of socketpair(AF_UNIX, SOCK_STREAM), so that
// writes block, fill and time out as on a real socket (the in-memory pair never
// blocks a writer). Not a socket layer: no addresses, no TLS, no options beyond the
// kernel buffer sizes the tests choose.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/net/IOHandler.h"

namespace vrx::test {

class TTestSocketPairIOHandler final : public TIdIOHandler {
public:
  explicit TTestSocketPairIOHandler(int aFd) : FFd(aFd) {}
  ~TTestSocketPairIOHandler() override { ::close(FFd); }

  // A connected pair. aBufferBytes above 0 asks the kernel for send and receive
  // buffers of that size, so that a peer that stops reading stalls a writer soon.
  static std::pair<std::shared_ptr<TTestSocketPairIOHandler>, std::shared_ptr<TTestSocketPairIOHandler>> Pair(
      int aBufferBytes = 0) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw EIdSocketError(std::string("socketpair: ") + std::strerror(errno));
    for (int fd : fds) {
      if (aBufferBytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &aBufferBytes, sizeof aBufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &aBufferBytes, sizeof aBufferBytes);
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return {std::make_shared<TTestSocketPairIOHandler>(fds[0]), std::make_shared<TTestSocketPairIOHandler>(fds[1])};
  }

protected:
  int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) override {
    if (!Wait(POLLIN, aTimeOut)) return 0;
    const ssize_t n = ::recv(FFd, aBuffer, aSize, 0);
    if (n > 0) return n;
    if (n == 0) return -1;
    if (errno == EAGAIN || errno == EINTR) return 0;
    if (FClosed.load()) return -1;
    throw EIdSocketError(std::string("Socket Error # ") + std::to_string(errno) + " " + std::strerror(errno) + ".");
  }

  void WriteToSource(std::string_view aBytes) override {
    size_t done = 0;
    while (done < aBytes.size()) done += WriteToSourceSome(aBytes.substr(done), -1);
  }

  size_t WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut) override {
    if (!Wait(POLLOUT, aTimeOut)) return 0;
    const ssize_t n = ::send(FFd, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return size_t(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    throw EIdSocketError(std::string("Socket Error # ") + std::to_string(errno) + " " + std::strerror(errno) + ".");
  }

  // shutdown wakes every thread waiting in poll on this end; the descriptor closes
  // with the object.
  void CloseSource() override {
    if (!FClosed.exchange(true)) ::shutdown(FFd, SHUT_RDWR);
  }
  bool IsSourceOpen() const override { return !FClosed.load(); }

private:
  // True when the socket is ready for aEvents (or has an error or hang-up to report).
  bool Wait(short aEvents, int32_t aTimeOut) {
    pollfd p{FFd, aEvents, 0};
    const int r = ::poll(&p, 1, aTimeOut < 0 ? -1 : aTimeOut);
    return r > 0;
  }

  int FFd;
  std::atomic<bool> FClosed{false};
};

}  // namespace vrx::test
