/*
 * Implements the socket-backed IO handler over non-blocking POSIX TCP sockets, together with
 * timed-write helpers and a channel used for proxy handshakes. Open resolves the host or the
 * transparent proxy, connects to each address in turn under a deadline that AbortOpen can cut
 * short, runs the proxy handshake and ConnectClient, and then may switch to blocking reads. Reads
 * and writes poll against deadlines taken from IdMonotonicMs. FOpen is cleared by CloseSource and
 * consulted after failures, so a local shutdown is reported as closure and not as an error.
 * FHandle is swapped to -1 before it is closed, so only one caller closes it.
 */
#include "platform/net/IOHandlerSocket.h"

#include "platform/net/HTTPFraming.h"
#include "platform/net/ProgressClock.h"
#include "platform/net/Resolve.h"

#include "platform/net/TransparentProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace vrx {

int64_t IdMonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns -1 for no deadline; otherwise the milliseconds left, clamped to 0..INT32_MAX, so 0 means
// the deadline has passed. A deadline of 1000 at a time of 1500 gives 0.
int32_t IdMsLeft(int64_t aDeadline) {
  if (aDeadline < 0) return -1;
  const int64_t left = aDeadline - IdMonotonicMs();
  return left <= 0 ? 0 : int32_t(std::min<int64_t>(left, INT32_MAX));
}

// Runs one write with WriteTimeout set to the wait's limit, and TRestore puts the old value back
// on every exit. A socket error raised once the deadline has passed becomes EIdReadTimeout
// carrying the wait's text. With no socket, or no positive limit, the write runs unchanged.
void IdWriteBlock(TIdIOHandlerSocket* aSocket, const TIdWriteWait& aWait, const std::function<void()>& aWrite) {
  if (!aSocket || aWait.Ms <= 0) {
    aWrite();
    return;
  }
  struct TRestore {
    TIdIOHandlerSocket& Socket;
    const int32_t WriteTimeout;
    ~TRestore() { Socket.WriteTimeout = WriteTimeout; }
  } restore{*aSocket, aSocket->WriteTimeout};
  aSocket->WriteTimeout = int32_t(std::min<int64_t>(aWait.Ms, INT32_MAX));
  const int64_t deadline = IdMonotonicMs() + aWait.Ms;
  try {
    aWrite();
  } catch (const EIdSocketError&) {
    // The handler's time-out (ETIMEDOUT), told apart from a failing link.
    if (IdMsLeft(deadline) == 0) throw EIdReadTimeout(aWait.Text);
    throw;
  }
}

// Splits the bytes into blocks of kIdWriteBlockBytes, each with a fresh wait from aNextWait, so
// the limit applies to each block and not to the whole. Because of the do-while, empty input still
// makes one empty write.
void IdWriteInBlocks(TIdIOHandlerSocket* aSocket, std::string_view aBytes,
                     const std::function<TIdWriteWait()>& aNextWait,
                     const std::function<void(std::string_view)>& aWrite) {
  do {
    const std::string_view block = aBytes.substr(0, kIdWriteBlockBytes);
    IdWriteBlock(aSocket, aNextWait(), [&] { aWrite(block); });
    aBytes.remove_prefix(block.size());
  } while (!aBytes.empty());
}

namespace {

constexpr const char* kConnectAborted = "Connect aborted.";
// The longest a connect waits before it looks for AbortOpen again.
constexpr int32_t kAbortCheckMs = 100;

std::string ErrnoText(int aErrno) {
  return "Socket Error # " + std::to_string(aErrno) + " " + std::strerror(aErrno) + ".";
}

// True when the handle is ready or poll failed; false only on a time-out. After EINTR it polls
// again with the full time-out.
bool PollHandle(int aHandle, short aEvents, int32_t aTimeOut) {
  pollfd p{aHandle, aEvents, 0};
  for (;;) {
    const int r = ::poll(&p, 1, aTimeOut);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // let the next call report the error
    return r > 0;
  }
}

// Any family other than AF_INET6 is read as IPv4.
std::string AddressText(const sockaddr* aAddress, int32_t& aPort, TIdIPVersion& aVersion) {
  char text[INET6_ADDRSTRLEN] = "";
  if (aAddress->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(aAddress);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    aPort = ntohs(a->sin6_port);
    aVersion = Id_IPv6;
  } else {
    auto* a = reinterpret_cast<const sockaddr_in*>(aAddress);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    aPort = ntohs(a->sin_port);
    aVersion = Id_IPv4;
  }
  return text;
}

// A host written as "[::1]" is the address inside the brackets.
std::string StripBrackets(const std::string& aHost) {
  if (aHost.size() >= 2 && aHost.front() == '[' && aHost.back() == ']') return aHost.substr(1, aHost.size() - 2);
  return aHost;
}

}  // namespace

// ---- channel for proxy handshakes ----

bool TIdSocketChannel::Wait(short aEvents) {
  // With no time left it returns false at once instead of polling; IdMsLeft's -1 makes the poll
  // wait without limit.
  const int32_t left = IdMsLeft(FDeadline);
  if (left == 0) return false;
  return PollHandle(FHandle, aEvents, left);
}

// A send that returns 0 is reported as EPIPE.
void TIdSocketChannel::Send(std::string_view aBytes) {
  while (!aBytes.empty()) {
    const ssize_t n = ::send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      aBytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(POLLOUT)) throw EIdReadTimeout("Read timed out.");
      continue;
    }
    throw EIdSocketError(ErrnoText(n < 0 ? errno : EPIPE));
  }
}

// Either fills exactly aCount bytes or throws; a peer close partway through throws
// EIdConnClosedGracefully.
std::string TIdSocketChannel::Receive(size_t aCount) {
  std::string out(aCount, '\0');
  size_t got = 0;
  while (got < aCount) {
    const ssize_t n = ::recv(FHandle, out.data() + got, aCount - got, MSG_DONTWAIT);
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    if (n == 0) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN)) throw EIdReadTimeout("Read timed out.");
      continue;
    }
    throw EIdSocketError(ErrnoText(errno));
  }
  return out;
}

std::string TIdSocketChannel::ReceiveHead(size_t aMaxBytes) {
  // Peek, then take only bytes of the head, so what follows it stays in the socket
  // for the next layer.
  // The head ends where every reader of HTTP/1 here ends one (a bare LF ends a line),
  // or a proxy's answer would be read to a different end here than by the log.
  std::string head;
  std::string peeked;
  TIdHTTPHeadEnd end;
  for (;;) {
    // Room shrinks as the head grows, so a head that is not complete by aMaxBytes throws.
    const size_t room = aMaxBytes - head.size();
    if (room == 0) throw EIdException("Proxy answer header exceeds " + std::to_string(aMaxBytes) + " bytes.");
    peeked.resize(room);
    const ssize_t n = ::recv(FHandle, peeked.data(), room, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw EIdSocketError(ErrnoText(errno));
      if (!Wait(POLLIN)) throw EIdReadTimeout("Read timed out.");
      continue;
    }
    // Each byte peeked is looked at once: what belongs to the head is taken out.
    head += Receive(end.Take(std::string_view(peeked.data(), size_t(n))));
    if (end.Complete()) return head;
  }
}

// ---- socket handler ----

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  try {
    CloseSource();
  } catch (...) {
  }
  ReleaseHandle();
}

void TIdIOHandlerSocket::ReleaseHandle() {
  // The exchange lets only one of several callers close the descriptor.
  const int h = FHandle.exchange(-1);
  if (h >= 0) ::close(h);
}

// ReadTimeout takes precedence, then ConnectTimeout, then HandshakeTimeout. For example,
// ReadTimeout 0 and ConnectTimeout 5000 give now + 5000; if none is positive the result is -1,
// meaning no limit.
int64_t TIdIOHandlerSocket::HandshakeDeadline() const {
  int32_t ms = HandshakeTimeout;
  if (ReadTimeout > 0)
    ms = ReadTimeout;
  else if (ConnectTimeout > 0)
    ms = ConnectTimeout;
  return ms > 0 ? IdMonotonicMs() + ms : -1;
}

void TIdIOHandlerSocket::Open() {
  if (FOpen.load()) Close();
  ReleaseHandle();
  ResetConnectionState();
  if (Host.empty()) throw EIdSocketError("A host name is required.");
  if (Port < 1 || Port > 65535) throw EIdSocketError("Invalid port " + std::to_string(Port) + ".");
  if (FOpenAborted.load()) throw EIdSocketError(kConnectAborted);
  // Without a connect time-out of its own the connect gets the handshake's: an address
  // that drops connection attempts (a listener with a full accept queue, a firewall)
  // would otherwise hold Open for the system's SYN retries, minutes.
  const int32_t connectMs = ConnectTimeout > 0 ? ConnectTimeout : HandshakeTimeout;
  const int64_t connectDeadline = connectMs > 0 ? IdMonotonicMs() + connectMs : -1;
  auto proxy = TransparentProxy;
  const bool proxied = proxy && proxy->Enabled();
  int h;
  if (proxied) {
    proxy->CheckSettings(Host, Port);
    // The TCP connection goes to the proxy; the target host and port are passed to the proxy
    // during the handshake in MakeConnection.
    h = ConnectTCP(proxy->Host, proxy->Port, connectDeadline);
  } else {
    h = ConnectTCP(Host, Port, connectDeadline);
  }
  FHandle.store(h);
  try {
    if (proxied) {
      TIdSocketChannel channel(h, HandshakeDeadline());
      // The brackets come off so an IPv6 literal reaches the proxy as a bare address.
      proxy->MakeConnection(channel, StripBrackets(Host), Port, IPVersion);
    }
    ApplyKeepAlive(h);
    FOpen.store(true);
    // From here AbortOpen shuts the socket down, which ends a handshake's wait.
    if (FOpenAborted.load()) throw EIdSocketError(kConnectAborted);
    ConnectClient(HandshakeDeadline());
    UseBlockingReads(h);
  } catch (...) {
    // Any failure once the socket exists shuts it down, releases the handle and leaves the handler
    // closed before rethrowing.
    FOpen.store(false);
    ::shutdown(h, SHUT_RDWR);
    ReleaseHandle();
    throw;
  }
  // The intercept's Connect runs only after the whole open has succeeded.
  if (auto intercept = Intercept()) intercept->Connect();
}

// Takes ownership of a socket that is already connected, applying the same options and read mode
// as Open.
void TIdIOHandlerSocket::Accept(int aHandle) {
  if (FOpen.load()) Close();
  ReleaseHandle();
  ResetConnectionState();
  if (!UseNagle) {
    const int one = 1;
    ::setsockopt(aHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  FHandle.store(aHandle);
  ApplyKeepAlive(aHandle);
  UseBlockingReads(aHandle);
  FOpen.store(true);
  if (auto intercept = Intercept()) intercept->Connect();
}

void TIdIOHandlerSocket::UseBlockingReads(int aHandle) {
  // -2 never equals a wait value (-1 or a positive number), so the first ReadBlocking always sets
  // SO_RCVTIMEO.
  FReceiveTimeOutMs = -2;
  bool blocking = false;
  if (UsesBlockingReads()) {
    const int flags = ::fcntl(aHandle, F_GETFL);
    // If either fcntl call fails, reads stay on the non-blocking, poll-driven path.
    blocking = flags >= 0 && ::fcntl(aHandle, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  FBlockingReads.store(blocking);
}

void TIdIOHandlerSocket::ShutdownWrite() {
  const int h = FHandle.load();
  if (h >= 0 && FOpen.load()) ::shutdown(h, SHUT_WR);
}

// Tries addresses of the preferred family first; stable_partition keeps the resolver's order
// within each family, so [v4a, v6a, v4b] with IPv6 preferred becomes [v6a, v4a, v4b]. Stops on
// success, on a time-out (the deadline is shared by all addresses) or on an abort. Any other error
// moves on to the next address, and the last errno is the one reported.
int TIdIOHandlerSocket::ConnectTCP(const std::string& aHost, int32_t aPort, int64_t aDeadline) {
  if (aHost.empty()) throw EIdSocketError("A host name is required.");
  if (aPort < 1 || aPort > 65535) throw EIdSocketError("Invalid port " + std::to_string(aPort) + ".");
  const std::string host = StripBrackets(aHost);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(aPort).c_str(), &hints, &found);
  if (rc != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    throw EIdResolveError("Could not resolve host \"" + host + "\": " + ::gai_strerror(rc) + ".");
  }
  std::vector<const addrinfo*> order;
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) order.push_back(a);
  const int preferred = IPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
  std::stable_partition(order.begin(), order.end(), [&](const addrinfo* a) { return a->ai_family == preferred; });
  // Stays EHOSTUNREACH when no AF_INET or AF_INET6 address was found.
  int lastErrno = EHOSTUNREACH;
  int h = -1;
  for (const addrinfo* a : order) {
    // A non-empty refusal from IdConnectRefusal stops the whole connect with that text; the
    // resolver list is freed before the throw.
    if (std::string refusal = IdConnectRefusal(a->ai_addr); !refusal.empty()) {
      ::freeaddrinfo(found);
      throw EIdSocketError(refusal);
    }
    h = ConnectAddress(a->ai_addr, unsigned(a->ai_addrlen), a->ai_family, aDeadline, lastErrno);
    if (h >= 0 || lastErrno == ETIMEDOUT || lastErrno == ECANCELED) break;
  }
  ::freeaddrinfo(found);
  if (h >= 0) return h;
  if (lastErrno == ECANCELED) throw EIdSocketError(kConnectAborted);
  if (lastErrno == ETIMEDOUT) throw EIdConnectTimeout("Connect timed out.");
  throw EIdSocketError(ErrnoText(lastErrno));
}

// Starts a non-blocking connect, then polls in slices of at most kAbortCheckMs so that
// FOpenAborted is noticed within that time. The result is read through SO_ERROR. On failure the
// socket is closed, aErrno is set and -1 is returned.
int TIdIOHandlerSocket::ConnectAddress(const void* aAddress, unsigned aLength, int aFamily, int64_t aDeadline,
                                       int& aErrno) {
  const int h = ::socket(aFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (h < 0) {
    aErrno = errno;
    return -1;
  }
  auto fail = [&](int aError) {
    aErrno = aError;
    ::close(h);
    return -1;
  };
  if (!UseNagle) {
    const int one = 1;
    ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (!BindLocal(h, aFamily, aErrno)) return fail(aErrno);
  if (::connect(h, static_cast<const sockaddr*>(aAddress), socklen_t(aLength)) == 0) return h;
  // EINTR is treated like EINPROGRESS, because the connect goes on asynchronously.
  if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
  for (;;) {
    if (FOpenAborted.load()) return fail(ECANCELED);
    const int32_t left = IdMsLeft(aDeadline);
    if (left == 0) return fail(ETIMEDOUT);
    pollfd p{h, POLLOUT, 0};
    // With no deadline it polls in 100 ms slices; with 250 ms left it polls for 100.
    const int r = ::poll(&p, 1, left < 0 ? kAbortCheckMs : std::min(left, kAbortCheckMs));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    if (r == 0) continue;  // the checks above end it: the deadline, or AbortOpen
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return fail(errno);
    if (error != 0) return fail(error);
    return h;
  }
}

// Binds only when a local IP or a port is set. An IP that does not parse for this family fails
// with EADDRNOTAVAIL, so that address is skipped. It tries BoundPort alone, otherwise the range
// BoundPortMin..BoundPortMax capped at 65535 (5000 to 5002 tries 5000, 5001, 5002), otherwise port
// 0, which lets the system choose. It stops at the first bind that succeeds and keeps the last
// errno.
bool TIdIOHandlerSocket::BindLocal(int aHandle, int aFamily, int& aErrno) {
  const bool anyPort = BoundPort == 0 && BoundPortMin == 0 && BoundPortMax == 0;
  if (BoundIP.empty() && anyPort) return true;
  sockaddr_storage local{};
  socklen_t length;
  const std::string ip = StripBrackets(BoundIP);
  if (aFamily == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&local);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    if (!ip.empty() && inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) {
      aErrno = EADDRNOTAVAIL;
      return false;
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&local);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ip.empty() && inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) {
      aErrno = EADDRNOTAVAIL;
      return false;
    }
    length = sizeof(sockaddr_in);
  }
  auto setPort = [&](int32_t aPort) {
    if (aFamily == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = htons(uint16_t(aPort));
    else
      reinterpret_cast<sockaddr_in*>(&local)->sin_port = htons(uint16_t(aPort));
  };
  std::vector<int32_t> ports;
  if (BoundPort != 0)
    ports.push_back(BoundPort);
  else if (BoundPortMin > 0 && BoundPortMax >= BoundPortMin)
    for (int32_t p = BoundPortMin; p <= BoundPortMax && p <= 65535; ++p) ports.push_back(p);
  else
    ports.push_back(0);
  for (int32_t port : ports) {
    setPort(port);
    if (::bind(aHandle, reinterpret_cast<sockaddr*>(&local), length) == 0) return true;
    aErrno = errno;
  }
  return false;
}

// Takes effect at once only on an open socket; otherwise the values are applied at the next Open
// or Accept.
void TIdIOHandlerSocket::SetKeepAliveValues(bool aEnabled, int32_t aTimeMs, int32_t aIntervalMs) {
  FKeepAlive = aEnabled;
  FKeepAliveTimeMs = aTimeMs;
  FKeepAliveIntervalMs = aIntervalMs;
  const int h = FHandle.load();
  if (h >= 0 && FOpen.load()) ApplyKeepAlive(h);
}

void TIdIOHandlerSocket::ApplyKeepAlive(int aHandle) {
  const int on = FKeepAlive ? 1 : 0;
  ::setsockopt(aHandle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (!FKeepAlive) return;
  // Rounds milliseconds up to whole seconds, at least 1: 1500 gives 2, and 1 gives 1.
  auto seconds = [](int32_t aMs) { return std::max(1, int((aMs + 999) / 1000)); };
  if (FKeepAliveTimeMs > 0) {
    const int idle = seconds(FKeepAliveTimeMs);
    ::setsockopt(aHandle, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  }
  if (FKeepAliveIntervalMs > 0) {
    const int interval = seconds(FKeepAliveIntervalMs);
    ::setsockopt(aHandle, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  }
}

bool TIdIOHandlerSocket::GetBinding(TIdSocketBinding& aBinding) const {
  const int h = FHandle.load();
  if (h < 0) return false;
  sockaddr_storage peer{}, local{};
  socklen_t peerLength = sizeof peer, localLength = sizeof local;
  if (::getpeername(h, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
  // Both calls set IPVersion, and the local address's family is the one that stays.
  aBinding.PeerIP = AddressText(reinterpret_cast<sockaddr*>(&peer), aBinding.PeerPort, aBinding.IPVersion);
  aBinding.IP = AddressText(reinterpret_cast<sockaddr*>(&local), aBinding.Port, aBinding.IPVersion);
  return true;
}

bool TIdIOHandlerSocket::WaitForSocket(short aEvents, int32_t aTimeOut) const {
  const int h = FHandle.load();
  // With no handle it reports ready, so the caller goes on to the read or write that reports the
  // state.
  if (h < 0) return true;
  return PollHandle(h, aEvents, aTimeOut);
}

bool TIdIOHandlerSocket::WaitForPeerGone(int32_t aTimeOut) {
  const int h = FHandle.load();
  if (h < 0 || !IsSourceOpen()) return true;
  // No event asked for: poll reports only what ends the connection (POLLERR, POLLHUP).
  pollfd p{h, 0, 0};
  for (;;) {
    const int r = ::poll(&p, 1, aTimeOut);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;
    // Readiness and a close made here meanwhile both count as the peer being gone.
    return r > 0 || !IsSourceOpen();
  }
}

// The eventfd is non-blocking, so a Reset on an empty counter returns at once.
TIdWakeEvent::TIdWakeEvent() : FHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TIdWakeEvent::~TIdWakeEvent() {
  if (FHandle >= 0) ::close(FHandle);
}

void TIdWakeEvent::Signal() {
  if (FHandle < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached) or any failure leaves the wait to its time-out.
  [[maybe_unused]] const ssize_t n = ::write(FHandle, &one, sizeof one);
}

void TIdWakeEvent::Reset() {
  if (FHandle < 0) return;
  uint64_t count = 0;
  // A single read takes the whole eventfd counter back to 0, however many signals were made.
  [[maybe_unused]] const ssize_t n = ::read(FHandle, &count, sizeof count);
}

// Returns on a socket event, a wake or a time-out without saying which, so the caller must check
// again. A fired wake is reset so that the next wait blocks.
void TIdIOHandlerSocket::WaitForSocketOrWake(bool aWritable, int32_t aTimeOut, TIdWakeEvent& aWake,
                                             bool aReadable) const {
  const int h = FHandle.load();
  if (h < 0 || !IsSourceOpen()) return;
  // With no event asked for, poll still reports what ends the socket (POLLERR, POLLHUP).
  pollfd p[2] = {{h, short((aReadable ? POLLIN : 0) | (aWritable ? POLLOUT : 0)), 0}, {aWake.Handle(), POLLIN, 0}};
  const nfds_t count = aWake.Handle() >= 0 ? 2 : 1;
  int r;
  do {
    r = ::poll(p, count, aTimeOut);
  } while (r < 0 && errno == EINTR);
  if (count == 2 && (p[1].revents & POLLIN)) aWake.Reset();
}

void TIdIOHandlerSocket::RaiseSocketError(int aErrno) { throw EIdSocketError(ErrnoText(aErrno)); }

// A time-out of 0 reads with MSG_DONTWAIT. Otherwise SO_RCVTIMEO is set only when the wait changes
// and is cached in FReceiveTimeOutMs; 1500 ms becomes 1 s and 500000 µs. If setsockopt fails the
// cache is left as it was, so the next call tries again.
int64_t TIdIOHandlerSocket::ReadBlocking(int aHandle, char* aBuffer, size_t aSize, int32_t aTimeOut) {
  int flags = 0;
  if (aTimeOut == 0) {
    flags = MSG_DONTWAIT;
  } else if (const int32_t wait = aTimeOut < 0 ? -1 : aTimeOut; wait != FReceiveTimeOutMs) {
    // A zero timeval waits without limit.
    timeval limit{};
    if (wait > 0) {
      limit.tv_sec = wait / 1000;
      limit.tv_usec = (wait % 1000) * 1000;
    }
    if (::setsockopt(aHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0) FReceiveTimeOutMs = wait;
  }
  for (;;) {
    const ssize_t n = ::recv(aHandle, aBuffer, aSize, flags);
    if (n > 0) return n;
    // -1 means the peer closed; 0 means nothing arrived in time.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    // The wait passed (or, with MSG_DONTWAIT, nothing was there).
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (!FOpen.load()) return -1;  // shut down here meanwhile
    RaiseSocketError(errno);
  }
}

int64_t TIdIOHandlerSocket::ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  const int h = FHandle.load();
  if (h < 0 || !FOpen.load()) return -1;
  if (FBlockingReads.load(std::memory_order_relaxed)) return ReadBlocking(h, aBuffer, aSize, aTimeOut);
  const int64_t deadline = aTimeOut < 0 ? -1 : IdMonotonicMs() + aTimeOut;
  // A caller that is ready to wait, after a read that emptied the socket, waits first:
  // that saves the read that would only say "nothing yet" (one system call per message
  // of a request-and-answer exchange).
  if (aTimeOut != 0 && FReadDrained.load(std::memory_order_relaxed) && !WaitForSocket(POLLIN, aTimeOut)) return 0;
  for (;;) {
    const ssize_t n = ::recv(h, aBuffer, aSize, 0);
    if (n > 0) {
      // A read that did not fill the buffer marks the socket as emptied. A full buffer may leave
      // more behind, so the next read tries recv first.
      FReadDrained.store(size_t(n) < aSize, std::memory_order_relaxed);
      return n;
    }
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (!FOpen.load()) return -1;  // shut down here meanwhile
      RaiseSocketError(errno);
    }
    // Each retry waits only for what is left of the one deadline.
    const int32_t left = IdMsLeft(deadline);
    if (left == 0 || !WaitForSocket(POLLIN, left)) return 0;
  }
}

// Sends everything or throws, with WriteTimeout bounding the whole write. A time-out is raised as
// a socket error with ETIMEDOUT text, which IdWriteBlock turns into EIdReadTimeout once its
// deadline has passed.
void TIdIOHandlerSocket::WriteToSource(std::string_view aBytes) {
  const int h = FHandle.load();
  if (h < 0 || !FOpen.load()) throw EIdNotConnected("Not Connected");
  const int64_t deadline = WriteTimeout > 0 ? IdMonotonicMs() + WriteTimeout : -1;
  while (!aBytes.empty()) {
    const ssize_t n = ::send(h, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      aBytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int32_t left = IdMsLeft(deadline);
      if (left == 0 || !WaitForSocket(POLLOUT, left)) throw EIdSocketError(ErrnoText(ETIMEDOUT));
      if (!FOpen.load()) throw EIdNotConnected("Not Connected");
      continue;
    }
    if (!FOpen.load()) throw EIdNotConnected("Not Connected");
    RaiseSocketError(n < 0 ? errno : EPIPE);
  }
}

// Returns after the first send that takes any bytes, so the caller gets a count of up to
// aBytes.size(). 0 means nothing was taken in time. aTimeOut 0 never waits; a negative value waits
// without limit.
size_t TIdIOHandlerSocket::WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut) {
  const int h = FHandle.load();
  if (h < 0 || !FOpen.load()) throw EIdNotConnected("Not Connected");
  // The clock is read only once a write has to wait (mostly the socket takes the bytes).
  int64_t deadline = -1;  // no limit, or (aTimeOut > 0) set at the first wait
  for (;;) {
    const ssize_t n = ::send(h, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) return size_t(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (aTimeOut == 0) return 0;
      if (aTimeOut > 0 && deadline < 0) deadline = IdMonotonicMs() + aTimeOut;
      const int32_t left = IdMsLeft(deadline);
      if (left == 0 || !WaitForSocket(POLLOUT, left)) return 0;
      if (!FOpen.load()) throw EIdNotConnected("Not Connected");
      continue;
    }
    if (!FOpen.load()) throw EIdNotConnected("Not Connected");
    RaiseSocketError(n < 0 ? errno : EPIPE);
  }
}

int64_t TIdIOHandlerSocket::BytesTakenByPeer() const {
  return FOpen.load() ? IdSocketBytesTaken(FHandle.load()) : -1;
}

int64_t TIdIOHandlerSocket::MsSincePeerSent() const {
  return FOpen.load() ? IdSocketMsSinceReceived(FHandle.load()) : -1;
}

// FOpenAborted is checked by ConnectAddress's poll loop and by Open; Close shuts down a socket
// that is already open, which ends a handshake's wait.
void TIdIOHandlerSocket::AbortOpen() {
  FOpenAborted.store(true);
  Close();
}

void TIdIOHandlerSocket::CloseSource() {
  // Only shuts the socket down, which wakes threads blocked on it; the descriptor is closed later
  // by ReleaseHandle.
  if (!FOpen.exchange(false)) return;
  const int h = FHandle.load();
  if (h >= 0) ::shutdown(h, SHUT_RDWR);
}

}  // namespace vrx
