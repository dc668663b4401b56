// The WebSocket connection without its transport.
//
// TvrxWSConnection is the per-peer object of every WebSocket endpoint: its state
// (protocol, transport, close code and reason, the switches that steer the frame
// reader), the send path with per-message compression and three priority levels of
// queued messages, pings with the time stamps the heart-beat supervision reads,
// waiting for a pong or an answer, and channel subscriptions. Writing frames and
// reading the socket are the abstract Do* operations that the transport-bound
// subclass supplies (the frame writer and reader build on TvrxWSConnection_Abstract).
//
// Lifetime: connections live in std::shared_ptr (TvrxWSConnectionPtr); events and
// pending event records hold shared references, so a late event never reaches freed
// memory.
//
// Threading:
// - WriteData, Ping and the waits may be called from any thread. The three level
//   lists carry their own locks; compression of an outgoing message runs in the
//   frame writer under the connection's main lock (DoEnterCS), in the same hold that
//   queues the message's frames, so compression order is wire order.
// - Subscriptions are guarded by indexed lock 0.
// - The pong payload and the last received text, which Ping(aText, aTimeOut) and
//   WriteAndWaitData wait for, are written by the reading thread (SetPong,
//   DoEventText) under a lock of their own and wake the waiting thread.
// - Ping stamps are monotonic milliseconds (vrxMonotonicMs), stored atomically.
// - MsgReceived (of the TCP connection) belongs to the reading thread; waiting
//   threads never touch it.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/socket/vrxSocket_Classes.h"
#include "core/websocket/vrxWebSocket_Classes_Options.h"
#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "core/base/vrxWebSocket_Classes_SyncObjs.h"
#include "core/base/vrxWebSocket_Types.h"
#include "core/wire/vrxWebSocket_UTF8.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vrx {

class TvrxWSExtensions;
class TvrxQueueList;
class TvrxQueue;
class TvrxWSConnection;

using TvrxWSConnectionPtr = std::shared_ptr<TvrxWSConnection>;

// The exception class of the WebSocket layer.
VRX_DECLARE_EXCEPTION(TvrxWSException, Exception);
// A text handed to a text writer that is not valid UTF-8: refused before anything is
// sent (RFC 6455 5.6: a text message carries UTF-8; a peer closes with 1007 on
// anything else). The connection is not at fault and stays as it is.
VRX_DECLARE_EXCEPTION(EvrxWSTextNotUTF8, TvrxWSException);

// How one call of a write sends its part of a message (the frame writer gives each
// value its framing).
enum TwsStreaming { stmNone, stmFirst, stmContinue, stmLast, stmContinueAndLast };

// The protocol version a connection speaks.
enum TwsSpecification { spRFC6455, spHixie76, spRFC8441 };

// Milliseconds of a monotonic clock; 0 is never a real stamp ("not yet").
int64_t vrxMonotonicMs();

// Event types of the connection's hooks and of the components' events. The
// connection is a shared reference: a handler may keep it beyond the call.
using TvrxWSUpdateEvent = std::function<void(const TvrxWSConnectionPtr& Connection, int32_t aType)>;
using TvrxWSMessageEvent = std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Text)>;
using TvrxWSBinaryEvent = std::function<void(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data)>;
using TvrxWSFragmentedEvent = std::function<void(const TvrxWSConnectionPtr& Connection,
                                                 const TvrxBytesStream& Data, TOpcode OpCode,
                                                 bool Continuation)>;
using TvrxWSHandshakeEvent = std::function<void(const TvrxWSConnectionPtr& Connection, TvrxStringList& Headers)>;
using TvrxWSSubscriptionEvent =
    std::function<void(const TvrxWSConnectionPtr& Connection, const std::string& Subscription)>;

class TvrxWSConnection : public TvrxTCPConnection,
                         public std::enable_shared_from_this<TvrxWSConnection> {
public:
  // This connection as a shared reference; empty for an object not held by one.
  TvrxWSConnectionPtr Self() { return weak_from_this().lock(); }

  TvrxWSConnection();
  ~TvrxWSConnection() override;

  // ---- Send path ----
  // A text: queued when QueueOptions.Text.Level is not qmNone, else DoWriteText.
  // aSize is the fragment size in bytes (0: one frame); aStreaming sends one message
  // in several calls. Text that is not valid UTF-8 raises EvrxWSTextNotUTF8 and
  // nothing is sent (a message sent in parts is checked part by part, a character
  // may be cut between two parts); on a raw TCP link the text is bytes and goes as it
  // is.
  void WriteData(const std::string& aText, int32_t aSize = 0, TwsStreaming aStreaming = stmNone);
  // A binary message. Named apart from WriteData because text and bytes share one
  // C++ type. Queued when QueueOptions.Binary.Level is not qmNone, else DoWriteBinary.
  // With aSize >= 1, stmNone and a deflate extension active the writer compresses
  // the whole message once before cutting it ("Error Inflating Frame: %s" on
  // failure, nothing written), when it sends it: a queued message is compressed
  // when the queue is flushed, so compression order stays wire order.
  void WriteBinary(std::string aStream, int32_t aSize = 0, TwsStreaming aStreaming = stmNone);
  // The same for the bytes of a memory stream (all of them, whatever its position),
  // sent from the stream's own memory when nothing is queued (DoWriteBinaryBytes).
  void WriteData(const TvrxBytesStream& aStream, int32_t aSize = 0, TwsStreaming aStreaming = stmNone);
  // Queued (DoQueuePing) when QueueOptions.Ping.Level is not qmNone, else DoPing.
  void Ping(const std::string& aText);
  // Sends as Ping(aText) does and waits up to aTimeOut ms for a pong carrying aText
  // that arrives after the ping was sent. aTimeOut <= 0: sends and returns false.
  bool Ping(const std::string& aText, int32_t aTimeOut);
  // Sends the text and waits up to aTimeOut ms for the next text message received;
  // the empty text when none came (or aTimeOut < 1).
  std::string WriteAndWaitData(const std::string& aText, int32_t aTimeOut);
  // Runs aWrites (WriteData, WriteBinary, Ping on this connection) for a writer that
  // serves many connections (a broadcast, a relay): none of them waits for this peer.
  // The transport-bound class queues their bytes and leaves the rest of the writing to
  // the connection's own thread; here they simply run. A write behind a queue that
  // stays full raises "Send queue full." once; the link is dropped when that failure
  // is reported (the owner's exception path), so a caller that catches it reports it.
  virtual void WriteWithoutWaiting(const std::function<void()>& aWrites) { aWrites(); }
  // Milliseconds since data last arrived from this connection's peer; -1 when the
  // transport cannot tell. Any thread.
  virtual int64_t PeerSilentMs() const { return -1; }
  // How long a writer that serves many peers may still wait for room for one message
  // on all of them together (WriteWaitingForRoom): set at its first wait on any of
  // them, then shared by the waits on the others. -1: no wait yet. Sender: the
  // connection whose message it is, held back meanwhile (its reading stopped); the
  // wait ends, too, once that sender has sent nothing for three quarters of the write
  // time-out (PeerSilentMs), however the time was spent: in this wait, in the waits for its
  // earlier messages, or between them.
  struct TRoomHold {
    int64_t UntilMs = -1;
    const TvrxWSConnection* Sender = nullptr;
  };
  // Runs aWrites for a writer that serves many peers none of which may be dropped for
  // falling behind (the balancer's relay to its back-end links): a write that finds
  // room under MaxSendBufferBytes queues its bytes and returns without waiting for
  // them; one that does not waits for room, writing out what waits itself, so it
  // depends on the peer reading and on no other thread. A wait that moves nothing for
  // WriteTimeOut drops this link and raises; so does one that finds no room within
  // half of WriteTimeOut, counted in aHold (when given) from the first wait of the
  // message on any of the peers. Here they simply run.
  virtual void WriteWaitingForRoom(const std::function<void()>& aWrites, TRoomHold* aHold = nullptr) {
    (void)aHold;
    aWrites();
  }

  // ---- Channels ----
  // aChannels is a comma list; letter case is ignored when comparing channels.
  void DoSubscribe(const std::string& aChannels);
  void DoUnSubscribe(const std::string& aChannels);
  // True for an empty aChannel, or when one channel of the comma list is subscribed.
  bool Subscribed(const std::string& aChannel);
  TvrxStringList Subscriptions();
  std::string LastSubscription();
  std::string LastUnSubscription();

  // ---- Close ----
  // Here each only marks the connection disconnected; the transport-bound class
  // sends the close frame and drops the link.
  virtual void Disconnect();
  virtual void Disconnect(int32_t aCloseCode);
  virtual void DoCloseCode(int32_t aCloseCode);
  virtual void Close();
  virtual void Close(int32_t aCloseCode);

  // The first marking frees every message still waiting at the three levels, so
  // nothing queued is sent after a disconnect.
  bool Disconnected() const { return TvrxSocketConnection_Base::Disconnected.load(); }
  void SetDisconnected(bool aValue);

  // ---- Pings and pongs ----
  // Stamps FirstPing (once) and LastPing; the transport-bound class sends the ping
  // and then calls this.
  virtual void DoPing(const std::string& aText);
  virtual void DoQueuePing(const std::string& aText);
  int64_t FirstPing() const { return FFirstPing.load(); }
  // The heart-beat supervision saw the last pong in time: the next ping starts anew.
  void ResetFirstPing() { FFirstPing.store(0); }
  int64_t LastPing() const { return FLastPing.load(); }
  int64_t LastPong() const { return FLastPong.load(); }
  void SetLastPong(int64_t aValue) { FLastPong.store(aValue); }
  // The frame reader stores the payload of a pong that answered a pending ping;
  // wakes Ping(aText, aTimeOut).
  void SetPong(const std::string& aPayload);
  std::string Pong() const;

  // ---- Received messages (called by the frame readers) ----
  // Monotonic ms of the socket read that brought the messages being raised (0 before
  // the first): the readers stamp it once per read, so an event handler that wants
  // the time of a message reads it here rather than the clock, once per message.
  int64_t ReceivedMs() const { return FReceivedMs.load(std::memory_order_relaxed); }
  void StampReceived() { FReceivedMs.store(vrxMonotonicMs(), std::memory_order_relaxed); }
  // Each calls its hook when one is assigned. DoEventText also records the text for
  // WriteAndWaitData. The hooks get aSelf as the connection: a reader that raises
  // several messages of one read takes it once (Self() is two atomic operations on a
  // shared count, per message otherwise).
  void DoEventText(const std::string& aText) { DoEventText(Self(), aText); }
  // Inline: it runs once per received text.
  void DoEventText(const TvrxWSConnectionPtr& aSelf, const std::string& aText) {
    // Only WriteAndWaitData waits for a text (see HandTextToWaiters).
    if (FTextWaiters.load() > 0) HandTextToWaiters(aText);
    if (OnMessage) OnMessage(aSelf, aText);
  }
  void DoEventRaw(const TvrxBytesStream& aData) { DoEventRaw(Self(), aData); }
  void DoEventRaw(const TvrxWSConnectionPtr& aSelf, const TvrxBytesStream& aData);
  void DoEventFrame(const TvrxBytesStream& aData, TOpcode aOpCode, bool aContinuation) {
    DoEventFrame(Self(), aData, aOpCode, aContinuation);
  }
  void DoEventFrame(const TvrxWSConnectionPtr& aSelf, const TvrxBytesStream& aData, TOpcode aOpCode,
                    bool aContinuation);

  // ---- Send queues ----
  // Flushes level 0, then 1, then 2 (nothing when not Enabled). Messages queued
  // meanwhile wait for the next call. The component's DoWriteQueuedMessages calls it.
  void WriteQueuedMessages();
  // Number of messages waiting at a level (qmLevel0..qmLevel2).
  int QueuedCount(TwsQueueMsgLevels aLevel);

  // ---- State ----
  TvrxWSExtensions& Extensions() { return *FExtensions; }
  void SetExtensions(const TvrxWSExtensions& aValue);
  TvrxWSQueueOptions& QueueOptions() { return FQueueOptions; }
  void SetQueueOptions(const TvrxWSQueueOptions& aValue) { FQueueOptions.Assign(aValue); }

  int32_t CloseCode() const { return FCloseCode.load(); }
  void SetCloseCode(int32_t aValue) { FCloseCode.store(aValue); }
  std::string CloseReason() const;
  void SetCloseReason(const std::string& aValue);
  std::string MsgError() const;
  void SetMsgError(const std::string& aValue);

  TwsSpecification Specification = spRFC6455;
  bool Masked = false;
  std::string Protocol;
  bool ValidateUTF8 = false;
  bool RaiseDisconnectExceptions = true;
  TwsFragmentedMessages FragmentedMessages = frgOnlyBuffer;
  bool CleanDisconnect = true;
  bool NotifyConnection = true;
  bool NotifyDisconnection = true;

  std::string URL() { return GetResourceName(); }
  void SetURL(const std::string& aValue) { FURL = aValue; }

  // Data of a sub-protocol, created on first use; owned.
  TvrxQueue& ProtocolData();
  bool HasProtocolData() const { return FProtocolData != nullptr; }
  // Data of an attached API; not owned.
  void* ApiData = nullptr;

  // Response headers of the handshake, created empty; a handshake handler may edit
  // them before the answer is written.
  TvrxStringList& HeadersResponse() { return FHeadersResponse; }

  // True once the opening handshake completed; queued messages are sent from then on.
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool aValue) { FEnabled.store(aValue); }

  TvrxWSUpdateEvent OnUpdate;
  TvrxWSMessageEvent OnMessage;
  TvrxWSBinaryEvent OnBinary;
  TvrxWSFragmentedEvent OnFragmented;
  TvrxWSSubscriptionEvent OnSubscription;
  TvrxWSSubscriptionEvent OnUnSubscription;
  TvrxWSHandshakeEvent OnHandshake;

protected:
  virtual std::string GetResourceName() { return FURL; }
  // The frame writers. aSize: fragment size (0: one frame).
  virtual void DoWriteText(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) = 0;
  virtual void DoWriteBinary(const std::string& aStream, int32_t aSize, TwsStreaming aStreaming) = 0;
  // A binary message from memory the caller keeps until the call returns; this one
  // copies it for DoWriteBinary, a transport may send it from where it lies.
  virtual void DoWriteBinaryBytes(std::string_view aBytes, int32_t aSize, TwsStreaming aStreaming) {
    DoWriteBinary(std::string(aBytes), aSize, aStreaming);
  }

  std::string FURL;

private:
  // aText for a WriteAndWaitData waiting for a text, if one still does.
  void HandTextToWaiters(const std::string& aText);
  TvrxQueueList& LevelList(TwsQueueMsgLevels aLevel);
  bool IsQueued(TwsQueueMsgLevels aLevel) const { return aLevel != qmNone; }
  void QueueMessage(TwsQueueMsgLevels aLevel, TOpcode aOpCode, const std::string& aText,
                    int32_t aSize, TwsStreaming aStreaming);
  void FlushLevel(std::unique_ptr<TvrxQueueList>& aList);
  void FreeQueuedMessages();
  // Raises EvrxWSTextNotUTF8 for a text (or part of one) that is not UTF-8.
  void CheckTextToSend(const std::string& aText, TwsStreaming aStreaming);

  std::unique_ptr<TvrxWSExtensions> FExtensions;
  // The UTF-8 check of each text being sent in parts, from its first part to its
  // last, by the thread that sends it (each writer thread has its own message).
  std::mutex FSendTextLock;
  std::vector<std::pair<std::thread::id, TvrxUTF8Validator>> FSendTexts;
  std::unique_ptr<TvrxQueueList> FQueueLevel0, FQueueLevel1, FQueueLevel2;
  std::mutex FQueueCreate;  // creation of the level lists on first use
  TvrxWSQueueOptions FQueueOptions;
  std::atomic<int32_t> FCloseCode{0};
  mutable std::mutex FTextLock;  // FCloseReason, FMsgError, subscriptions' last names
  std::string FCloseReason;
  std::string FMsgError;
  std::unique_ptr<TvrxQueue> FProtocolData;
  TvrxSubscriptionList FSubscriptions;  // indexed lock 0
  std::string FLastSubscription, FLastUnSubscription;
  std::atomic<int64_t> FLastPing{0}, FLastPong{0}, FFirstPing{0}, FReceivedMs{0};
  std::atomic<bool> FEnabled{false};
  TvrxStringList FHeadersResponse;

  // What the waiting threads wait for; FWaitLock guards the fields below.
  mutable std::mutex FWaitLock;
  std::condition_variable FWaitChanged;
  std::string FPong;
  uint64_t FPongCount = 0;
  std::string FTextReceived;  // the last text, while a WriteAndWaitData waits for it
  uint64_t FTextCount = 0;
  // Changed under FWaitLock; read without it by the reading thread, which takes the
  // lock only while someone waits (DoEventText).
  std::atomic<uint64_t> FTextWaiters{0};
};

// The transport operations the frame writer and reader use; the stream-bound class
// implements them.
class TvrxWSConnection_Abstract : public TvrxWSConnection {
public:
  virtual int64_t GetInputBufferSize() = 0;
  // Appends aByteCount bytes (waiting for them) to aBuffer, or replaces its content
  // when aAppend is false.
  virtual void ReadBytes(std::string& aBuffer, int32_t aByteCount, bool aAppend = true) = 0;
  virtual void WriteBytes(const std::string& aBuffer) = 0;
  virtual void WriteLn(const std::string& aText) = 0;
  virtual void WriteBufferOpen() = 0;
  virtual void WriteBufferFlush() = 0;
  virtual void WriteBufferClose() = 0;
  // A secret value (a code, a token, a password) that the connection's traffic log,
  // when it has one, hides wherever it appears from now on. Any thread.
  virtual void AddLogSecret(std::string_view /*aValue*/) {}
  // The messages this connection sends carry one byte stream cut where reads of it
  // ended (a relay): the server's traffic log reads them as that stream.
  virtual void LogSentMessagesAsStream() {}
};

}  // namespace vrx
