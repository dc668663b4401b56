// The byte stream under a connection: an IO handler with an input buffer, buffered
// writes and an intercept slot, and the TCP connection object that owns one.
//
// A concrete handler supplies only the source operations (ReadFromSource,
// WriteToSource, CloseSource, IsSourceOpen); buffering, the intercept and the
// exceptions live here, so a socket handler (blocking reads with poll time-outs,
// MSG_NOSIGNAL writes), a TLS handler and the in-memory pair of the tests behave
// alike above that line.
//
// Threading:
// - Reads (ReadBytes, ReadBuffered, CheckForDataOnSource) belong to the thread that
//   reads the connection; the input buffer carries a lock, so InputBufferSize and
//   InputBufferClear may be called from any thread.
// - Writes may come from any thread. The write buffer is per thread: what one thread
//   writes between WriteBufferOpen and WriteBufferClose leaves as one block, whatever
//   other threads write meanwhile. Every write to the source is one locked call, so
//   blocks never interleave.
// - WriteSome is the write of a caller that keeps its own outgoing buffer (a
//   WebSocket connection): it writes what the source takes within a time-out and
//   says how much, so the caller can bound how long a stuck peer holds it.
// - Close may be called from any thread while another waits for data; the source
//   must then wake the waiter (a socket handler shuts the socket down and closes the
//   descriptor only on destruction).
// - The intercept sees plaintext: Send with each block just before it is written,
//   Receive with each block just after it was read.
#pragma once

#include "platform/net/Intercept.h"
#include "platform/rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace vrx {

VRX_DECLARE_EXCEPTION(EIdException, Exception);
// Ends of a connection that are part of normal operation; the readers stop quietly.
VRX_DECLARE_EXCEPTION(EIdSilentException, EIdException);
VRX_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);
VRX_DECLARE_EXCEPTION(EIdNotConnected, EIdException);
VRX_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
VRX_DECLARE_EXCEPTION(EIdSocketError, EIdException);

enum TIdIPVersion { Id_IPv4, Id_IPv6 };

// The addresses of a connected socket.
struct TIdSocketBinding {
  std::string PeerIP;
  int32_t PeerPort = 0;
  std::string IP;
  int32_t Port = 0;
  TIdIPVersion IPVersion = Id_IPv4;
};

class TIdIOHandler {
public:
  TIdIOHandler() = default;
  TIdIOHandler(const TIdIOHandler&) = delete;
  TIdIOHandler& operator=(const TIdIOHandler&) = delete;
  virtual ~TIdIOHandler() = default;

  // ---- reading ----
  size_t InputBufferSize() const;
  bool InputBufferIsEmpty() const { return InputBufferSize() == 0; }
  void InputBufferClear();
  // Appends up to aCount buffered bytes (all of them for a negative count) to aBuffer
  // without waiting; returns how many.
  size_t ReadBuffered(std::string& aBuffer, int64_t aCount);
  // Puts bytes that the reading thread took back in front of the input buffer, where
  // the next read finds them first. A server reads the start of a connection this way
  // before it knows whether the bytes belong to an HTTP head or to a raw TCP reader.
  void InputBufferUnread(std::string_view aBytes);
  // Appends exactly aCount bytes to aBuffer (replacing its content unless aAppend),
  // waiting up to ReadTimeout ms (negative: as long as needed). Raises EIdReadTimeout,
  // or EIdConnClosedGracefully when the peer closed first.
  void ReadBytes(std::string& aBuffer, size_t aCount, bool aAppend = true);
  // Waits up to aTimeOut ms for bytes from the source and moves what came into the
  // input buffer. True when bytes arrived. A peer that closed is noted, not raised.
  bool CheckForDataOnSource(int32_t aTimeOut);
  // Raises EIdConnClosedGracefully when the peer closed and nothing is buffered
  // (when aRaiseExceptionIfDisconnected), and EIdNotConnected once closed here.
  void CheckForDisconnect(bool aRaiseExceptionIfDisconnected = true);

  // ---- writing ----
  void Write(std::string_view aBytes);
  // aText and CR LF.
  void WriteLn(std::string_view aText);
  // Buffers this thread's writes until WriteBufferFlush or WriteBufferClose.
  void WriteBufferOpen();
  void WriteBufferFlush();
  // Sends the rest and stops buffering.
  void WriteBufferClose();
  // Writes from aBytes what the source takes within aTimeOut ms (0: only what it
  // takes at once; negative: waits as long as needed) and returns how many bytes
  // were written, 0 when none could be in time. Bypasses the per-thread write
  // buffer. Raises as Write does (EIdNotConnected, EIdSocketError). The intercept
  // sees the written bytes right after they were written (it may delay, not change them).
  size_t WriteSome(std::string_view aBytes, int32_t aTimeOut);
  // Drops what every thread has buffered and not sent.
  void WriteBufferClear();
  bool WriteBufferingActive() const;

  // ---- state ----
  // Open here, and the peer has not closed or bytes are still buffered.
  bool Connected() const;
  // Not yet closed here.
  bool Opened() const { return IsSourceOpen(); }
  // Closes the source (waking a reader) and detaches nothing; safe to repeat.
  void Close();
  virtual bool GetBinding(TIdSocketBinding& aBinding) const;

  void SetIntercept(TIdConnectionInterceptPtr aIntercept);
  TIdConnectionInterceptPtr Intercept() const;

  // Milliseconds ReadBytes waits; negative: no limit.
  int32_t ReadTimeout = -1;

protected:
  // Reads what the source has, waiting up to aTimeOut ms (negative: no limit).
  // Returns the number of bytes, 0 on time-out, -1 when the peer closed.
  virtual int64_t ReadFromSource(char* aBuffer, size_t aSize, int32_t aTimeOut) = 0;
  // Writes all of aBytes or raises (EIdSocketError, EIdNotConnected).
  virtual void WriteToSource(std::string_view aBytes) = 0;
  // Writes what the source takes within aTimeOut ms (see WriteSome) and returns the
  // count. This default writes everything through WriteToSource, as a source without
  // a time-out must; a socket handler overrides it with poll(POLLOUT) and a
  // non-blocking send.
  virtual size_t WriteToSourceSome(std::string_view aBytes, int32_t aTimeOut);
  virtual void CloseSource() = 0;
  virtual bool IsSourceOpen() const = 0;
  // Forgets the state of an earlier connection (buffered input, the peer's close,
  // unsent writes) before a handler opens a new one. Only while nobody else uses it.
  void ResetConnectionState();

private:
  bool FillFromSource(int32_t aTimeOut);
  void SendToSource(std::string aBytes);

  mutable std::mutex FInputLock;
  std::string FInput;
  size_t FInputStart = 0;  // consumed prefix of FInput
  // Read buffer of the source, kept between reads (under FReadLock). It starts small
  // and doubles while reads fill it (a large transfer), halving again when they use
  // little of it, so an idle connection holds little memory. Never zero-filled.
  std::unique_ptr<char[]> FSourceBlock;
  size_t FSourceBlockBytes = 0;
  size_t FSourceReadBytes = 0;
  bool FPeerClosed = false;
  std::mutex FReadLock;    // one reader of the source at a time

  mutable std::mutex FWriteBufferLock;
  std::unordered_map<std::thread::id, std::string> FWriteBuffers;
  std::mutex FWriteLock;   // one write to the source at a time

  mutable std::mutex FInterceptLock;
  TIdConnectionInterceptPtr FIntercept;
};

using TIdIOHandlerPtr = std::shared_ptr<TIdIOHandler>;

enum TIdStatus { hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected, hsStatusText };

// A TCP connection: the IO handler it talks through and its status notifications.
class TIdTCPConnection {
public:
  TIdTCPConnection() = default;
  explicit TIdTCPConnection(TIdIOHandlerPtr aIOHandler) : FIOHandler(std::move(aIOHandler)) {}
  virtual ~TIdTCPConnection() = default;

  const TIdIOHandlerPtr& IOHandler() const { return FIOHandler; }
  void SetIOHandler(TIdIOHandlerPtr aValue) { FIOHandler = std::move(aValue); }
  bool Connected() const { return FIOHandler && FIOHandler->Connected(); }
  // Closes the IO handler, raising hsDisconnecting and hsDisconnected. aNotifyPeer
  // lets a protocol say goodbye first (nothing here).
  virtual void Disconnect(bool aNotifyPeer = true);

  std::function<void(TIdStatus aStatus, const std::string& aText)> OnStatus;

private:
  TIdIOHandlerPtr FIOHandler;
};

}  // namespace vrx
