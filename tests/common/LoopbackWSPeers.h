// Loopback WebSocket peers that misbehave in time: a peer that opens and then never
// reads (its receive buffer made small, so the server's socket fills soon), a peer
// that reads everything on a thread of its own and counts the bytes, and a peer that
// keeps sending frames every few milliseconds and never answers a close. For writes to
// many connections vrxFanOut paces the writer by the readers' counts, so a healthy
// reader never falls behind; only the peer that stops reading can hold anything up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vrx::test {

// Connects to 127.0.0.1:aPort and asks for a WebSocket at aPath; each read waits at most
// aReadTimeoutSec, and aReceiveBufferBytes above 0 makes the receive buffer small. The
// socket goes to aHandle whatever happens; true once the server's 101 head was read.
inline bool OpenLoopbackWebSocket(int& aHandle, int aPort, const std::string& aPath = "/", int aReadTimeoutSec = 5,
                                  int aReceiveBufferBytes = 0) {
  aHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (aReceiveBufferBytes > 0)
    setsockopt(aHandle, SOL_SOCKET, SO_RCVBUF, &aReceiveBufferBytes, sizeof aReceiveBufferBytes);
  timeval tv{aReadTimeoutSec, 0};
  setsockopt(aHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  if (connect(aHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  const std::string request = "GET " + aPath +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  send(aHandle, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (recv(aHandle, &c, 1, 0) != 1) return false;
    head += c;
  }
  return head.rfind("HTTP/1.1 101", 0) == 0;
}

class TLoopbackWSPeer {
public:
  // Connects to 127.0.0.1:aPort and sends an upgrade for aPath; aReceiveBufferBytes
  // above 0 makes the receive buffer small.
  explicit TLoopbackWSPeer(int aPort, const std::string& aPath = "/", int aReceiveBufferBytes = 0) {
    Open = OpenLoopbackWebSocket(FHandle, aPort, aPath, 5, aReceiveBufferBytes);
  }
  ~TLoopbackWSPeer() {
    StopReading();
    close(FHandle);
  }
  TLoopbackWSPeer(const TLoopbackWSPeer&) = delete;
  TLoopbackWSPeer& operator=(const TLoopbackWSPeer&) = delete;

  // Reads everything from now on, counting the bytes, until the server closes or
  // StopReading.
  void StartReading() {
    FReader = std::thread([this] {
      char buffer[65536];
      while (!FStop.load()) {
        const ssize_t n = recv(FHandle, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n > 0) Received += uint64_t(n);
      }
      Ended = true;
    });
  }
  void StopReading() {
    FStop = true;
    // Wakes the reader's recv.
    shutdown(FHandle, SHUT_RDWR);
    if (FReader.joinable()) FReader.join();
    if (FSender.joinable()) FSender.join();
  }
  // Sends a masked text frame every aIntervalMs until the connection fails or
  // StopReading; never a close frame.
  void StartSending(int aIntervalMs) {
    FSender = std::thread([this, aIntervalMs] {
      // FIN text, masked, 4 bytes of payload under a zero mask.
      const std::string frame("\x81\x84\0\0\0\0tick", 10);
      while (!FStop.load()) {
        if (send(FHandle, frame.data(), frame.size(), MSG_NOSIGNAL) <= 0) break;
        ++Sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(aIntervalMs));
      }
    });
  }

  bool Open = false;
  int Handle() const { return FHandle; }
  std::atomic<uint64_t> Received{0};
  std::atomic<bool> Ended{false};
  std::atomic<int> Sent{0};

private:
  int FHandle = -1;
  std::atomic<bool> FStop{false};
  std::thread FReader, FSender;
};

// Calls aWrite (one message of aMessageBytes to every reader) until each reader has
// received aTargetBytes or aDeadlineMs passed, keeping at most aWindowBytes in flight
// to the slowest reader. The bytes the slowest reader received.
inline uint64_t vrxFanOut(const std::function<void()>& aWrite, const std::function<uint64_t()>& aSlowestReceived,
                          uint64_t aMessageBytes, uint64_t aTargetBytes, int aDeadlineMs,
                          uint64_t aWindowBytes = 4 << 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aDeadlineMs);
  uint64_t sent = 0;
  while (aSlowestReceived() < aTargetBytes && std::chrono::steady_clock::now() < deadline) {
    if (sent < aTargetBytes && sent < aSlowestReceived() + aWindowBytes) {
      aWrite();
      sent += aMessageBytes;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return aSlowestReceived();
}

}  // namespace vrx::test
