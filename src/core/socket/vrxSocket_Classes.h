// Roots of every connection and every network component.
//
// Connections (TvrxSocketConnection_Base ... TvrxTCPConnection) hold the state that
// transports and components share: identity (Guid), byte counters, address caches,
// the transport in use, the last received message, the end-of-frame marker of raw
// TCP messages and seven recursive locks. They read and write no network data; the
// transport-bound subclasses fill in the address getters and the socket.
//
// Lifetime: connections live in std::shared_ptr. Free() marks a connection freed
// (Freed() turns true, once) and calls DoFree, where the transport-bound subclass
// releases its socket and its owner drops its reference; memory goes when the last
// holder (a pending event, a handler) lets go, so a late event never touches freed
// memory. Code that might free a connection a second time checks Freed() first.
//
// Components (TvrxSocketComponent_Base, TvrxTCPComponent_Base) add seven recursive
// locks and the event delivery mode NotifyEvents to the component root.
//
// Thread safety: Guid, the counters, Disconnected, Freed and NotifyEvents may be used
// from any thread. The message fields (MsgReceived, MsgBinaryReceived) belong to the
// thread that reads the connection; MsgException and RawException to the report that
// holds TryBeginReport (a component that can, hands its records the text and the
// exception directly instead). Which path takes
// which lock is decided by the subclasses.
#pragma once

#include "core/base/vrxBase_Budget.h"
#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Streams.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

class TvrxSocketConnection_Base {
public:
  static constexpr int kLockCount = 6;

  TvrxSocketConnection_Base() = default;
  TvrxSocketConnection_Base(const TvrxSocketConnection_Base&) = delete;
  TvrxSocketConnection_Base& operator=(const TvrxSocketConnection_Base&) = delete;
  virtual ~TvrxSocketConnection_Base() = default;

  // The main lock and the indexed locks 0 to 5, all recursive.
  virtual void DoEnterCS() { FCS.Acquire(); }
  virtual void DoEnterCSIndex(int aIndex) { FCSArray.at(size_t(aIndex)).Acquire(); }
  virtual void DoLeaveCS() { FCS.Release(); }
  virtual void DoLeaveCSIndex(int aIndex) { FCSArray.at(size_t(aIndex)).Release(); }

  bool Active() const { return GetConnected(); }
  // 32 upper-case hexadecimal digits, made on first read and fixed afterwards, also
  // when two threads read it first at the same time.
  std::string Guid() const { return GetGuid(); }
  std::string IP() const { return GetPeerIP(); }
  std::string LocalIP() const { return GetLocalIP(); }
  int32_t LocalPort() const { return GetLocalPort(); }
  int32_t Port() const { return GetPeerPort(); }
  TwsIPVersion IPVersion() const { return GetIPVersion(); }

  // Marks the connection freed and lets the subclass release it; only the first call
  // does anything.
  void Free();
  bool Freed() const { return FFreed.load(std::memory_order_acquire); }
  // Marks a connection created by the library for its own checks: components raise
  // no events for it.
  bool IsInternal() const { return FIsInternal; }
  void SetIsInternal(bool aValue) { FIsInternal = aValue; }
  // True while a thread of the transport (a reading or connection thread) still runs
  // inside this connection. Deferred freeing (a server's clean-up timer, a client's
  // held-back connection) never frees a connection while it is true. The transport
  // sets it, or a subclass that knows its thread overrides it.
  virtual bool ThreadRunning() const { return FThreadRunning.load(std::memory_order_acquire); }
  void SetThreadRunning(bool aValue) { FThreadRunning.store(aValue, std::memory_order_release); }
  // The user ended this connection (a disconnect, a deactivation, a destruction): its
  // messages recorded for the main thread and not raised yet are dropped, none is
  // recorded any more, and a reading thread waiting for room in a full list of
  // records gives up. Its disconnect is still raised.
  void EndEvents() { FEventsEnded.store(true, std::memory_order_release); }
  bool EventsEnded() const { return FEventsEnded.load(std::memory_order_acquire); }
  // One error report at a time for this connection, where the report goes through
  // its shared fields (MsgException, RawException, MsgError) to routing that reads
  // them: the lock is held while the fields are set and the report is delivered or
  // recorded. A report that finds another under way on another thread gets no lock
  // (owns_lock() false): that other report is the same failure (two writers on one
  // broken link), and waiting for it could close a circle with its handler.
  std::unique_lock<std::recursive_mutex> TryBeginReport() {
    return std::unique_lock<std::recursive_mutex>(FReportLock, std::try_to_lock);
  }

  std::atomic<int64_t> RecBytes{0};
  std::atomic<int64_t> SendBytes{0};
  std::atomic<TwsTransport> Transport{trpUndefined};
  std::atomic<bool> Disconnected{false};
  // The exception being reported for this connection.
  std::exception_ptr RawException;
  // A free slot for the connection's user; not owned.
  void* Data = nullptr;

protected:
  virtual bool GetConnected() const = 0;
  virtual std::string GetGuid() const;
  virtual std::string GetPeerIP() const = 0;
  virtual std::string GetLocalIP() const = 0;
  virtual int32_t GetLocalPort() const = 0;
  virtual int32_t GetPeerPort() const = 0;
  virtual TwsIPVersion GetIPVersion() const = 0;
  // Runs once, from Free.
  virtual void DoFree() {}

  // Caches for the subclasses' getters.
  std::string FIP;
  std::string FLocalIP;
  int32_t FLocalPort = 0;
  int32_t FPort = 0;
  TwsIPVersion FIPVersion = ipV4;

private:
  TvrxCriticalSection FCS;
  std::array<TvrxCriticalSection, kLockCount> FCSArray;
  bool FIsInternal = false;
  mutable std::once_flag FGuidOnce;
  mutable std::string FGuid;
  std::atomic<bool> FFreed{false};
  std::atomic<bool> FThreadRunning{false};
  std::atomic<bool> FEventsEnded{false};
  std::recursive_mutex FReportLock;
};

class TvrxSocketConnection : public TvrxSocketConnection_Base {};

class TvrxTCPConnection_Base : public TvrxSocketConnection {
public:
  // Called by the components after they reported an exception for this connection.
  virtual void DoAfterException() {}

  // The received-data stream; exists from the first read on.
  TvrxBytesStream& MsgBinaryReceived();

  // The end-of-frame marker of raw TCP messages and its scan mode. Any thread may set
  // them while the reading thread reads (a connect handler on the main thread, say):
  // the marker is guarded and the reader takes a copy of both for each read, so a
  // change applies from the next read on.
  void AddTCPEndOfFrame(uint8_t aByte) {
    std::lock_guard lock(FTCPEndOfFrameLock);
    FTCPEndOfFrame.push_back(aByte);
  }
  void ClearTCPEndOfFrame() {
    std::lock_guard lock(FTCPEndOfFrameLock);
    FTCPEndOfFrame.clear();
  }
  void SetTCPEndOfFrame(const TBytes& aMarker) {
    std::lock_guard lock(FTCPEndOfFrameLock);
    FTCPEndOfFrame = aMarker;
  }
  TBytes TCPEndOfFrame() const {
    std::lock_guard lock(FTCPEndOfFrameLock);
    return FTCPEndOfFrame;
  }

  // The last text received, handed to the message event.
  std::string MsgReceived;
  // The text of the error being reported.
  std::string MsgException;
  std::atomic<TtcpEOFScanBuffer> TCPEndOfFrameScanBuffer{eofScanNone};
  // Shared by many raw TCP connections (none: each is held to its message limit only):
  // the bytes of a message that arrived without its end-of-frame marker are charged to
  // it, and a connection whose bytes do not fit is dropped (1009). Set before the
  // connection reads.
  std::shared_ptr<TvrxByteBudget> PartialMessageBudget;
  // Set by the owner to ask the transport to stop.
  std::atomic<bool> MustDisconnect{false};

private:
  std::unique_ptr<TvrxBytesStream> FMsgBinaryReceived;
  mutable std::mutex FTCPEndOfFrameLock;
  TBytes FTCPEndOfFrame;
};

class TvrxTCPConnection : public TvrxTCPConnection_Base {};

using TvrxTCPConnectionPtr = std::shared_ptr<TvrxTCPConnection>;

class TvrxSocketComponent_Base : public TvrxComponent_Base {
public:
  static constexpr int kLockCount = 6;

  explicit TvrxSocketComponent_Base(TComponent* aOwner) : TvrxComponent_Base(aOwner) {}

  virtual void DoEnterCS() { FCS.Acquire(); }
  virtual void DoEnterCSIndex(int aIndex) { FCSArray.at(size_t(aIndex)).Acquire(); }
  virtual void DoLeaveCS() { FCS.Release(); }
  virtual void DoLeaveCSIndex(int aIndex) { FCSArray.at(size_t(aIndex)).Release(); }
  // The locks live as long as the component.
  virtual bool DoAssignedCS() const { return true; }
  virtual bool DoAssignedCSIndex(int aIndex) const { return aIndex >= 0 && aIndex < kLockCount; }

  TwsNotifyEvent NotifyEvents() const { return FNotifyEvents.load(std::memory_order_acquire); }
  virtual void SetNotifyEvents(TwsNotifyEvent aValue) { FNotifyEvents.store(aValue, std::memory_order_release); }

  // Frees a connection whose disconnect was delivered; nothing for none.
  virtual void DoFreeConnection(const std::shared_ptr<TvrxSocketConnection_Base>& aConnection);

private:
  TvrxCriticalSection FCS;
  std::array<TvrxCriticalSection, kLockCount> FCSArray;
  std::atomic<TwsNotifyEvent> FNotifyEvents{neNoSync};
};

class TvrxTCPComponent_Base : public TvrxSocketComponent_Base {
public:
  using TvrxSocketComponent_Base::TvrxSocketComponent_Base;
};

}  // namespace vrx
