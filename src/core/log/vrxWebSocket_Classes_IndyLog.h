// Small companions of the stream-bound WebSocket connection: the WebSocket traffic
// log intercepts, the HTTP forwarding settings of a server connection and the
// throttle settings (the client component holds them, see vrxWebSocket_Component_Indy.h).
//
// Log intercepts: with UnMaskFrames (the decoded log) the client log writes decoded
// frame lines ("[text] hello") instead of the masked bytes of its frames (the
// connection marks frame writes through SentData); of what it receives it writes the
// HTTP heads and bodies, each whole, and then each message decoded and whole (the
// connection hands it over), never the bytes of frames: a read may end inside a
// secret. Each data message is written at once; where the message before it may have
// left a value open (a relay's messages carry a stream cut where its reads ended), its
// start is hidden up to its first cut point (see TvrxLogMessageStream); control frames
// stand alone. A server connection's log does
// the same with what its peer sends, with the peer's address on the decoded lines. Without UnMaskFrames (the raw log) both
// logs write the HTTP heads as they pass and, after them, one line per frame header
// in each direction, never a payload: a masked frame travels with its key, so its
// bytes would show every credential to whoever reads the log, and the redaction of
// the log cannot read them.
//
// Threading: SentData is atomic because writers on any thread flip it; the
// loggers' entries are written whole (see TvrxIdLogFileBase). Each direction of the
// raw log has its own reader, guarded by its own lock (writes come from any thread,
// one at a time; reads from the read thread).
#pragma once

#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxSocket_Options.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrx {

// One direction of a connection as the raw log shows it, read from its bytes as they
// pass: the HTTP heads at the start as text (a proxy's CONNECT and its answer
// included), then the frames, each as a line describing its header ("[frame] FIN text
// masked 5 bytes"). Bytes that do not begin with an HTTP head (a raw TCP link) stay
// text, cut at line ends as the unit reader cuts a body that ends with the connection
// (a read may end inside a secret). A head longer than the readers take (or that this
// reader cannot end) is hidden with the rest of the direction. Sans I/O: bytes in,
// log texts out.
class TvrxWSRawLogReader {
public:
  // The log texts that aBytes completes, in order.
  std::vector<std::string> Feed(std::string_view aBytes);
  // The connection ended: the text still pending; the reader starts anew.
  std::vector<std::string> Finish();
  // A new connection: its heads come first again.
  void Reset();
  // The head bound of the readers this log mirrors (see TvrxLogUnitReader).
  void SetMaxHeadBytes(size_t aBytes) { FMaxHeadBytes = aBytes; }

private:
  enum class TState : uint8_t { Start, Head, Frames, Text, Hidden };
  void FeedHead(std::string_view& aBytes, std::vector<std::string>& aOut);
  void FeedFrames(std::string_view& aBytes, std::vector<std::string>& aOut);

  size_t FMaxHeadBytes = kMaxLogHeadBytes;
  TvrxLogUnitReader FText;       // a raw TCP link's bytes
  TState FState = TState::Start;
  std::string FPending;          // the head or frame header read so far
  uint64_t FPayloadLeft = 0;     // payload bytes of the current frame still to pass
};

// The raw log's two readers for one logger.
class TvrxWSRawLog {
public:
  std::vector<std::string> Sent(std::string_view aBytes);
  std::vector<std::string> Received(std::string_view aBytes);
  // The texts still pending at the connection's end: sent, then received.
  std::pair<std::vector<std::string>, std::vector<std::string>> Finish();
  void Reset();
  void SetMaxHeadBytes(size_t aBytes);

private:
  std::mutex FSendLock, FRecvLock;
  TvrxWSRawLogReader FSend, FRecv;
};

class TvrxWSIdLogFileClient : public TvrxIdLogFileClient {
public:
  TvrxWSIdLogFileClient() : TvrxIdLogFileClient(true) {}
  void Connect() override;
  void Disconnect() override;
  void SetMaxHeadBytes(size_t aBytes) override;
  // With UnMaskFrames, the HTTP heads sent (the opening request among them) are
  // logged; frames are not, their messages are logged decoded. Without UnMaskFrames,
  // as the raw log shows them.
  void Send(std::string& aBuffer) override;
  void Receive(std::string& aBuffer) override;
  // A frame of a message written, with UnMaskFrames, goes to LogSendDecodedPart: a
  // data message is logged decoded and whole (its frames' payloads joined).

  bool UnMaskFrames = false;
  std::atomic<bool> SentData{true};

private:
  TvrxWSRawLog FRaw;
};

// The log of one accepted connection, writing into the server's shared file.
class TvrxWSIdLogFileServerConnection : public TvrxIdLogFileBase {
public:
  // With UnMaskFrames, received messages are logged decoded (LogRecvDecodedString);
  // sent frames are read from the bytes, each message whole (TvrxLogSwitched::Frames).
  TvrxWSIdLogFileServerConnection() : TvrxIdLogFileBase(TvrxLogSwitched::Drop, TvrxLogSwitched::Frames) {}
  // A message still open goes out with the peer's address.
  ~TvrxWSIdLogFileServerConnection() override { FlushMessages(true); }
  // Without UnMaskFrames, as the raw log shows the bytes.
  void Send(std::string& aBuffer) override;
  void Receive(std::string& aBuffer) override;
  void Disconnect() override;
  void SetMaxHeadBytes(size_t aBytes) override;
  // "<peer ip>:<port> <<-- <stamp>: <text>" and CR LF.
  void LogRecvDecodedString(const std::string& aData) override;
  void SetPeer(const std::string& aIP, int32_t aPort);
  // The data messages sent from now on carry one byte stream (a relay's reads): their
  // payloads are read as that stream, cut at its line ends where no JSON structure
  // is open, never at a message's end (see TvrxLogUnitReader::SetMessagesAsStream).
  void SentMessagesAreAStream() { SetSendMessagesAsStream(); }

  bool UnMaskFrames = false;

private:
  std::mutex FPeerLock;
  std::string FPeer = "0.0.0.0:0";
  TvrxWSRawLog FRaw;
};

class TvrxWSIdLogFileServer : public TvrxIdLogFileServer {
public:
  bool UnMaskFrames = false;

protected:
  std::shared_ptr<TIdLogFile> CreateConnectionLog() override;
};

class TvrxWSServerForwardBase {
public:
  virtual ~TvrxWSServerForwardBase() = default;
  bool Enabled = false;
};

// Where a server forwards plain HTTP requests.
class TvrxWSServerForwardHTTP : public TvrxWSServerForwardBase {
public:
  TvrxTCPTLS_Options& TLSOptions();
  std::string GetForwardURL() const { return URL + Document; }

  std::string Document;
  std::string URL;

private:
  std::unique_ptr<TvrxTCPTLS_Options> FTLSOptions;
};

class TvrxWSThrottle : public TvrxTCPThrottle {
public:
  VRX_PERSISTENT_CLASS(TvrxWSThrottle)
};

}  // namespace vrx
