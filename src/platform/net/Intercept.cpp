#include "platform/net/Intercept.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vrx {

namespace {
const char* const EOL = "\r\n";
}

std::string LogTimeStamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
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
  if (aValue && !FStream) FStream = std::make_shared<TIdLogFileStream>(FileName);
  if (!aValue) FStream.reset();
  TIdLogBase::SetActive(aValue);
}

void TIdLogFile::AttachStream(std::shared_ptr<TIdLogFileStream> aStream) {
  FStream = std::move(aStream);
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
  if (FStream) log->AttachStream(FStream);
  return log;
}

std::shared_ptr<TIdLogFile> TIdServerInterceptLogFile::CreateConnectionLog() {
  return std::make_shared<TIdLogFile>();
}

}  // namespace vrx
