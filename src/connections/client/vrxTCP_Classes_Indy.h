// Raw TCP connections of the clients over the network library's stream:
// - TvrxTCPConnection_Indy binds the transport-independent TvrxTCPConnection to a
//   TIdTCPConnection: byte operations, cached addresses and the disconnect sequence.
// - TvrxTCPConnectionClient, the TCP client's per-connection reader, cuts what
//   arrives into messages at the connection's end-of-frame marker.
// - TvrxIdSSLIOHandlerSocketOpenSSL is the TLS handler the clients create.
// - TvrxQueueCommands holds the commands the TCP client works through in its
//   commands mode.
//
// Message cutting (TCPEndOfFrameScanBuffer, TCPEndOfFrame: the TCP client copies its
// own to each connection before it reads; set on the connection from any thread, for
// instance in the connect event, a change reaches the reader under the connection's
// lock and applies from its next read, to the bytes gathered so far as well): every
// read is a message
// (eofScanNone); the gathered bytes form a message once they end with the marker
// (eofScanLatestBytes); or every marker anywhere in the gathered bytes ends one
// (eofScanAllBytes). The end of everything gathered is tested, not the last read
// alone, so a marker split across two reads still ends its message. An empty marker
// ends nothing. Gathered bytes never exceed MaxMessageBytes: past it they are
// dropped, the link is dropped and ReadData raises.
//
// Threading:
// - The reading thread calls ReadData; OnBinary runs on it. Writes may come from any
//   thread: the IO handler sends each write whole, and a TLS session is entered by one
//   thread at a time (see the TLS handler below).
// - DisconnectPeer may run on any thread; the IO handler's Close wakes the reader.
#pragma once

#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/socket/vrxTCP_Classes.h"
#include "core/wire/vrxWebSocket_Transports.h"
#include "platform/net/IOHandler.h"
#include "platform/net/SSLOpenSSL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

class TvrxTCPConnection_Indy;
using TvrxTCPConnectionNotify = std::function<void(TvrxTCPConnection_Indy& Sender)>;

class TvrxTCPConnection_Indy : public TvrxTCPConnection,
                               public std::enable_shared_from_this<TvrxTCPConnection_Indy> {
public:
  ~TvrxTCPConnection_Indy() override;

  // Binds the TCP connection (shared with its owner) and caches the peer's address;
  // a null connection is ignored. Bind before the reading thread starts.
  void SetTCPConnection(std::shared_ptr<TIdTCPConnection> aTCPConnection);
  const std::shared_ptr<TIdTCPConnection>& GetTCPConnection() const { return FTCPConnection; }
  virtual bool IsTCPConnectionAssigned() const { return FTCPConnection != nullptr; }

  // OnBeforeDisconnect, when assigned.
  virtual void DoBeforeDisconnect();
  // Empties the input buffer.
  virtual void ClearInputBuffer();
  // OnBeforeDisconnect, then (with a bound IO handler) marks the connection
  // disconnected, drops unsent and unread bytes and closes the link. With
  // aNotifyPeer on a link the peer already closed, only the status handler hears
  // "disconnected". Exceptions reach the caller.
  virtual void DisconnectPeer(bool aNotifyPeer);

  // The whole array, in one write; SendBytes grows by its length.
  virtual void WriteBytes(const std::string& aBytes);
  // The text and CR LF.
  virtual void WriteLn(const std::string& aText);
  virtual void WriteBufferOpen();
  virtual void WriteBufferFlush();
  virtual void WriteBufferClose();
  // Appends exactly aCount bytes, waiting for them up to the IO handler's read time-out
  // (EIdReadTimeout, EIdConnClosedGracefully); RecBytes grows by aCount.
  virtual void ReadBytes(std::string& aBytes, size_t aCount);
  virtual int64_t GetInputBufferSize();

  TvrxTCPConnectionNotify OnBeforeDisconnect;

protected:
  TIdIOHandler* IO() const;
  bool GetConnected() const override;
  std::string GetPeerIP() const override;
  std::string GetLocalIP() const override;
  int32_t GetLocalPort() const override;
  int32_t GetPeerPort() const override;
  TwsIPVersion GetIPVersion() const override;

private:
  bool ReadBinding(TIdSocketBinding& aBinding) const;

  std::shared_ptr<TIdTCPConnection> FTCPConnection;
  mutable std::mutex FAddressLock;  // the address caches, filled on first read
};

using TvrxTCPBinaryStreamEvent =
    std::function<void(TvrxTCPConnection_Indy& Connection, const TvrxBytesStream& Data)>;

class TvrxTCPConnectionClient : public TvrxTCPConnection_Indy {
public:
  // While bound, with input buffered, not disconnected and not told to stop: cuts
  // what is buffered into messages (ReadFrameTCP); when the buffer is empty
  // afterwards, waits up to 10 ms for more, so a message arriving in pieces is
  // gathered in one call. Returns once it has taken 256 KiB, however much more is
  // coming, so the reading thread's pass stays bounded. Raises after dropping the
  // link when the gathered bytes pass MaxMessageBytes.
  virtual void ReadData();
  // One step: everything buffered joins the gathered bytes; each completed message
  // goes to DoEventBinary, marker included, in order.
  virtual void ReadFrameTCP();
  // OnBinary with the message, positioned at 0.
  virtual void DoEventBinary(const TvrxBytesStream& aStream);
  // No ALPN on a raw TCP connection.
  std::string ALPNProtocol() const { return std::string(); }

  // Largest number of gathered bytes that do not yet form a message.
  uint64_t MaxMessageBytes = kwsDefaultMaxMessageBytes;
  TvrxTCPBinaryStreamEvent OnBinary;

private:
  std::unique_ptr<TvrxTCPMessageScanner> FScanner;
};

// The TLS handler of the clients. Reads and writes of one session come from
// different threads (the read thread and the writers); the platform handler already
// enters the session under one lock per TLS call and waits for the socket outside
// it, so a writer never waits behind a read that waits for data, and every call
// handles the library's want-read and want-write answers. An orderly Close sends
// close_notify.
class TvrxIdSSLIOHandlerSocketOpenSSL : public TIdSSLIOHandlerSocketOpenSSL {
public:
  // Whether bytes can be read within aMSec: false at once, without touching the
  // socket, while the handler carries neither plain bytes nor a TLS session.
  bool Readable(int32_t aMSec);
  bool HasSession() const { return !SSLProtocolVersion().empty(); }
};

enum TvrxTCPCommands { tcmNone, tcmActive, tcmNotActive, tcmWriteBytes };

class TvrxQueueCommand : public TvrxQueueItemBase {
public:
  std::string Bytes;
  TvrxTCPCommands Command = tcmNone;
};

using TvrxQueueCommandPtr = std::shared_ptr<TvrxQueueCommand>;

// The commands of the TCP client's commands mode, in the order they were added.
class TvrxQueueCommands : public TvrxQueue {
public:
  // Each command gets a new GUID text as its ID.
  void AddCommand(TvrxTCPCommands aCommand);
  // A tcmWriteBytes command with its own copy of the bytes, so the caller may reuse
  // its buffer at once.
  void AddBytes(std::string_view aBytes);
  // Takes the first command out; null when the queue is empty.
  TvrxQueueCommandPtr TakeFirst();
};

}  // namespace vrx
