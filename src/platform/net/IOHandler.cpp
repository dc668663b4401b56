#include "platform/net/IOHandler.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vrx {

namespace {

// Room offered to one read of the source: small for an idle or chatty connection,
// larger while reads fill it (up to MaxReadRoomBytes).
constexpr size_t kReadRoomMinBytes = 16 * 1024;
// A read while the buffer has no memory goes into a stack block of this size first
// (small: every connection thread waits here, and stack pages it touches stay).
constexpr size_t kFirstReadBytes = 512;

int64_t IOHandlerNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- reading ----

void TIdIOHandler::InputBufferClear() {
  std::lock_guard lock(FInputLock);
  FInputStart = FInputEnd = 0;
  PublishBufferedLocked();
}

size_t TIdIOHandler::ReadBuffered(std::string& aBuffer, int64_t aCount) {
  std::lock_guard lock(FInputLock);
  const size_t available = FInputEnd - FInputStart;
  const size_t n = aCount < 0 ? available : std::min(available, size_t(aCount));
  if (n == 0) return 0;
  aBuffer.append(FInput.get() + FInputStart, n);
  FInputStart += n;
  if (FInputStart == FInputEnd) FInputStart = FInputEnd = 0;
  PublishBufferedLocked();
  return n;
}

size_t TIdIOHandler::ConsumeBuffered(const std::function<size_t(char* aData, size_t aLength)>& aConsume) {
  std::lock_guard lock(FInputLock);
  const size_t available = FInputEnd - FInputStart;
  if (available == 0) return 0;
  const size_t n = std::min(aConsume(FInput.get() + FInputStart, available), available);
  FInputStart += n;
  if (FInputStart == FInputEnd) FInputStart = FInputEnd = 0;
  PublishBufferedLocked();
  return n;
}

size_t TIdIOHandler::ReadInto(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  if (aSize == 0) return 0;
  const auto takeBuffered = [&]() -> size_t {
    // Only a reader of the source adds bytes (FReadLock), so an empty buffer seen
    // here stays empty for a caller that holds that lock, and one that does not holds
    // it next and looks again.
    if (InputBufferSize() == 0) return 0;
    std::lock_guard lock(FInputLock);
    const size_t n = std::min(aSize, FInputEnd - FInputStart);
    if (n == 0) return 0;
    std::memcpy(aBuffer, FInput.get() + FInputStart, n);
    FInputStart += n;
    if (FInputStart == FInputEnd) FInputStart = FInputEnd = 0;
    PublishBufferedLocked();
    return n;
  };
  if (const size_t n = takeBuffered()) return n;
  // The intercept sees every block read: such bytes go through the buffer.
  if (HasIntercept()) {
    FillFromSource(aTimeOut);
    return takeBuffered();
  }
  std::lock_guard reader(FReadLock);
  // Another reader of the source may have filled the buffer meanwhile.
  if (const size_t n = takeBuffered()) return n;
  if (FPeerClosed.load() || !IsSourceOpen()) return 0;
  const int64_t n = ReadFromSource(aBuffer, aSize, aTimeOut);
  if (n < 0) {
    std::lock_guard lock(FInputLock);
    FPeerClosed = true;
    return 0;
  }
  return size_t(n);
}

int64_t TIdIOHandler::ReadSmallInto(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  if (InputBufferSize() > 0) return -1;
  std::lock_guard reader(FReadLock);
  // Bytes another reader buffered meanwhile are next; memory kept for a flowing
  // stream, or an intercept, mean a read into the input buffer.
  if (InputBufferSize() > 0) return -1;
  if (aSize == 0 || HasIntercept() || FInputCapacity >= ReadRoomLocked())
    return FillFromSourceLocked(aTimeOut) ? -1 : 0;
  if (FPeerClosed.load() || !IsSourceOpen()) return 0;
  const int64_t n = ReadFromSource(aBuffer, aSize, aTimeOut);
  if (n < 0) {
    std::lock_guard lock(FInputLock);
    FPeerClosed = true;
    return 0;
  }
  // A full block means more is flowing: the next reads get the whole room.
  if (size_t(n) == aSize) {
    std::lock_guard lock(FInputLock);
    MakeInputRoom(FReadRoomBytes);
  }
  return n;
}

void TIdIOHandler::InputBufferRelease() {
  std::unique_lock reader(FReadLock, std::try_to_lock);
  if (!reader.owns_lock()) return;  // a read is under way: not idle
  std::lock_guard lock(FInputLock);
  if (FInputEnd != FInputStart) return;
  FInput.reset();
  FInputCapacity = FInputStart = FInputEnd = 0;
  FReadRoomBytes = 0;
}

void TIdIOHandler::InputBufferUnread(std::string_view aBytes) {
  if (aBytes.empty()) return;
  std::lock_guard reader(FReadLock);
  std::lock_guard lock(FInputLock);
  if (FInputStart >= aBytes.size()) {
    FInputStart -= aBytes.size();
    std::memcpy(FInput.get() + FInputStart, aBytes.data(), aBytes.size());
    PublishBufferedLocked();
    return;
  }
  const size_t live = FInputEnd - FInputStart;
  const size_t capacity = std::max(live + aBytes.size(), FInputCapacity);
  auto storage = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(storage.get(), aBytes.data(), aBytes.size());
  if (live) std::memcpy(storage.get() + aBytes.size(), FInput.get() + FInputStart, live);
  FInput = std::move(storage);
  FInputCapacity = capacity;
  FInputStart = 0;
  FInputEnd = aBytes.size() + live;
  PublishBufferedLocked();
}

void TIdIOHandler::ReadBytes(std::string& aBuffer, size_t aCount, bool aAppend) {
  if (!aAppend) aBuffer.clear();
  const int64_t deadline = ReadTimeout < 0 ? -1 : IOHandlerNowMs() + ReadTimeout;
  while (InputBufferSize() < aCount) {
    {
      std::lock_guard lock(FInputLock);
      if (FPeerClosed) RaisePeerClosed();
    }
    if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
    int32_t wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - IOHandlerNowMs();
      if (left <= 0) throw EIdReadTimeout("Read timed out.");
      wait = int32_t(left);
    }
    FillFromSource(wait);
  }
  ReadBuffered(aBuffer, int64_t(aCount));
}

bool TIdIOHandler::CheckForDataOnSource(int32_t aTimeOut) { return FillFromSource(aTimeOut < 0 ? 0 : aTimeOut); }

void TIdIOHandler::MakeInputRoom(size_t aRoom) {
  const size_t live = FInputEnd - FInputStart;
  if (live == 0) FInputStart = FInputEnd = 0;
  if (FInputCapacity - FInputEnd >= aRoom) return;
  if (FInputCapacity - live >= aRoom && FInputCapacity - live >= live) {
    // Enough room once the bytes move to the front (and they are the smaller part).
    std::memmove(FInput.get(), FInput.get() + FInputStart, live);
  } else {
    // Doubling keeps a caller that gathers a large block before taking it (an exact
    // count) from copying its bytes again on every read.
    const size_t capacity = std::max(live + aRoom, 2 * FInputCapacity);
    auto storage = std::make_unique_for_overwrite<char[]>(capacity);
    if (live) std::memcpy(storage.get(), FInput.get() + FInputStart, live);
    FInput = std::move(storage);
    FInputCapacity = capacity;
  }
  FInputStart = 0;
  FInputEnd = live;
}

size_t TIdIOHandler::ReadRoomLocked() {
  // MaxReadRoomBytes may have been lowered since the room grew: it holds from the next read.
  const size_t most = std::max(MaxReadRoomBytes.load(std::memory_order_relaxed), kReadRoomMinBytes);
  FReadRoomBytes = std::clamp(FReadRoomBytes, kReadRoomMinBytes, most);
  return FReadRoomBytes;
}

bool TIdIOHandler::FillFromSource(int32_t aTimeOut) {
  std::lock_guard reader(FReadLock);
  return FillFromSourceLocked(aTimeOut);
}

bool TIdIOHandler::FillFromSourceLocked(int32_t aTimeOut) {
  if (FPeerClosed.load()) return false;
  if (!IsSourceOpen()) return false;
  ReadRoomLocked();
  // Nothing buffered and less memory than a read's room (a new or idle connection,
  // or one that only ever received small messages): the read goes through a small
  // block on the stack, so a wait that ends empty takes no memory, and what comes
  // is kept in as much as it needs. The capacity and the room belong to this reader
  // (FReadLock), and only it adds bytes, so this needs no input lock.
  const bool small = InputBufferSize() == 0 && FInputCapacity < FReadRoomBytes;
  size_t at = 0, room = 0;
  if (!small) {
    std::lock_guard lock(FInputLock);
    MakeInputRoom(FReadRoomBytes);
    at = FInputEnd;
    room = std::min(FInputCapacity - at, FReadRoomBytes);
  }
  if (room == 0) {
    char first[kFirstReadBytes];
    const int64_t n = ReadFromSource(first, sizeof first, aTimeOut);
    if (n < 0) {
      std::lock_guard lock(FInputLock);
      FPeerClosed = true;
      return false;
    }
    if (n <= 0) return false;
    // A full block means more is flowing: the next reads get the whole room.
    if (size_t(n) == sizeof first) {
      std::lock_guard lock(FInputLock);
      MakeInputRoom(FReadRoomBytes);
    }
    return PublishInput(first, size_t(n));
  }
  // The room after the buffered bytes is this reader's alone (FReadLock).
  const int64_t n = ReadFromSource(FInput.get() + at, room, aTimeOut);
  if (n < 0) {
    std::lock_guard lock(FInputLock);
    FPeerClosed = true;
    return false;
  }
  if (n == 0) return false;
  if (size_t(n) == room && FReadRoomBytes < MaxReadRoomBytes.load(std::memory_order_relaxed))
    FReadRoomBytes *= 2;
  else if (size_t(n) < room / 8 && FReadRoomBytes > kReadRoomMinBytes)
    FReadRoomBytes /= 2;
  return PublishInput(at, size_t(n));
}

bool TIdIOHandler::PublishInput(size_t aAt, size_t aCount) {
  if (HasIntercept()) return PublishInput(FInput.get() + aAt, aCount);
  std::lock_guard lock(FInputLock);
  // A clear (or a reader taking everything) during the read moved the end back.
  if (FInputEnd != aAt) std::memmove(FInput.get() + FInputEnd, FInput.get() + aAt, aCount);
  FInputEnd += aCount;
  PublishBufferedLocked();
  return true;
}

bool TIdIOHandler::PublishInput(const char* aBytes, size_t aCount) {
  std::string intercepted;
  if (auto intercept = Intercept()) {
    // The intercept may change the block; what it leaves replaces what was read.
    intercepted.assign(aBytes, aCount);
    intercept->Receive(intercepted);
    aBytes = intercepted.data();
    aCount = intercepted.size();
  }
  if (aCount == 0) return false;
  std::lock_guard lock(FInputLock);
  MakeInputRoom(aCount);
  std::memcpy(FInput.get() + FInputEnd, aBytes, aCount);
  FInputEnd += aCount;
  PublishBufferedLocked();
  return true;
}

void TIdIOHandler::ResetConnectionState() {
  {
    std::lock_guard reader(FReadLock);
    std::lock_guard lock(FInputLock);
    FInput.reset();
    FInputCapacity = FInputStart = FInputEnd = 0;
    FReadRoomBytes = 0;
    FPeerClosed = false;
    PublishBufferedLocked();
  }
  std::lock_guard lock(FWriteBufferLock);
  FWriteBuffers.clear();
}

void TIdIOHandler::CheckForDisconnect(bool aRaiseExceptionIfDisconnected) {
  bool gone;
  {
    std::lock_guard lock(FInputLock);
    gone = FPeerClosed && FInputEnd == FInputStart;
  }
  if (gone) {
    Close();
    if (aRaiseExceptionIfDisconnected) RaisePeerClosed();
    return;
  }
  if (!IsSourceOpen() && aRaiseExceptionIfDisconnected) throw EIdNotConnected("Not Connected");
}

void TIdIOHandler::RaisePeerClosed() const { throw EIdConnClosedGracefully("Connection Closed Gracefully."); }

// ---- writing ----

void TIdIOHandler::Write(std::string_view aBytes) {
  {
    std::lock_guard lock(FWriteBufferLock);
    auto it = FWriteBuffers.find(std::this_thread::get_id());
    if (it != FWriteBuffers.end()) {
      it->second.append(aBytes);
      return;
    }
  }
  SendToSource(std::string(aBytes));
}

void TIdIOHandler::WriteLn(std::string_view aText) {
  std::string line(aText);
  line += "\r\n";
  Write(line);
}

void TIdIOHandler::WriteBufferOpen() {
  std::lock_guard lock(FWriteBufferLock);
  FWriteBuffers.try_emplace(std::this_thread::get_id());
}

void TIdIOHandler::WriteBufferFlush() {
  std::string pending;
  {
    std::lock_guard lock(FWriteBufferLock);
    auto it = FWriteBuffers.find(std::this_thread::get_id());
    if (it == FWriteBuffers.end()) return;
    pending.swap(it->second);
  }
  SendToSource(std::move(pending));
}

void TIdIOHandler::WriteBufferClose() {
  std::string pending;
  {
    std::lock_guard lock(FWriteBufferLock);
    auto it = FWriteBuffers.find(std::this_thread::get_id());
    if (it == FWriteBuffers.end()) return;
    pending.swap(it->second);
    FWriteBuffers.erase(it);
  }
  SendToSource(std::move(pending));
}

size_t TIdIOHandler::WriteSome(std::string_view aBytes, int32_t aTimeOut) {
  if (aBytes.empty()) return 0;
  if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
  std::lock_guard lock(FWriteLock);
  const size_t n = WriteToSourceSome(aBytes, aTimeOut);
  if (n > 0) {
    if (auto intercept = Intercept()) {
      std::string written(aBytes.substr(0, n));
      intercept->Send(written);
    }
  }
  return n;
}

size_t TIdIOHandler::WriteToSourceSome(std::string_view aBytes, int32_t /*aTimeOut*/) {
  WriteToSource(aBytes);
  return aBytes.size();
}

void TIdIOHandler::WriteBufferClear() {
  std::lock_guard lock(FWriteBufferLock);
  for (auto& [thread, buffer] : FWriteBuffers) buffer.clear();
}

bool TIdIOHandler::WriteBufferingActive() const {
  std::lock_guard lock(FWriteBufferLock);
  return FWriteBuffers.count(std::this_thread::get_id()) != 0;
}

void TIdIOHandler::SendToSource(std::string aBytes) {
  if (aBytes.empty()) return;
  if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
  if (auto intercept = Intercept()) intercept->Send(aBytes);
  std::lock_guard lock(FWriteLock);
  WriteToSource(aBytes);
}

// ---- state ----

bool TIdIOHandler::Connected() const {
  if (!IsSourceOpen()) return false;
  std::lock_guard lock(FInputLock);
  return !FPeerClosed || FInputEnd > FInputStart;
}

bool TIdIOHandler::PeerEnded() const {
  std::lock_guard lock(FInputLock);
  return FPeerClosed && FInputEnd == FInputStart;
}

bool TIdIOHandler::WaitForPeerGone(int32_t aTimeOut) {
  constexpr int32_t kSliceMs = 10;
  for (int32_t waited = 0; IsSourceOpen() && waited < aTimeOut; waited += kSliceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, aTimeOut - waited)));
  return !IsSourceOpen();
}

void TIdIOHandler::Close() {
  if (!IsSourceOpen()) return;
  CloseSource();
  if (auto intercept = Intercept()) intercept->Disconnect();
}

bool TIdIOHandler::GetBinding(TIdSocketBinding& /*aBinding*/) const { return false; }

void TIdIOHandler::SetIntercept(TIdConnectionInterceptPtr aIntercept) {
  std::lock_guard lock(FInterceptLock);
  FIntercept = std::move(aIntercept);
  FHasIntercept.store(FIntercept != nullptr, std::memory_order_release);
}

TIdConnectionInterceptPtr TIdIOHandler::LockedIntercept() const {
  std::lock_guard lock(FInterceptLock);
  return FIntercept;
}

void TIdTCPConnection::Disconnect(bool /*aNotifyPeer*/) {
  if (OnStatus) OnStatus(hsDisconnecting, std::string());
  if (const TIdIOHandlerPtr io = IOHandler()) io->Close();
  if (OnStatus) OnStatus(hsDisconnected, std::string());
}

}  // namespace vrx
