// A client that asks for an answer and reads none of it, and an answer body that tells
// how much of it a server took out: together they show whether a server holds a whole
// answer for a client that does not read, or one block of it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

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
