// Connection intercepts: the slot through which an IO handler shows its plaintext
// traffic to a logger or a throttle, and the file loggers built on it.
//
// Call order, from the IO handler: Connect once the connection (and its TLS session)
// stands; Send with each block of plaintext just before it is encrypted and written;
// Receive with each block of plaintext just after it was read and decrypted, before it
// enters the input buffer; Disconnect before the socket closes. Send and Receive may
// change the block (a throttle may only delay, a logger leaves it alone).
//
// Thread safety: Send runs on whatever thread writes and Receive on the reading
// thread, possibly at the same time; each intercept says how it copes. The file
// loggers write each entry with one locked call, so entries never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrx {

class TIdConnectionIntercept {
public:
  virtual ~TIdConnectionIntercept() = default;
  virtual void Connect() {}
  virtual void Disconnect() {}
  virtual void Receive(std::string& aBuffer) {}
  virtual void Send(std::string& aBuffer) {}
};

using TIdConnectionInterceptPtr = std::shared_ptr<TIdConnectionIntercept>;

// Several intercepts in one slot, called in their order for every event (a throttle,
// then a logger). Fixed at construction, so it needs no lock of its own.
class TIdConnectionInterceptChain : public TIdConnectionIntercept {
public:
  explicit TIdConnectionInterceptChain(std::vector<TIdConnectionInterceptPtr> aIntercepts)
      : FIntercepts(std::move(aIntercepts)) {}
  void Connect() override;
  void Disconnect() override;
  void Receive(std::string& aBuffer) override;
  void Send(std::string& aBuffer) override;
  const std::vector<TIdConnectionInterceptPtr>& Intercepts() const { return FIntercepts; }

private:
  std::vector<TIdConnectionInterceptPtr> FIntercepts;
};

// Holds traffic to BitsPerSec in each direction: after a block passes, the calling
// thread sleeps until the direction's bytes so far fit the rate. 0 lets everything
// through. Each direction keeps its own account under its own lock, so a reader and
// a writer throttle independently.
class TIdInterceptThrottler : public TIdConnectionIntercept {
public:
  void Receive(std::string& aBuffer) override;
  void Send(std::string& aBuffer) override;

  std::atomic<int32_t> BitsPerSec{0};

private:
  struct TAccount {
    std::mutex Lock;
    int64_t StartMs = -1;
    int64_t Bits = 0;
  };
  void Throttle(TAccount& aAccount, size_t aBytes);
  TAccount FRecv, FSend;
};

// A server hands each accepted connection the intercept that Accept returns.
class TIdServerIntercept {
public:
  virtual ~TIdServerIntercept() = default;
  virtual TIdConnectionInterceptPtr Accept() = 0;
};

// The current local date and time as log entries show it: "yyyy-mm-dd hh:nn:ss".
std::string LogTimeStamp();

// An append-only log file shared by the loggers that write into it. Created with
// mode 0600 because logs hold raw traffic; an existing file keeps its mode. Each
// Write is one locked, complete write, so concurrent entries never interleave.
class TIdLogFileStream {
public:
  // Raises EInOutError "Cannot create file "<name>". <reason>" on failure.
  explicit TIdLogFileStream(const std::string& aFileName);
  ~TIdLogFileStream();
  TIdLogFileStream(const TIdLogFileStream&) = delete;
  TIdLogFileStream& operator=(const TIdLogFileStream&) = delete;

  // Raises EInOutError when the file cannot take the text.
  void Write(const std::string& aText);

private:
  std::mutex FLock;
  int FHandle = -1;
};

// A logger that turns traffic into entries: "Recv "/"Sent " + text + ": " + data +
// CR LF, and "Stat " + text + CR LF for connect and disconnect. With LogTime the
// text of traffic entries is the time stamp.
class TIdLogBase : public TIdConnectionIntercept {
public:
  void Connect() override;
  void Disconnect() override;
  void Receive(std::string& aBuffer) override;
  void Send(std::string& aBuffer) override;

  bool Active() const { return FActive; }
  virtual void SetActive(bool aValue) { FActive = aValue; }
  bool LogTime = true;

protected:
  virtual void LogStatus(const std::string& aText) = 0;
  virtual void LogReceivedData(const std::string& aText, const std::string& aData) = 0;
  virtual void LogSentData(const std::string& aText, const std::string& aData) = 0;

private:
  bool FActive = false;
};

// A logger writing into a file: set FileName, then SetActive(true) opens it
// (raising EInOutError when it cannot), SetActive(false) closes it. A server's
// intercept attaches an already open, shared file instead (AttachStream).
//
// Activation is not synchronised with traffic: activate before attaching the logger
// to a connection, deactivate after the connection has gone.
class TIdLogFile : public TIdLogBase {
public:
  void SetActive(bool aValue) override;
  void AttachStream(std::shared_ptr<TIdLogFileStream> aStream);

  std::string FileName;

protected:
  void LogStatus(const std::string& aText) override;
  void LogReceivedData(const std::string& aText, const std::string& aData) override;
  void LogSentData(const std::string& aText, const std::string& aData) override;
  // Appends one entry; nothing while no file is open.
  virtual void LogWriteString(const std::string& aText);

private:
  std::shared_ptr<TIdLogFileStream> FStream;
};

// One log file for all connections of a server: each accepted connection gets its
// own logger writing into the shared file.
class TIdServerInterceptLogFile : public TIdServerIntercept {
public:
  void SetActive(bool aValue);
  bool Active() const { return FStream != nullptr; }
  // A logger for a new connection, active when the server's log is; a logger that
  // writes nothing while the server's log is inactive.
  TIdConnectionInterceptPtr Accept() override;

  std::string FileName;

protected:
  // The logger class of the connections; descendants return their own.
  virtual std::shared_ptr<TIdLogFile> CreateConnectionLog();

private:
  std::shared_ptr<TIdLogFileStream> FStream;
};

}  // namespace vrx
