#include "platform/net/IOHandler.h"

#include <chrono>

namespace vrx {

namespace {

constexpr size_t kSourceReadMinBytes = 16 * 1024;
constexpr size_t kSourceReadMaxBytes = 256 * 1024;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- reading ----

size_t TIdIOHandler::InputBufferSize() const {
  std::lock_guard lock(FInputLock);
  return FInput.size() - FInputStart;
}

void TIdIOHandler::InputBufferClear() {
  std::lock_guard lock(FInputLock);
  FInput.clear();
  FInputStart = 0;
}

size_t TIdIOHandler::ReadBuffered(std::string& aBuffer, int64_t aCount) {
  std::lock_guard lock(FInputLock);
  const size_t available = FInput.size() - FInputStart;
  const size_t n = aCount < 0 ? available : std::min(available, size_t(aCount));
  if (aBuffer.empty() && FInputStart == 0 && n == FInput.size()) {
    // The whole buffer to an empty target: hand it over instead of copying it.
    aBuffer.swap(FInput);
    FInput.clear();
    return n;
  }
  aBuffer.append(FInput, FInputStart, n);
  FInputStart += n;
  // Drop the consumed prefix once it outweighs the rest, so appends stay cheap.
  if (FInputStart == FInput.size()) {
    FInput.clear();
    FInputStart = 0;
  } else if (FInputStart > FInput.size() / 2) {
    FInput.erase(0, FInputStart);
    FInputStart = 0;
  }
  return n;
}

void TIdIOHandler::InputBufferUnread(std::string_view aBytes) {
  if (aBytes.empty()) return;
  std::lock_guard lock(FInputLock);
  FInput.replace(0, FInputStart, aBytes);
  FInputStart = 0;
}

void TIdIOHandler::ReadBytes(std::string& aBuffer, size_t aCount, bool aAppend) {
  if (!aAppend) aBuffer.clear();
  const int64_t deadline = ReadTimeout < 0 ? -1 : NowMs() + ReadTimeout;
  while (InputBufferSize() < aCount) {
    {
      std::lock_guard lock(FInputLock);
      if (FPeerClosed) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    }
    if (!IsSourceOpen()) throw EIdNotConnected("Not Connected");
    int32_t wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) throw EIdReadTimeout("Read timed out.");
      wait = int32_t(left);
    }
    FillFromSource(wait);
  }
  ReadBuffered(aBuffer, int64_t(aCount));
}

bool TIdIOHandler::CheckForDataOnSource(int32_t aTimeOut) { return FillFromSource(aTimeOut < 0 ? 0 : aTimeOut); }

bool TIdIOHandler::FillFromSource(int32_t aTimeOut) {
  std::lock_guard reader(FReadLock);
  {
    std::lock_guard lock(FInputLock);
    if (FPeerClosed) return false;
  }
  if (!IsSourceOpen()) return false;
  if (FSourceReadBytes == 0) FSourceReadBytes = kSourceReadMinBytes;
  if (FSourceBlockBytes != FSourceReadBytes) {
    FSourceBlock = std::make_unique_for_overwrite<char[]>(FSourceReadBytes);
    FSourceBlockBytes = FSourceReadBytes;
  }
  const int64_t n = ReadFromSource(FSourceBlock.get(), FSourceBlockBytes, aTimeOut);
  if (n < 0) {
    std::lock_guard lock(FInputLock);
    FPeerClosed = true;
    return false;
  }
  if (n == 0) return false;
  if (size_t(n) == FSourceBlockBytes && FSourceReadBytes < kSourceReadMaxBytes)
    FSourceReadBytes *= 2;
  else if (size_t(n) < FSourceBlockBytes / 8 && FSourceReadBytes > kSourceReadMinBytes)
    FSourceReadBytes /= 2;
  std::string_view data(FSourceBlock.get(), size_t(n));
  std::string intercepted;
  if (auto intercept = Intercept()) {
    intercepted.assign(data);
    intercept->Receive(intercepted);
    data = intercepted;
  }
  std::lock_guard lock(FInputLock);
  if (FInputStart == FInput.size()) {
    FInput.assign(data);
    FInputStart = 0;
  } else {
    FInput.append(data);
  }
  return true;
}

void TIdIOHandler::ResetConnectionState() {
  {
    std::lock_guard lock(FInputLock);
    FInput.clear();
    FInputStart = 0;
    FPeerClosed = false;
  }
  std::lock_guard lock(FWriteBufferLock);
  FWriteBuffers.clear();
}

void TIdIOHandler::CheckForDisconnect(bool aRaiseExceptionIfDisconnected) {
  bool gone;
  {
    std::lock_guard lock(FInputLock);
    gone = FPeerClosed && FInput.size() == FInputStart;
  }
  if (gone) {
    Close();
    if (aRaiseExceptionIfDisconnected) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    return;
  }
  if (!IsSourceOpen() && aRaiseExceptionIfDisconnected) throw EIdNotConnected("Not Connected");
}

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
  return !FPeerClosed || FInput.size() > FInputStart;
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
}

TIdConnectionInterceptPtr TIdIOHandler::Intercept() const {
  std::lock_guard lock(FInterceptLock);
  return FIntercept;
}

void TIdTCPConnection::Disconnect(bool /*aNotifyPeer*/) {
  if (OnStatus) OnStatus(hsDisconnecting, std::string());
  if (FIOHandler) FIOHandler->Close();
  if (OnStatus) OnStatus(hsDisconnected, std::string());
}

}  // namespace vrx
