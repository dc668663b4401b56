// The load generator of the load and fault suite: plain sockets and one epoll loop,
// so that a thousand clients cost the generator one thread and it never becomes the
// bottleneck it measures.
//
//   vrx_load_tool echo --port P [--clients N] [--messages M] [--bytes B] [--window W]
//                      [--timeout-ms T]
//     N clients open a WebSocket each, send M masked text messages of B bytes (at
//     most W unanswered at a time), check that every echo comes back in order, then
//     close with 1000 and wait for the server's close. Prints one JSON line: clients,
//     opened, messages (echoes received), lost, reordered, seconds, rate.
//   vrx_load_tool probe --port P [--interval-ms I] [--timeout-ms T]
//     One client sends a short text every I ms and waits for its echo, until its
//     standard input closes; prints one JSON line: samples, failures, median_ms,
//     p99_ms, max_ms. A round trip that takes longer than T ms counts as a failure and
//     ends the probe.
//
// Both answer the server's pings. Exit code 0 when the run completed (the JSON says
// how well), 2 on bad arguments, 1 when the server could not be reached.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kRequest[] =
    "GET /load HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// The accept value for the fixed key above (RFC 6455 section 1.3's example).
const char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

double MsSince(Clock::time_point aStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - aStart).count();
}

// A client frame: FIN, the opcode, the mask bit and a fixed mask.
std::string MaskedFrame(uint8_t aOpcode, const std::string& aPayload) {
  static const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string f;
  f += char(0x80 | aOpcode);
  const size_t n = aPayload.size();
  if (n < 126) {
    f += char(0x80 | n);
  } else if (n < 65536) {
    f += char(0x80 | 126);
    f += char(n >> 8);
    f += char(n & 0xff);
  } else {
    f += char(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += char((uint64_t(n) >> (8 * i)) & 0xff);
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f += char(aPayload[i] ^ mask[i % 4]);
  return f;
}

struct TFrame {
  uint8_t Opcode = 0;
  std::string Payload;
};

// Takes one whole unmasked server frame off the front of aBuffer; false when it has
// not fully arrived. Fragmented messages are not expected from an echo server and
// count as a wrong echo through their opcode.
bool TakeFrame(std::string& aBuffer, size_t& aPos, TFrame& aFrame) {
  const size_t avail = aBuffer.size() - aPos;
  if (avail < 2) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(aBuffer.data() + aPos);
  uint64_t n = b[1] & 0x7f;
  size_t head = 2;
  if (n == 126) {
    if (avail < 4) return false;
    n = (uint64_t(b[2]) << 8) | b[3];
    head = 4;
  } else if (n == 127) {
    if (avail < 10) return false;
    n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | b[2 + i];
    head = 10;
  }
  if (avail < head + n) return false;
  aFrame.Opcode = b[0] & 0x0f;
  aFrame.Payload.assign(aBuffer, aPos + head, size_t(n));
  aPos += head + size_t(n);
  if (aPos > 65536 && aPos * 2 > aBuffer.size()) {
    aBuffer.erase(0, aPos);
    aPos = 0;
  }
  return true;
}

int ConnectTo(int aPort, bool aBlocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | (aBlocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(aPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- echo ----

struct TEchoOptions {
  int Port = 0, Clients = 50, Messages = 50, Bytes = 64, Window = 8, TimeoutMs = 120000;
};

enum class TState { Handshake, Open, Closing, Done };

struct TClient {
  int Fd = -1;
  int Id = 0;
  TState State = TState::Handshake;
  std::string In, Out;
  size_t InPos = 0, OutPos = 0;
  int Sent = 0, Received = 0, Reordered = 0;
  bool Opened = false;
};

std::string MessageText(const TEchoOptions& aOptions, int aClient, int aSeq) {
  std::string t = std::to_string(aClient) + ":" + std::to_string(aSeq) + ":";
  while (int(t.size()) < aOptions.Bytes) t += char('a' + (aSeq + int(t.size())) % 26);
  return t;
}

class TEchoRun {
public:
  explicit TEchoRun(const TEchoOptions& aOptions) : FOptions(aOptions), FClients(size_t(aOptions.Clients)) {}

  int Run() {
    FEpoll = epoll_create1(0);
    const auto start = Clock::now();
    for (int i = 0; i < FOptions.Clients; ++i) {
      TClient& c = FClients[size_t(i)];
      c.Id = i;
      c.Fd = ConnectTo(FOptions.Port, false);
      if (c.Fd < 0) {
        c.State = TState::Done;
        ++FDone;
        continue;
      }
      c.Out = kRequest;
      epoll_event e{};
      e.events = EPOLLIN | EPOLLOUT | EPOLLET;  // edge-triggered: each side is drained until EAGAIN
      e.data.u32 = uint32_t(i);
      epoll_ctl(FEpoll, EPOLL_CTL_ADD, c.Fd, &e);
    }
    std::vector<epoll_event> events(1024);
    while (FDone < FOptions.Clients && MsSince(start) < FOptions.TimeoutMs) {
      const int n = epoll_wait(FEpoll, events.data(), int(events.size()), 200);
      for (int k = 0; k < n; ++k) Service(FClients[events[size_t(k)].data.u32], events[size_t(k)].events);
    }
    const double seconds = MsSince(start) / 1000.0;
    long opened = 0, received = 0, reordered = 0;
    for (TClient& c : FClients) {
      opened += c.Opened;
      received += c.Received;
      reordered += c.Reordered;
      if (c.Fd >= 0) close(c.Fd);
    }
    close(FEpoll);
    const long expected = long(FOptions.Clients) * FOptions.Messages;
    std::printf(
        "{\"clients\":%d,\"opened\":%ld,\"expected\":%ld,\"messages\":%ld,\"lost\":%ld,\"reordered\":%ld,"
        "\"seconds\":%.3f,\"rate\":%.0f}\n",
        FOptions.Clients, opened, expected, received, expected - received, reordered, seconds,
        seconds > 0 ? received / seconds : 0.0);
    return 0;
  }

private:
  void Finish(TClient& c) {
    if (c.State == TState::Done) return;
    c.State = TState::Done;
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, c.Fd, nullptr);
    close(c.Fd);
    c.Fd = -1;
    ++FDone;
  }

  void Service(TClient& c, uint32_t aEvents) {
    if (c.State == TState::Done) return;
    if (aEvents & EPOLLIN) Read(c);
    if (c.State != TState::Done) Flush(c);
  }

  void Read(TClient& c) {
    char buf[65536];
    for (;;) {
      const ssize_t r = recv(c.Fd, buf, sizeof buf, 0);
      if (r > 0) {
        c.In.append(buf, size_t(r));
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Finish(c);  // the server left (or refused)
      return;
    }
    if (c.State == TState::Handshake) {
      const size_t end = c.In.find("\r\n\r\n");
      if (end == std::string::npos) return;
      const std::string head = c.In.substr(0, end);
      if (head.rfind("HTTP/1.1 101", 0) != 0 || head.find(kAccept) == std::string::npos) {
        Finish(c);
        return;
      }
      c.InPos = end + 4;
      c.State = TState::Open;
      c.Opened = true;
      Fill(c);
    }
    TFrame f;
    while (c.State != TState::Done && TakeFrame(c.In, c.InPos, f)) OnFrame(c, f);
  }

  void OnFrame(TClient& c, const TFrame& f) {
    if (f.Opcode == 0x9) {
      c.Out += MaskedFrame(0xA, f.Payload);
    } else if (f.Opcode == 0x8) {
      if (c.State == TState::Open) c.Out += MaskedFrame(0x8, f.Payload.substr(0, 2));
      Flush(c);
      Finish(c);
    } else if (f.Opcode == 0x1) {
      if (f.Payload != MessageText(FOptions, c.Id, c.Received)) ++c.Reordered;
      ++c.Received;
      Fill(c);
    }
  }

  // Keeps up to Window messages unanswered; after the last echo, our close.
  void Fill(TClient& c) {
    if (c.State != TState::Open) return;
    while (c.Sent < FOptions.Messages && c.Sent - c.Received < FOptions.Window)
      c.Out += MaskedFrame(0x1, MessageText(FOptions, c.Id, c.Sent++));
    if (c.Received >= FOptions.Messages) {
      c.Out += MaskedFrame(0x8, std::string("\x03\xe8", 2));
      c.State = TState::Closing;
    }
  }

  void Flush(TClient& c) {
    while (c.OutPos < c.Out.size()) {
      const ssize_t w = send(c.Fd, c.Out.data() + c.OutPos, c.Out.size() - c.OutPos, MSG_NOSIGNAL);
      if (w > 0) {
        c.OutPos += size_t(w);
        continue;
      }
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (w < 0 && errno == ENOTCONN) return;  // still connecting
      Finish(c);
      return;
    }
    if (c.OutPos == c.Out.size()) {
      c.Out.clear();
      c.OutPos = 0;
    }
  }

  TEchoOptions FOptions;
  std::vector<TClient> FClients;
  int FEpoll = -1;
  int FDone = 0;
};

// ---- probe ----

struct TProbeOptions {
  int Port = 0, IntervalMs = 10, TimeoutMs = 5000;
};

class TProbe {
public:
  explicit TProbe(const TProbeOptions& aOptions) : FOptions(aOptions) {}

  int Run() {
    FFd = ConnectTo(FOptions.Port, true);
    if (FFd < 0 || !SendAll(kRequest)) return Fail("connect");
    const auto openStart = Clock::now();
    for (;;) {
      const size_t end = FIn.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (FIn.rfind("HTTP/1.1 101", 0) != 0) return Fail("refused");
        FInPos = end + 4;
        break;
      }
      if (!Receive(FOptions.TimeoutMs - int(MsSince(openStart)))) return Fail("handshake");
    }
    std::vector<double> samples;
    int failures = 0;
    // At least one round trip, however soon the probe is stopped: a fault that ends
    // quickly on a busy machine must still show the server answering beside it.
    for (int seq = 0; seq == 0 || !StdinClosed(FOptions.IntervalMs); ++seq) {
      const std::string text = "probe " + std::to_string(seq);
      const auto start = Clock::now();
      bool echoed = SendAll(MaskedFrame(0x1, text));
      while (echoed) {
        TFrame f;
        if (TakeFrame(FIn, FInPos, f)) {
          if (f.Opcode == 0x9) {
            echoed = SendAll(MaskedFrame(0xA, f.Payload));
            continue;
          }
          echoed = f.Opcode == 0x1 && f.Payload == text;
          break;
        }
        const int left = FOptions.TimeoutMs - int(MsSince(start));
        if (left <= 0 || !Receive(left)) echoed = false;
      }
      if (!echoed) {
        ++failures;
        break;
      }
      samples.push_back(MsSince(start));
    }
    Report(samples, failures);
    CloseCleanly();
    return 0;
  }

private:
  // Our close, then the server's answer (or its end) before the socket goes.
  void CloseCleanly() {
    if (SendAll(MaskedFrame(0x8, std::string("\x03\xe8", 2)))) {
      const auto start = Clock::now();
      TFrame f;
      while (MsSince(start) < 2000) {
        if (TakeFrame(FIn, FInPos, f)) {
          if (f.Opcode == 0x8) break;
          continue;
        }
        if (!Receive(2000 - int(MsSince(start)))) break;
      }
    }
    close(FFd);
  }

  static bool StdinClosed(int aWaitMs) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, aWaitMs) <= 0) return false;
    char buf[256];
    return read(0, buf, sizeof buf) <= 0;
  }

  bool SendAll(const std::string& aData) {
    for (size_t done = 0; done < aData.size();) {
      const ssize_t w = send(FFd, aData.data() + done, aData.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += size_t(w);
    }
    return true;
  }

  bool Receive(int aWaitMs) {
    pollfd p{FFd, POLLIN, 0};
    if (aWaitMs <= 0 || poll(&p, 1, aWaitMs) <= 0) return false;
    char buf[65536];
    const ssize_t r = recv(FFd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    FIn.append(buf, size_t(r));
    return true;
  }

  int Fail(const char* aWhat) {
    std::printf("{\"error\":\"%s\"}\n", aWhat);
    return 1;
  }

  static void Report(std::vector<double> aSamples, int aFailures) {
    std::sort(aSamples.begin(), aSamples.end());
    auto at = [&](double q) { return aSamples.empty() ? 0.0 : aSamples[size_t(q * double(aSamples.size() - 1))]; };
    std::printf("{\"samples\":%zu,\"failures\":%d,\"median_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f}\n",
                aSamples.size(), aFailures, at(0.5), at(0.99), aSamples.empty() ? 0.0 : aSamples.back());
  }

  TProbeOptions FOptions;
  int FFd = -1;
  std::string FIn;
  size_t FInPos = 0;
};

// Each connection needs a descriptor; the soft limit is raised to the hard one.
void RaiseFileLimit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s echo|probe --port P [options]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::map<std::string, int> values;
  for (int i = 2; i + 1 < argc; i += 2) values[argv[i]] = std::atoi(argv[i + 1]);
  auto get = [&](const char* aName, int aDefault) { return values.count(aName) ? values[aName] : aDefault; };
  RaiseFileLimit();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (mode == "echo") {
    TEchoOptions o;
    o.Port = get("--port", 0);
    o.Clients = get("--clients", o.Clients);
    o.Messages = get("--messages", o.Messages);
    o.Bytes = get("--bytes", o.Bytes);
    o.Window = std::max(1, get("--window", o.Window));
    o.TimeoutMs = get("--timeout-ms", o.TimeoutMs);
    return TEchoRun(o).Run();
  }
  if (mode == "probe") {
    TProbeOptions o;
    o.Port = get("--port", 0);
    o.IntervalMs = get("--interval-ms", o.IntervalMs);
    o.TimeoutMs = get("--timeout-ms", o.TimeoutMs);
    return TProbe(o).Run();
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
