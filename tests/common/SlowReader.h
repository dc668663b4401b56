// A client that asks for an answer and reads none of it, and an answer body that tells
// how much of it a server took out: together they show whether a server holds a whole
// answer for a client that does not read, or one block of it. A reader that takes
// bytes at a fixed pace shows whether a server keeps a client that reads slowly but
// steadily.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

// A test that holds readers to a pace against a write time-out of a few seconds
// measures time, not races: under ThreadSanitizer (5 to 15 times slower, on a loaded
// machine) the server itself may not get to write for longer than the time-out, so
// the outcome says nothing about the code. Such tests run in the other builds only.
#if defined(__SANITIZE_THREAD__)
#define VRX_SKIP_PACED_TEST_UNDER_TSAN() \
  GTEST_SKIP() << "a paced test: ThreadSanitizer's slowdown is longer than its write time-out"
#else
#define VRX_SKIP_PACED_TEST_UNDER_TSAN() (void)0
#endif

namespace vrx::test {

// A loopback client with a small receive buffer, so that not reading stalls the
// server soon; -1 when the connect failed.
inline int DialSmallWindow(int aPort) {
  const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int room = 4096;
  setsockopt(h, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  if (connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(h);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return h;
}

// A loopback client whose receive buffer is aBytes (0: the system's); -1 when the
// connect failed.
inline int DialWithWindow(int aPort, int aBytes) {
  const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (aBytes > 0) setsockopt(h, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof aBytes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  if (connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(h);
    return -1;
  }
  return h;
}

// Bytes received and not yet read on a socket (SIOCINQ): what its peer sent that the
// kernel holds for it.
inline int64_t UnreadBytes(int aHandle) {
  int n = 0;
  return ioctl(aHandle, SIOCINQ, &n) == 0 ? n : -1;
}

// Reads a socket on a thread of its own at aBytesPerSec: every 20 ms it takes what
// brings its total up to the pace so far (a late step catches up, never runs ahead),
// until Stop, after which the socket stays open and unread. aRead, when set, reads
// instead of recv (a TLS session over the socket) and returns what it took, 0 for
// nothing now, less than 0 once the connection ended.
class TSteadyReader {
public:
  using TRead = std::function<int64_t(char* aBuffer, size_t aSize)>;

  TSteadyReader(int aHandle, int64_t aBytesPerSec, TRead aRead = {})
      : FHandle(aHandle), FRate(aBytesPerSec), FRead(std::move(aRead)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TSteadyReader() {
    Stop();
    FQuit = true;
    FThread.join();
  }
  TSteadyReader(const TSteadyReader&) = delete;
  TSteadyReader& operator=(const TSteadyReader&) = delete;

  // Reads no more; the socket stays open.
  void Stop() { FStopped = true; }
  int64_t Read() const { return FTotal.load(); }
  // The server closed or reset the connection while it was read.
  bool Ended() const { return FEnded.load(); }

private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(64 * 1024);
    while (!FQuit && !FEnded) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (FStopped) {
        // Not reading, but watching for the end: a peek takes nothing.
        pollfd p{FHandle, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) FEnded = true;
        continue;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      int64_t due = int64_t(seconds * double(FRate)) - FTotal.load();
      while (due > 0 && !FEnded) {
        const size_t want = size_t(std::min<int64_t>(due, int64_t(buffer.size())));
        int64_t n;
        if (FRead) {
          n = FRead(buffer.data(), want);
        } else {
          n = recv(FHandle, buffer.data(), want, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) n = 0;
          else if (n == 0) n = -1;
        }
        if (n < 0) FEnded = true;
        if (n <= 0) break;
        FTotal += n;
        due -= n;
      }
    }
  }

  const int FHandle;
  const int64_t FRate;
  const TRead FRead;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FQuit{false};
  std::atomic<bool> FEnded{false};
  std::atomic<int64_t> FTotal{0};
  std::thread FThread;
};

// A TLS client session on the connected socket aHandle (the server's certificate is not
// checked): it sends aRequest, then its socket turns non-blocking and ReadFunction
// reads the session for TSteadyReader. Open is false when the handshake or the send
// failed.
class TTLSClient {
public:
  TTLSClient(int aHandle, const std::string& aRequest)
      : FContext(SSL_CTX_new(TLS_client_method())), FSession(SSL_new(FContext.get())) {
    SSL_set_fd(FSession.get(), aHandle);
    if (SSL_connect(FSession.get()) != 1) return;
    if (SSL_write(FSession.get(), aRequest.data(), int(aRequest.size())) != int(aRequest.size())) return;
    fcntl(aHandle, F_SETFL, fcntl(aHandle, F_GETFL) | O_NONBLOCK);
    Open = true;
  }
  TTLSClient(const TTLSClient&) = delete;
  TTLSClient& operator=(const TTLSClient&) = delete;

  TSteadyReader::TRead ReadFunction() {
    return [this](char* aBuffer, size_t aSize) -> int64_t {
      size_t n = 0;
      if (SSL_read_ex(FSession.get(), aBuffer, aSize, &n) == 1) return int64_t(n);
      return SSL_get_error(FSession.get(), 0) == SSL_ERROR_WANT_READ ? 0 : -1;
    };
  }
  bool Open = false;

private:
  struct TFreeContext {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  };
  struct TFreeSession {
    void operator()(SSL* p) const { SSL_free(p); }
  };
  std::unique_ptr<SSL_CTX, TFreeContext> FContext;
  std::unique_ptr<SSL, TFreeSession> FSession;
};

inline void SendAll(int aHandle, const std::string& aBytes) {
  for (size_t at = 0; at < aBytes.size();) {
    const ssize_t n = send(aHandle, aBytes.data() + at, aBytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += size_t(n);
  }
}

// An answer body of aSize bytes made up as it is read; aServed follows the furthest
// byte taken out of it: what a server holds or has sent.
class TCountingSource : public std::streambuf {
public:
  TCountingSource(int64_t aSize, std::atomic<int64_t>& aServed) : FSize(aSize), FServed(aServed) {}

protected:
  int_type underflow() override {
    if (FPos >= FSize) return traits_type::eof();
    const int64_t n = std::min<int64_t>(FSize - FPos, sizeof FBlock);
    std::fill(FBlock, FBlock + n, 'x');
    setg(FBlock, FBlock, FBlock + n);
    FPos += n;
    FServed = std::max<int64_t>(FServed.load(), FPos);
    return traits_type::to_int_type(FBlock[0]);
  }
  pos_type seekoff(off_type aOffset, std::ios::seekdir aDir, std::ios::openmode) override {
    const int64_t at = FPos - (egptr() - gptr());
    const int64_t to = aDir == std::ios::beg ? aOffset : aDir == std::ios::cur ? at + aOffset : FSize + aOffset;
    if (to < 0 || to > FSize) return pos_type(off_type(-1));
    FPos = to;
    setg(nullptr, nullptr, nullptr);
    return pos_type(to);
  }
  pos_type seekpos(pos_type aPos, std::ios::openmode aWhich) override {
    return seekoff(off_type(aPos), std::ios::beg, aWhich);
  }

private:
  const int64_t FSize;
  std::atomic<int64_t>& FServed;
  int64_t FPos = 0;
  char FBlock[4096];
};

class TCountingStream : public std::istream {
public:
  TCountingStream(int64_t aSize, std::atomic<int64_t>& aServed) : std::istream(nullptr), FSource(aSize, aServed) {
    rdbuf(&FSource);
  }

private:
  TCountingSource FSource;
};

}  // namespace vrx::test
