// The socket IO handler: a TCP connection over POSIX sockets, IPv4 or IPv6, opened
// directly or through a transparent proxy (HTTP CONNECT, SOCKS 4/4A/5).
//
// Open resolves Host (a name, an IPv4 address or an IPv6 address), connects with a
// non-blocking connect bounded by ConnectTimeout (HandshakeTimeout without one), runs
// the proxy's handshake when a proxy is set, then ConnectClient (a TLS handler starts
// its session there) and finally tells the intercept. Names may resolve to several addresses: each is tried
// in turn, those of the IPVersion family first, within the one time-out.
//
// Reads: a plain socket is switched to blocking reads once it is connected, and a
// read that may wait is one recv with the wait set on the socket (SO_RCVTIMEO, set
// again only when the wait changes): one system call per read, where a poll before
// the read would make two. A read that must not wait passes MSG_DONTWAIT. A handler
// whose session sits on the socket (TLS) keeps it non-blocking and waits with poll.
// Writes always pass MSG_DONTWAIT and MSG_NOSIGNAL and wait with poll while the send
// buffer is full (up to WriteTimeout), so no call blocks beyond its time-out and a
// closed peer never raises SIGPIPE.
//
// Threading: as TIdIOHandler. Open and the setters belong to the owner's thread
// while no other thread uses the handler. Close may come from any thread: it shuts
// the socket down, which wakes a reader or writer waiting in poll; the descriptor is
// closed only by the next Open or the destructor, so a waiting thread never sees a
// reused descriptor.
#pragma once

#include "platform/net/IOHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);
VRX_DECLARE_EXCEPTION(EIdResolveError, EIdSocketError);

class TIdCustomTransparentProxy;

// Milliseconds of a monotonic clock, for deadlines.
int64_t IdMonotonicMs();
// Milliseconds left until aDeadline (negative deadline: no limit, gives -1), at least 0.
int32_t IdMsLeft(int64_t aDeadline);

// A byte channel over a connected socket before any intercept or TLS layer: what a
// proxy handshake talks through. Every call waits at most until its deadline.
class TIdSocketChannel {
public:
  TIdSocketChannel(int aHandle, int64_t aDeadline) : FHandle(aHandle), FDeadline(aDeadline) {}
  void Send(std::string_view aBytes);
  // Exactly aCount bytes, or EIdReadTimeout / EIdConnClosedGracefully.
  std::string Receive(size_t aCount);
  // The bytes up to and including the first empty line (CR LF CR LF), leaving what
  // follows in the socket; EIdException when no empty line comes within aMaxBytes.
  std::string ReceiveHead(size_t aMaxBytes);

private:
  bool Wait(short aEvents);
  int FHandle;
  int64_t FDeadline;
};

// A signal one thread gives another that waits on a socket (WaitForSocketOrWake): a
// descriptor of its own (an event counter) that the wait watches beside the socket.
// Signal may come from any thread, at any time; a signal given while nobody waits
// ends the next wait at once.
class TIdWakeEvent {
public:
  TIdWakeEvent();
  ~TIdWakeEvent();
  TIdWakeEvent(const TIdWakeEvent&) = delete;
  TIdWakeEvent& operator=(const TIdWakeEvent&) = delete;
  void Signal();
  // Takes a signal that was given; never waits.
  void Reset();
  int Handle() const { return FHandle; }

private:
  int FHandle = -1;
};

class TIdIOHandlerSocket : public TIdIOHandler {
public:
  TIdIOHandlerSocket() = default;
  ~TIdIOHandlerSocket() override;

  // Connects to Host:Port (see the header comment). Raises EIdResolveError,
  // EIdSocketError (refused, unreachable), EIdConnectTimeout, the proxy's and the TLS
  // handler's exceptions. A handler that was open is closed first.
  virtual void Open();
  // Takes over a socket that a listener accepted (non-blocking): the handler is open
  // at once with UseNagle and the keep-alive values applied, and the intercept hears
  // of it. A TLS handler's session does not start here; its server starts it in the
  // connection's own thread (StartSSL), so a slow handshake holds no listener.
  void Accept(int aHandle);
  // Ends our sending direction (FIN; a TLS session sends close_notify first) while
  // reading goes on, so a peer still sending sees our last answer before the close.
  virtual void ShutdownWrite();
  // For an owner that goes while a connect hangs, from any thread: an Open under way
  // ends within 100 ms (its connect) or at once (a proxy or TLS handshake, whose socket
  // is shut down), raising EIdSocketError "Connect aborted.", and so does every later
  // Open of this handler.
  void AbortOpen();
  // Lets Opens run again after AbortOpen: for an owner that aborts one connect (a
  // close while it is under way) and uses the handler for a later one. The owner
  // orders both calls itself (under a lock of its own).
  void AllowOpen() { FOpenAborted.store(false); }

  // Socket keep-alive probes: idle time before the first probe and the time between
  // probes, in milliseconds (rounded up to whole seconds). Applies now when open,
  // otherwise at the next Open.
  void SetKeepAliveValues(bool aEnabled, int32_t aTimeMs, int32_t aIntervalMs);

  bool GetBinding(TIdSocketBinding& aBinding) const override;
  // What the peer acknowledged (a TLS handler's peer: record bytes).
  int64_t BytesTakenByPeer() const override;
  int64_t MsSincePeerSent() const override;
  // Waits on the socket for its hang-up or error: a reset, a close here (which shuts
  // the socket down and wakes the wait).
  bool WaitForPeerGone(int32_t aTimeOut) override;
  // Waits up to aTimeOut ms until the socket has bytes to read (unless aReadable is
  // false: a peer that ended its sending side leaves it readable for good), or, with
  // aWritable, room to write, fails or ends, or aWake is signalled; a signal is taken.
  // Reads nothing: bytes that a session above the socket (TLS) already took from it
  // and decoded are not seen, so a caller reads those first (HasDecodedInput).
  void WaitForSocketOrWake(bool aWritable, int32_t aTimeOut, TIdWakeEvent& aWake, bool aReadable = true) const;
  // A session above the socket (TLS) holds bytes it took from the socket and decoded,
  // which a read returns without the socket. None on a plain socket. A record only
  // partly received is no such bytes: its rest comes through the socket.
  virtual bool HasDecodedInput() const { return false; }
  int Handle() const { return FHandle.load(); }

  // ---- connect settings, read by Open ----
  std::string Host;
  int32_t Port = 0;
  // Milliseconds for the TCP connect (all addresses together); 0 or less:
  // HandshakeTimeout's.
  int32_t ConnectTimeout = 0;
  // Milliseconds a proxy or TLS handshake may take when neither ReadTimeout nor
  // ConnectTimeout is positive, and the TCP connect when ConnectTimeout is not; a
  // silent peer never holds Open for ever. 0 or less: no limit of ours.
  int32_t HandshakeTimeout = 30000;
  // Milliseconds a write may wait for room in the send buffer; 0 or less: no limit.
  int32_t WriteTimeout = 0;
  // The family tried first for a host name; an address literal picks its own.
  TIdIPVersion IPVersion = Id_IPv4;
  // Nagle's algorithm; off sets TCP_NODELAY.
  bool UseNagle = true;
  // Local address and port to bind before connecting; a port range is tried in order.
  std::string BoundIP;
  int32_t BoundPort = 0;
  int32_t BoundPortMin = 0;
  int32_t BoundPortMax = 0;
  // The proxy the connection goes through, when set and enabled.
  std::shared_ptr<TIdCustomTransparentProxy> TransparentProxy;

protected:
  // Runs after the TCP connection (and the proxy's tunnel) stands, before the
  // intercept hears of it; aDeadline bounds a handshake. Nothing for plain TCP.
  virtual void ConnectClient(int64_t aDeadline) {}
  // The deadline of a handshake that starts now.
  int64_t HandshakeDeadline() const;

  int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) override;
  void WriteToSource(std::string_view aBytes) override;
  // What the send buffer takes within aTimeOut ms (poll for POLLOUT, then send on
  // the non-blocking socket); WriteTimeout does not apply, the caller bounds the wait.
  size_t WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut) override;
  void CloseSource() override;
  bool IsSourceOpen() const override { return FOpen.load(); }

  // Waits up to aTimeOut ms (negative: no limit) until the socket is ready for
  // aEvents; True also on a hang-up or error, which the next call then reports.
  bool WaitForSocket(short aEvents, int32_t aTimeOut) const;
  // The socket error of a failed send or recv, as the exception to raise.
  [[noreturn]] static void RaiseSocketError(int aErrno);
  // Whether this handler reads the socket with blocking reads (see the header
  // comment); a handler whose session reads the socket itself says no.
  virtual bool UsesBlockingReads() const { return true; }

private:
  int ConnectTCP(const std::string& aHost, int32_t aPort, int64_t aDeadline);
  int ConnectAddress(const void* aAddress, unsigned aLength, int aFamily, int64_t aDeadline, int& aErrno);
  bool BindLocal(int aHandle, int aFamily, int& aErrno);
  void ApplyKeepAlive(int aHandle);
  void ReleaseHandle();
  // Switches a connected socket to blocking reads when the handler uses them.
  void UseBlockingReads(int aHandle);
  int64_t ReadBlocking(int aHandle, char* aBuffer, size_t aSize, int32_t aTimeOut);

  std::atomic<int> FHandle{-1};
  std::atomic<bool> FOpen{false};
  std::atomic<bool> FOpenAborted{false};  // AbortOpen
  // The last read took less than it asked for: the socket is most likely empty now,
  // so the next read waits first. In a request-answer exchange a read that tries
  // first finds nothing nearly every time and costs a system call for it.
  std::atomic<bool> FReadDrained{false};
  // Blocking reads are on; the wait last set on the socket (ms, -1: none, -2: not set).
  // Only the one reader of the source touches FReceiveTimeOutMs.
  std::atomic<bool> FBlockingReads{false};
  int32_t FReceiveTimeOutMs = -2;
  bool FKeepAlive = false;
  int32_t FKeepAliveTimeMs = 0;
  int32_t FKeepAliveIntervalMs = 0;
};

// The plain socket handler under the name the components create.
class TIdIOHandlerStack : public TIdIOHandlerSocket {};

// ---- Writes bounded by a stall of the peer ----
// A large write goes out in blocks of kIdWriteBlockBytes, each waiting for room in the
// send buffer no longer than a time-out of its own (set on the handler's WriteTimeout
// while the block is written), so the time-out bounds a stall of the peer, not the
// time the whole write takes.
inline constexpr size_t kIdWriteBlockBytes = 64 * 1024;

struct TIdWriteWait {
  // Milliseconds the block may wait for room; 0 or less: no limit of ours (the
  // handler's own WriteTimeout holds).
  int64_t Ms = 0;
  // The message of the EIdReadTimeout raised when the block was not taken in time.
  std::string Text = "Write timed out.";
};

// Runs aWrite, the write of one block through aSocket, with aSocket's WriteTimeout set
// to aWait.Ms and restored afterwards. A block not taken in time raises
// EIdReadTimeout(aWait.Text) in place of the handler's socket error; other failures
// pass unchanged. Without a socket (nullptr) aWrite just runs.
void IdWriteBlock(TIdIOHandlerSocket* aSocket, const TIdWriteWait& aWait, const std::function<void()>& aWrite);
// Writes aBytes in blocks of kIdWriteBlockBytes through aWrite, each as IdWriteBlock
// with the wait aNextWait gives just before it (aNextWait may raise to end the write,
// at a deadline say). An empty aBytes is one empty block.
void IdWriteInBlocks(TIdIOHandlerSocket* aSocket, std::string_view aBytes,
                     const std::function<TIdWriteWait()>& aNextWait,
                     const std::function<void(std::string_view)>& aWrite);

}  // namespace vrx
