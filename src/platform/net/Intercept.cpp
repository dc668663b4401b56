/*
 * Carries out the intercepts. The chain passes each event to every intercept in its order. The
 * throttler keeps a bit count per direction since a start time and makes the caller sleep until
 * that count fits the rate. The log file stream appends each entry under its lock. TIdLogFile
 * formats entries and writes them through a stream that may be shared, and the server intercept
 * opens one stream and gives it to each connection's logger.
 */
#include "platform/net/Intercept.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace vrx {

namespace {
const char* const EOL = "\r\n";
}

void TIdConnectionInterceptChain::Connect() {
  for (auto& i : FIntercepts) i->Connect();
}

void TIdConnectionInterceptChain::Disconnect() {
  for (auto& i : FIntercepts) i->Disconnect();
}

void TIdConnectionInterceptChain::Receive(std::string& aBuffer) {
  for (auto& i : FIntercepts) i->Receive(aBuffer);
}

void TIdConnectionInterceptChain::Send(std::string& aBuffer) {
  for (auto& i : FIntercepts) i->Send(aBuffer);
}

void TIdInterceptThrottler::Receive(std::string& aBuffer) { Throttle(FRecv, aBuffer.size()); }

void TIdInterceptThrottler::Send(std::string& aBuffer) { Throttle(FSend, aBuffer.size()); }

void TIdInterceptThrottler::Throttle(TAccount& aAccount, size_t aBytes) {
  // The rate is read once per block, so a change takes effect from the next block on.
  const int32_t rate = BitsPerSec.load();
  if (rate <= 0 || aBytes == 0) return;
  using namespace std::chrono;
  const auto now = [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); };
  int64_t waitMs;
  {
    std::lock_guard lock(aAccount.Lock);
    const int64_t t = now();
    // An idle second forgets the account, so a quiet connection does not save up a burst.
    if (aAccount.StartMs < 0 || t - aAccount.StartMs > aAccount.Bits * 1000 / rate + 1000) {
      aAccount.StartMs = t;
      aAccount.Bits = 0;
    }
    aAccount.Bits += int64_t(aBytes) * 8;
    // This is how long the account is ahead of the rate. At 8000 bit/s, a 1000-byte block on a
    // fresh account gives StartMs + 8000*1000/8000 - t = 1000 ms of sleep.
    waitMs = aAccount.StartMs + aAccount.Bits * 1000 / rate - t;
  }
  // The sleep happens after the lock is released, so other threads can add to the account while
  // this one waits.
  if (waitMs > 0) std::this_thread::sleep_for(milliseconds(waitMs));
}

std::string LogTimeStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r fills a local struct, so concurrent callers cannot overwrite each other's result.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TIdLogFileStream::TIdLogFileStream(const std::string& aFileName) {
  FHandle = ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (FHandle < 0) {
    throw EInOutError("Cannot create file \"" + aFileName + "\". " + std::strerror(errno));
  }
}

TIdLogFileStream::~TIdLogFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TIdLogFileStream::Write(const std::string& aText) {
  std::lock_guard<std::mutex> guard(FLock);
  const char* p = aText.data();
  size_t left = aText.size();
  while (left > 0) {
    ssize_t n = ::write(FHandle, p, left);
    // The loop retries a write that a signal interrupted, and it keeps going after a partial write
    // until the whole text is out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EInOutError(std::string("Log file write failed. ") + std::strerror(errno));
    p += n;
    left -= size_t(n);
  }
}

void TIdLogBase::Connect() {
  if (FActive) LogStatus("Connected");
}

void TIdLogBase::Disconnect() {
  if (FActive) LogStatus("Disconnected");
}

void TIdLogBase::Receive(std::string& aBuffer) {
  if (FActive) LogReceivedData(LogTime ? LogTimeStamp() : std::string(), aBuffer);
}

void TIdLogBase::Send(std::string& aBuffer) {
  if (FActive) LogSentData(LogTime ? LogTimeStamp() : std::string(), aBuffer);
}

void TIdLogFile::SetActive(bool aValue) {
  if (aValue == Active()) return;
  // An attached stream is kept. Only a logger without a stream opens FileName.
  if (aValue && !FStream) FStream = std::make_shared<TIdLogFileStream>(FileName);
  // This drops only this logger's reference. The file closes once its last holder lets go.
  if (!aValue) FStream.reset();
  TIdLogBase::SetActive(aValue);
}

void TIdLogFile::AttachStream(std::shared_ptr<TIdLogFileStream> aStream) {
  FStream = std::move(aStream);
  // Attaching null deactivates the logger.
  TIdLogBase::SetActive(FStream != nullptr);
}

void TIdLogFile::LogStatus(const std::string& aText) {
  LogWriteString("Stat " + aText + EOL);
}

void TIdLogFile::LogReceivedData(const std::string& aText, const std::string& aData) {
  LogWriteString("Recv " + aText + ": " + aData + EOL);
}

void TIdLogFile::LogSentData(const std::string& aText, const std::string& aData) {
  LogWriteString("Sent " + aText + ": " + aData + EOL);
}

void TIdLogFile::LogWriteString(const std::string& aText) {
  if (FStream) FStream->Write(aText);
}

void TIdServerInterceptLogFile::SetActive(bool aValue) {
  if (aValue == Active()) return;
  if (aValue) {
    FStream = std::make_shared<TIdLogFileStream>(FileName);
  } else {
    FStream.reset();
  }
}

TIdConnectionInterceptPtr TIdServerInterceptLogFile::Accept() {
  std::shared_ptr<TIdLogFile> log = CreateConnectionLog();
  log->FileName = FileName;
  // Without an open server stream, the logger stays inactive and writes nothing.
  if (FStream) log->AttachStream(FStream);
  return log;
}

std::shared_ptr<TIdLogFile> TIdServerInterceptLogFile::CreateConnectionLog() {
  return std::make_shared<TIdLogFile>();
}

}  // namespace vrx
