// The byte stream under a connection: an IO handler with an input buffer, buffered
// writes and an intercept slot, and the TCP connection object that owns one.
//
// A concrete handler supplies only the source operations (ReadFromSource,
// WriteToSource, CloseSource, IsSourceOpen); buffering, the intercept and the
// exceptions live here, so a socket handler (blocking reads with poll time-outs,
// MSG_NOSIGNAL writes), a TLS handler and the in-memory pair of the tests behave
// alike above that line.
//
// Input buffer: the source reads straight into the free room after the buffered bytes
// (never zero-filled), so a received byte is copied only when a caller takes it out.
// A caller that can work on the bytes where they lie uses ConsumeBuffered; one that
// knows how many bytes it wants and where they go (a WebSocket payload) reads them
// with ReadInto, which takes them from the source directly once nothing is buffered.
// The room offered to one read starts at 16 KiB and doubles while reads fill it (a
// large transfer), up to MaxReadRoomBytes, halving again when reads use little of it;
// InputBufferRelease gives the memory back while nothing is buffered (an idle
// connection), and a buffer without memory (or with less than a read's room, as for a
// connection that only receives small messages) waits for bytes with a small block on
// the stack, keeping only what arrives, so an idle connection holds little or none.
//
// Threading:
// - Reads (ReadBytes, ReadBuffered, ReadInto, ConsumeBuffered, CheckForDataOnSource)
//   belong to the thread that reads the connection; one source read runs at a time.
//   The input buffer carries a lock, so InputBufferSize and InputBufferClear may be
//   called from any thread.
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

#include <atomic>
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
// The peer ended a TLS session's connection without close_notify: the stream was cut
// (by the peer or anyone on the way), and what came last may be incomplete. Readers
// stop on it as on any closed peer; its text says what happened.
VRX_DECLARE_EXCEPTION(EIdConnCutWithoutNotify, EIdConnClosedGracefully);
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
  // Read without the lock (a copy kept with the positions): readers ask before every step.
  size_t InputBufferSize() const { return FBuffered.load(std::memory_order_acquire); }
  bool InputBufferIsEmpty() const { return InputBufferSize() == 0; }
  void InputBufferClear();
  // Appends up to aCount buffered bytes (all of them for a negative count) to aBuffer
  // without waiting; returns how many.
  size_t ReadBuffered(std::string& aBuffer, int64_t aCount);
  // Shows the buffered bytes to aConsume where they lie (it may change them, e.g.
  // unmask them) and drops the number it returns (at most aLength) from the front.
  // Returns that number; 0 without a call when nothing is buffered. aConsume runs
  // under the input buffer's lock: it must not call back into this handler.
  size_t ConsumeBuffered(const std::function<size_t(char* aData, size_t aLength)>& aConsume);
  // Copies up to aSize bytes to aBuffer: buffered ones first; when none are buffered,
  // what one read of the source gives within aTimeOut ms (0: only what is there;
  // negative: no limit), read straight into aBuffer. Returns the count, 0 when nothing
  // came (a peer that closed is noted, as CheckForDataOnSource does).
  size_t ReadInto(char* aBuffer, size_t aSize, int32_t aTimeOut);
  // Waits up to aTimeOut ms for the next bytes, for a caller that takes them where
  // they land: where the input buffer would only pass them through a small block
  // (nothing buffered, no room of a read's size kept, as for a connection that
  // receives small messages, and no intercept) they are read straight into aBuffer (up
  // to aSize bytes); otherwise they are read into the input buffer, as
  // CheckForDataOnSource does. Returns the count in aBuffer, -1 when the bytes are in
  // the input buffer (buffered ones included), 0 when nothing came (a peer that closed
  // is noted). A read that fills aBuffer means more is flowing: the next reads go
  // through the input buffer, with its full room.
  int64_t ReadSmallInto(char* aBuffer, size_t aSize, int32_t aTimeOut);
  // Frees the input buffer's memory when nothing is buffered (an idle connection);
  // the next read allocates it again.
  void InputBufferRelease();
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
  // The peer ended its sending side and every byte it sent has been taken out.
  bool PeerEnded() const;
  // For a peer that ended its sending side and may still read (a TCP half-close):
  // waits up to aTimeOut ms and tells whether the connection is gone, closed here or
  // reset or hung up by the peer (a peer that closed altogether answers the first
  // bytes written after its close with a reset). This default sees a close here only.
  virtual bool WaitForPeerGone(int32_t aTimeOut);
  // Closes the source (waking a reader) and detaches nothing; safe to repeat.
  void Close();
  virtual bool GetBinding(TIdSocketBinding& aBinding) const;
  // Bytes the peer has taken of what was written, counted since the connection began
  // (see platform/net/ProgressClock.h); -1 when the source cannot tell. Any thread.
  virtual int64_t BytesTakenByPeer() const { return -1; }
  // Milliseconds since data last arrived from the peer (see IdSocketMsSinceReceived);
  // -1 when the source cannot tell. Any thread.
  virtual int64_t MsSincePeerSent() const { return -1; }

  void SetIntercept(TIdConnectionInterceptPtr aIntercept);
  // Reads and writes ask for it with every block; most connections have none, which
  // costs one atomic load, no lock and no copy.
  TIdConnectionInterceptPtr Intercept() const { return HasIntercept() ? LockedIntercept() : nullptr; }
  bool HasIntercept() const { return FHasIntercept.load(std::memory_order_acquire); }

  // Milliseconds ReadBytes waits; negative: no limit.
  int32_t ReadTimeout = -1;
  // Largest room offered to one read of the source (the room starts at 16 KiB and
  // grows up to this while reads fill it). A reader that takes large blocks with
  // ReadInto keeps it small: bytes read into the buffer are copied once more. It may
  // change at any time; a lower value holds from the next read.
  std::atomic<size_t> MaxReadRoomBytes{64 * 1024};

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
  // Raised by the reads once the peer has closed and nothing is left buffered:
  // EIdConnClosedGracefully here; a TLS handler tells a cut stream apart.
  [[noreturn]] virtual void RaisePeerClosed() const;
  // Forgets the state of an earlier connection (buffered input, the peer's close,
  // unsent writes) before a handler opens a new one. Only while nobody else uses it.
  void ResetConnectionState();

private:
  // The intercept, read under its lock.
  TIdConnectionInterceptPtr LockedIntercept() const;
  bool FillFromSource(int32_t aTimeOut);
  // FReadRoomBytes, started or brought within MaxReadRoomBytes (FReadLock held).
  size_t ReadRoomLocked();
  bool FillFromSourceLocked(int32_t aTimeOut);  // FReadLock held
  // Room for aRoom more bytes after the buffered ones: moves them to the front or into
  // larger storage. Caller holds FReadLock and FInputLock.
  void MakeInputRoom(size_t aRoom);
  // Source bytes written at aAt join the buffered ones (FReadLock held): moved down
  // when a clear emptied the buffer during the read. Returns false when the intercept
  // swallowed them all.
  bool PublishInput(size_t aAt, size_t aCount);
  // The same for bytes read elsewhere (FReadLock held): copied in after the intercept.
  bool PublishInput(const char* aBytes, size_t aCount);
  void SendToSource(std::string aBytes);
  void PublishBufferedLocked() { FBuffered.store(FInputEnd - FInputStart, std::memory_order_release); }

  // Buffered input: FInput[FInputStart, FInputEnd), under FInputLock. The storage
  // itself (pointer, capacity) and the room after FInputEnd belong to the holder of
  // FReadLock, which reads the source into that room without FInputLock, so that a
  // waiting read never holds up InputBufferSize or InputBufferClear; a clear only
  // moves the positions back.
  mutable std::mutex FInputLock;
  std::unique_ptr<char[]> FInput;
  size_t FInputCapacity = 0;
  size_t FInputStart = 0;
  size_t FInputEnd = 0;
  std::atomic<size_t> FBuffered{0};  // FInputEnd - FInputStart, written under FInputLock
  size_t FReadRoomBytes = 0;  // room offered to the next read of the source
  std::atomic<bool> FPeerClosed{false};  // written under FInputLock
  std::mutex FReadLock;    // one reader of the source at a time

  mutable std::mutex FWriteBufferLock;
  std::unordered_map<std::thread::id, std::string> FWriteBuffers;
  std::mutex FWriteLock;   // one write to the source at a time

  mutable std::mutex FInterceptLock;
  TIdConnectionInterceptPtr FIntercept;
  std::atomic<bool> FHasIntercept{false};  // FIntercept is set; written under FInterceptLock
};

using TIdIOHandlerPtr = std::shared_ptr<TIdIOHandler>;

enum TIdStatus { hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected, hsStatusText };

// A TCP connection: the IO handler it talks through and its status notifications.
//
// Threading: the handler may be read from any thread while the thread that connects
// sets it (a connect creates one when none is set): an owner that goes away closes the
// handler to wake that thread's wait on the socket. IOHandler() therefore returns a
// copy of the pointer, taken under a lock, which keeps the handler alive while used.
class TIdTCPConnection {
public:
  TIdTCPConnection() = default;
  explicit TIdTCPConnection(TIdIOHandlerPtr aIOHandler) : FIOHandler(std::move(aIOHandler)) {}
  virtual ~TIdTCPConnection() = default;

  TIdIOHandlerPtr IOHandler() const {
    std::lock_guard lock(FIOHandlerLock);
    return FIOHandler;
  }
  void SetIOHandler(TIdIOHandlerPtr aValue) {
    std::lock_guard lock(FIOHandlerLock);
    FIOHandler.swap(aValue);
    // The handler replaced (aValue now) is released after the lock.
  }
  bool Connected() const {
    const TIdIOHandlerPtr io = IOHandler();
    return io && io->Connected();
  }
  // Closes the IO handler, raising hsDisconnecting and hsDisconnected. aNotifyPeer
  // lets a protocol say goodbye first (nothing here).
  virtual void Disconnect(bool aNotifyPeer = true);

  std::function<void(TIdStatus aStatus, const std::string& aText)> OnStatus;

private:
  mutable std::mutex FIOHandlerLock;
  TIdIOHandlerPtr FIOHandler;
};

}  // namespace vrx
