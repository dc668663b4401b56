// Small companions of the stream-bound WebSocket connection: the WebSocket traffic
// log intercepts, the HTTP forwarding settings of a server connection and the
// throttle settings (the client component holds them, see vrxWebSocket_Component_Indy.h).
//
// Log intercepts: with UnMaskFrames the client log writes decoded frame lines
// ("[text] hello") instead of the masked bytes of its frames (the connection marks
// frame writes through SentData), and a server connection's log adds decoded
// received frames with the peer's address.
//
// Threading: SentData is atomic because writers on any thread flip it; the
// loggers' entries are written whole (see TvrxIdLogFileBase).
#pragma once

#include "core/socket/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxSocket_Options.h"

#include <atomic>
#include <memory>
#include <string>

namespace vrx {

class TvrxWSIdLogFileClient : public TvrxIdLogFileClient {
public:
  // Raw sent bytes are logged unless UnMaskFrames is on and a frame is being written.
  void Send(std::string& aBuffer) override;

  bool UnMaskFrames = false;
  std::atomic<bool> SentData{true};
};

// The log of one accepted connection, writing into the server's shared file.
class TvrxWSIdLogFileServerConnection : public TvrxIdLogFileBase {
public:
  // "<peer ip>:<port> <<-- <stamp>: <text>" and CR LF.
  void LogRecvDecodedString(const std::string& aData) override;
  void SetPeer(const std::string& aIP, int32_t aPort);

  bool UnMaskFrames = false;

private:
  std::mutex FPeerLock;
  std::string FPeer = "0.0.0.0:0";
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
