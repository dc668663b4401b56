// The WebSocket connection over a TCP stream.
//
// TvrxWSConnection_Base_Indy puts messages on the wire and reads them back through
// the byte operations of TvrxWSConnection_Abstract: the RFC 6455 frame writers, the
// readers of every transport, close and disconnect sequences, pings with the list of
// pings awaiting their pong, Server-Sent Events and raw TCP writes. The RFC 6455
// rules themselves, the send rules included (fragmentation, compression, RFC 6455
// 5.4's order of fragments), live in the sans-I/O TvrxWSWireProtocol, which this
// class drives, so a connection behaves exactly as the conformance suite checks; the
// connection only moves bytes.
// TvrxWSConnection_Indy binds those byte operations to a TIdTCPConnection and its IO
// handler, adds the read loop ReadData, the plain HTTP answers of a server and the
// decoded traffic-log hooks. Client and server connections derive from it and
// supply DoHandshake.
//
// Closing:
// - Every received close is answered with a close frame, whatever CleanDisconnect
//   says; then the link is dropped.
// - A protocol violation sends a close frame with its code when CleanDisconnect is
//   set, drops the link and, when RaiseDisconnectExceptions is set, raises
//   TvrxWSException with the violation's text in the reading thread.
// - Disconnect with CleanDisconnect sends our close frame and waits up to
//   CloseWaitTimeOut ms for the peer's before dropping the link; without it the link
//   is dropped at once and no close frame is sent. Bytes still waiting to be written
//   get up to CloseWaitTimeOut ms to leave first.
// - Close only sends the close frame; the read loop keeps reading until the peer's
//   close arrives, then drops the link; a peer whose close has not come
//   CloseWaitTimeOut ms after ours is dropped, whatever else it keeps sending.
// - A close (or Close) on a link that is already going (dropped, its socket closed)
//   raises nothing: the end it asks for is under way. A write of the close frame that
//   fails on a link that stays raises as any write does.
//
// Sending: every write goes to the connection's outgoing buffer (TvrxWSSendBuffer):
// frames are built by the wire protocol and appended under the main lock, then the
// writer leaves the lock and flushes; one thread at a time writes to the socket, the
// others wait for their bytes. A write returns once its bytes are written: the
// writer writes what waited before them, never what came after (the connection's own
// thread writes that as the socket takes it: a writer that leaves bytes waiting wakes
// it, WakeOwnThread). A writer that fails once its frames are queued (out of memory
// while building others' queued messages behind them) settles its own bytes and
// wakes that thread before it raises, as a write that succeeds does. A write queued
// behind another writer's open message returns once queued (see below). The connection's reading thread itself (a message
// handler that answers) queues behind bytes that wait and returns at once.
// - While one of our messages is open (sent in parts, stmFirst ... stmLast, and its
//   final part not yet written), a data message of another writer is queued behind it
//   (the deferred messages) and its writer returns at once: its frames are built and
//   join the outgoing buffer when the open message ends, in the order the writers
//   came, each writer's parts in its own order. No writer ever waits for another
//   writer's message: a writer holding an open message on one connection while it
//   waits for one on another could otherwise close a circle with a writer doing the
//   same the other way round (two broadcasters in parts, a handler's answer behind
//   an event queue). The later parts of a queued message join the queue behind it,
//   so they never go into another writer's message. A close drops what is queued.
//   Pings, pongs and closes are never queued there. A thread that starts a new
//   message while its own message is open (on the wire or queued) gets
//   TvrxWSException. A part that continues a message (stmContinue, stmLast,
//   stmContinueAndLast) goes only inside a message that the same thread began;
//   otherwise it is refused with TvrxWSException and nothing is written ("The
//   connection ended before the message sent in parts was finished." when the link's
//   end left the message out; a write to many then leaves the part out silently).
// - A thread that ends with its message open (it raised between parts, say) cannot
//   end it, and nobody else may: each connection on which it began a message is told
//   as the thread ends. A message still queued there is dropped (none of it went); one
//   on the wire closes the link with 1011 behind the bytes waiting, so that the peer
//   knows the message will never end, and the messages queued behind it are dropped
//   with the close, as any close drops them.
// - The deferred messages count as waiting bytes: a write to many that would pass the
//   bound below is a queue that stays full; any other writer whose message would
//   pass twice MaxSendBufferBytes there gets TvrxWSException "Error writing message
//   Send queue full." (the link stays; a refused part drops its whole queued
//   message, none of which was sent).
// - A data writer waits while more than MaxSendBufferBytes wait to be written (bytes
//   of its own message included), so memory stays bounded; a single message larger
//   than the limit goes once the buffer is empty.
// - A write that moves no byte for WriteTimeOut ms drops the link and raises
//   TvrxWSException "Error writing message Write timed out."; the writers whose bytes
//   were discarded get the same error.
// - The balancer's relay to its back-end links (WriteWaitingForRoom) waits for room
//   as a data writer does, writing out what waits itself, but not for its own bytes:
//   with room they are queued and left to the connection's own thread. A link is so
//   never dropped for falling behind, only when nothing moves for WriteTimeOut or it
//   makes no room within the relay's hold (see FlushForRoom): that
//   write raises "Error writing message Write timed out.", the others take nothing
//   more, and the link is dropped once the failure is reported (DoAfterException).
//   A ping or pong to such a link queues behind its backlog whatever its size.
// - Writes to many (WriteWithoutWaiting: broadcasts, pings) never
//   wait for the peer: their frames join the outgoing buffer (past MaxSendBufferBytes
//   as well), what the socket takes at once leaves at once, and the connection's own
//   thread, woken, writes the rest as the socket takes it. A peer that does not keep up is dropped
//   instead: once more than MaxSendBufferBytes wait and none of them has left for
//   500 ms, or more than twice MaxSendBufferBytes would wait behind the message
//   being written (one larger than the limit counts as the limit), such a write
//   queues nothing and raises TvrxWSException "Error writing message Send queue
//   full."; the link is dropped once that is reported (DoAfterException), so the
//   report comes before the connection's end, and once only. Only a message of ours
//   that is open (sent in parts by another thread) is still waited for.
//
// Reading (RFC 6455): buffered bytes go to the frame reader where they lie in the IO
// handler's input buffer; while a frame's payload is due and nothing is buffered, the
// socket is read straight into the message buffer, in reads as large as the frame
// (one copy of a payload, by the kernel). A connection that receives small messages
// (its input buffer keeps no memory) reads them into a small block of the read step
// and the frame reader takes them from there; one that receives a stream of them
// fills the input buffer in wider reads, until a large frame arrives. A binary
// message reaches its event in the connection's MsgBinaryReceived stream without a
// copy, and its memory goes back to the reader after the event (MsgBinaryReceived is
// empty again), so a stream of large messages allocates nothing once it runs;
// ReleaseIdleBuffers frees that memory when the connection has been idle.
//
// Back-pressure: pongs and close answers count against MaxSendBufferBytes like any
// other byte waiting to be written. While more than MaxSendBufferBytes wait and none
// of them has left for 500 ms (the peer is not reading; two ends that both send a
// message over the limit at once keep reading each other), the read loop stops
// reading (TCP then holds the peer back) and only waits, up to ReadTimeOut per pass,
// for the socket to take them. Once 64 KiB wait (the peer is not keeping
// up), a pong not yet written is replaced by the newest one (RFC 6455 5.5.3 lets an
// endpoint answer only the most recent ping), so a peer that floods pings and reads
// nothing costs one pong; below that every ping gets its own.
//
// Threading: any thread may write. The main lock (DoEnterCS) guards the wire
// protocol: the reader's processing of received bytes, building frames and every
// compression run under it, so compression order is wire order; it is never held
// while a socket is written or read. The reading thread takes the main lock only to
// feed received bytes to the wire protocol; its pongs and close answers join the
// outgoing buffer and are written only as far as the socket takes them at once
// (SendPendingWithoutWaiting), so it never waits behind a write: a peer that stops
// reading cannot stop us reading, answering its pings and seeing its close. A second
// lock of the reading side (held across a read step's read, which may wait up to
// ReadTimeOut, never while events run) keeps two readers (the read loop, a Disconnect waiting for the
// peer's close) in step. Events are raised in the reading thread outside the locks.
// HTTP answers, Server-Sent Events, hixie-76 and raw TCP writes go through the same
// outgoing buffer without the main lock. DoDisconnect may run in the reading thread and
// in user threads at once; it runs its sequence once.
#pragma once

#include "core/base/vrxBase_Streams.h"
#include "core/websocket/vrxWebSocket_Classes.h"
#include "core/log/vrxWebSocket_Classes_IndyLog.h"
#include "core/websocket/vrxWebSocket_SendBuffer.h"
#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "core/wire/vrxWebSocket_Pings.h"
#include "core/wire/vrxWebSocket_Protocol.h"
#include "core/wire/vrxWebSocket_Transports.h"
#include "platform/net/IOHandler.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vrx {

// What may wait to be written for one connection before its writers wait (or, writing
// to many, before it counts as not keeping up): MaxSendBufferBytes' default.
constexpr uint64_t kwsDefaultMaxSendBufferBytes = 16ull * 1024 * 1024;
// The close code of a link whose message sent in parts lost its writer (the thread
// ended with it open): an unexpected condition kept it from ending.
constexpr int32_t kwsCloseWriterGoneCode = 1011;

// The opcode's name as traffic logs show it: "text", "binary", ..., "none".
std::string GetOpCodeText(TOpcode aOpCode);

// Hixie-76 key number and challenge answer; raise TvrxWSException "Error decoding
// sec-webSocket-key." for a key without spaces.
void vrxHixie76KeyNumber(const std::string& aKey, uint32_t& aNumber, uint32_t& aSpaces);
std::string vrxHixie76Answer(const std::string& aKey1, const std::string& aKey2, const std::string& aKey3);

class TvrxWSWriterThread;

class TvrxWSConnection_Base_Indy : public TvrxWSConnection_Abstract {
public:
  TvrxWSConnection_Base_Indy();
  ~TvrxWSConnection_Base_Indy() override;

  // ---- closing ----
  void Disconnect() override;
  void Disconnect(int32_t aCloseCode) override;
  void Close() override;
  void Close(int32_t aCloseCode) override;
  // Marks the connection disconnected and, on RFC 6455 transports, sends a close
  // frame with aCode (no payload for a negative code). Unread input is kept, so the
  // reader stays in step and can still see the peer's close.
  void DoCloseCode(int32_t aCloseCode) override;
  // The end sequence, run once: mark disconnected, our close frame when
  // CleanDisconnect (waiting for the peer's close when we started the close),
  // drop the link, then TvrxWSException(aText) when aText is not empty and
  // RaiseDisconnectExceptions is set.
  virtual void DoDisconnect(const std::string& aText, int32_t aCode);
  virtual void DisconnectPeer(bool aNotifyPeer) = 0;
  void DoAfterException() override;

  // ---- pings ----
  // Stamps the ping times and sends a ping by transport; RFC 6455 pings are recorded
  // as pending until their pong arrives. A payload over 125 bytes raises
  // TvrxWSException and sends nothing.
  void DoPing(const std::string& aText) override;
  // A heart-beat's ping: stamped and recorded as Ping does, but it never waits for the
  // socket. It joins the outgoing bytes behind whatever waits there; what the socket
  // takes at once leaves now, the rest with the next flush (the read loop's, or
  // another writer's). A ping stuck behind a peer that reads nothing is simply never
  // answered. Raises TvrxWSException when the link is gone, when its bytes have not
  // moved for WriteTimeOut (the link is then dropped) or for a payload over 125 bytes.
  void PingWithoutWaiting(const std::string& aText);
  TvrxThreadListQueuePings& QueuePingList() { return FQueuePingList; }

  // ---- server side ----
  // The request headers, filled by the server handshake.
  TvrxStringList& HeadersRequest() { return FHeadersRequest; }
  TvrxWSServerForwardHTTP& Forward_HTTP();
  std::string AltSvc;
  // Plain HTTP answers, written as one block; nothing on trpHTTP2. The stream form
  // sends aStream from its position to its end.
  virtual void SendResponseHTTP(const TvrxBytesStream& aStream, const std::string& aContentType,
                                const TvrxStringList* aHeaders = nullptr) = 0;
  void SendResponseHTTP(const std::string& aText, const std::string& aContentType,
                        const TvrxStringList* aHeaders = nullptr);
  virtual void SendResponseHTTPStatus(int32_t aCode, const std::string& aReason,
                                      const TvrxStringList* aHeaders = nullptr) = 0;
  virtual void SendResponseHTTPRedirect(const std::string& aLocation,
                                        const TvrxStringList* aHeaders = nullptr) = 0;
  // One Server-Sent Event carrying aText as data lines; the event-stream header goes
  // out before the first. WriteSSERetry sends the reconnection time.
  void WriteSSE(const std::string& aText);
  void WriteSSERetry(int64_t aRetryMs);
  // Opens a Server-Sent Events stream: the event-stream answer, the reconnection time
  // and the connection's Guid twice go out as one block, and only then is the
  // connection Enabled, so that no other writer (a broadcast) comes before them. The
  // browser script takes the first data event for the Guid it names in its posts.
  // A post token (not empty) follows in the same block as its own event
  // (BuildSSEPostToken): the stream's page alone reads it.
  void OpenSSE(int64_t aRetryMs, std::string_view aPostToken = {});

  // ---- reading ----
  virtual void ReadData(bool aMasksRequired) = 0;
  // One reader step by transport: at most ReadBufferSize buffered bytes (all of them
  // for raw TCP and RFC 8441). Never waits for the network.
  void ReadFrame(bool aMasksRequired);

  // Largest chunk of one reader step of the hixie-76 and raw TCP readers (an RFC 6455
  // reader takes what is buffered, and reads a payload in reads as large as the frame).
  int32_t ReadBufferSize = 16384;
  // Largest message (and inflated message) accepted; over it the link closes with 1009.
  uint64_t MaxMessageBytes = kwsDefaultMaxMessageBytes;
  // How long Disconnect with CleanDisconnect waits for the peer's close, in ms.
  int32_t CloseWaitTimeOut = 1000;
  // A write that moves no byte for this many ms drops the link; 0 or less: no limit.
  int32_t WriteTimeOut = 30000;
  // Bytes that may wait to be written before a data writer waits; 0: no limit. Read by
  // every writer: a change while others write is safe (a server sets each connection's
  // from its own setting before the connection can be a broadcast target).
  std::atomic<uint64_t> MaxSendBufferBytes{kwsDefaultMaxSendBufferBytes};

  // Bytes appended to the outgoing buffer and not yet written.
  uint64_t PendingSendBytes() const { return FSendBuffer.PendingBytes(); }
  // While bytes wait to be written, the peer must take at least this many a second
  // (0: no minimum): the WriteTimeOut clock moves on one second per that many bytes
  // taken and never past now, so a peer below the rate is dropped once it is
  // WriteTimeOut behind, as a write that moves nothing is. Any thread, any time.
  void SetSendMinBytesPerSec(uint32_t aBytes) { FSendBuffer.SetMinBytesPerSec(aBytes); }
  uint32_t SendMinBytesPerSec() const { return FSendBuffer.MinBytesPerSec(); }
  // Bytes wait and no writer is writing them: the connection's own thread writes them
  // as the socket takes them (it waits for room in the socket meanwhile).
  bool IsSendPendingUnwritten() const { return FSendBuffer.IsPendingUnflushed(); }
  // More than MaxSendBufferBytes wait to be written and none has left for a while:
  // the read loop reads nothing (see the header).
  bool IsSendBacklogFull() const;
  // Frees the memory kept for received messages (the frame reader's buffers, the IO
  // handler's input buffer) once nothing has been read for aIdleMs; the owner's
  // reading thread calls it when a wait for bytes ended empty.
  void ReleaseIdleBuffers(int64_t aIdleMs);
  // Writes what the socket takes at once of the bytes waiting, unless another thread
  // is writing them; never waits. Raises TvrxWSException when the write fails, and
  // drops the link and raises when the bytes have not moved for WriteTimeOut. The read
  // loop calls it; a reading thread that stops calling ReadData while bytes wait
  // calls it on its own.
  void SendPendingWithoutWaiting();
  void WriteWithoutWaiting(const std::function<void()>& aWrites) override;
  void WriteWaitingForRoom(const std::function<void()>& aWrites, TRoomHold* aHold = nullptr) override;
  // A close that lets what waits leave first (a stop with CleanDisconnect): marks the
  // connection disconnected and queues our close frame with aCloseCode behind the
  // bytes waiting to be written; what the socket takes at once leaves now, the rest
  // with the connection's own thread or WaitForSendQueue. False when no close frame
  // was queued (not an open RFC 6455 link, or our close went before).
  bool CloseAfterPending(int32_t aCloseCode);
  // Writes what waits (or waits for the thread writing it) for up to aMaxWaitMs; true
  // once nothing waits. Raises nothing.
  bool WaitForSendQueue(int32_t aMaxWaitMs);
  // A write to many found the queue full or stalled: the link goes once that write's failure has
  // been reported (DoAfterException), and what the link's own thread then fails to
  // read or write is that same failure, not a new one.
  bool IsDroppedBehindFullQueue() const { return FDropBehindQueue.load(); }

protected:
  // Bytes were left waiting by a writer that is not the connection's own thread: an
  // owner whose thread may sleep (waiting for the peer) wakes it, so that they are
  // written as soon as the socket takes them. Nothing here.
  virtual void WakeOwnThread() {}
  // WakeOwnThread when bytes wait and the caller is not the read loop.
  void WakeIfBytesLeft();
  virtual bool IsTCPConnectionAssigned() = 0;
  // The calling thread runs this connection's read loop (ReadData), its events included.
  virtual bool IsReadLoopThread() const { return false; }
  virtual void ClearInputBuffer() = 0;
  virtual void DoHandshake() = 0;
  // Waits up to aTimeOut ms for bytes; false when none came or the link is gone.
  virtual bool WaitForData(int32_t aTimeOut) = 0;
  // Shows the buffered input to aConsume where it lies, drops what it used (all of it
  // for the frame reader) and counts it as received; see TIdIOHandler::ConsumeBuffered.
  virtual size_t ConsumeInput(const std::function<size_t(char* aData, size_t aLength)>& aConsume) = 0;
  // Up to aSize bytes into aBuffer: buffered ones, else one read of the transport
  // waiting up to aTimeOut ms; counted as received. 0 when none came.
  virtual size_t ReadInputInto(char* aBuffer, size_t aSize, int32_t aTimeOut) = 0;
  // Waits up to aTimeOut ms for the next bytes: straight into aBuffer where the input
  // buffer would only pass them through a small block, else into the input buffer (see
  // TIdIOHandler::ReadSmallInto); counted as received. The count in aBuffer, -1 when
  // the bytes are in the input buffer, 0 when none came.
  virtual int64_t ReadSmallInput(char* /*aBuffer*/, size_t /*aSize*/, int32_t aTimeOut) {
    return WaitForData(aTimeOut) ? -1 : 0;
  }
  // Frees the transport's input buffer while it is empty.
  virtual void ReleaseInputBuffer() {}
  // The room of the transport's reads into its input buffer: wide (several times
  // kDirectPayloadBytes) while the messages are small, else no larger than
  // kDirectPayloadBytes (see SizeInputReads).
  virtual void SetWideInputReads(bool /*aWide*/) {}
  // A new transport reads narrow until its messages show otherwise.
  void ResetInputReads() { FWideInputReads = false; }
  // Writes from aBytes what the transport takes within aTimeOut ms (0: at once;
  // negative: no limit) and returns the count; raises on a transport error.
  virtual size_t WriteSomeBytes(std::string_view aBytes, int32_t aTimeOut) = 0;
  // What the transport's peer has taken so far, for the send queue's progress clock;
  // negative when the transport cannot tell (then written bytes count). Any thread.
  virtual int64_t PeerTakenBytes() const { return -1; }
  // Drops the bytes waiting to be written (the link is going); their writers get
  // "Error writing message Connection closed.".
  void DiscardPendingOutput();

  // ---- writers ----
  void DoWriteText(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) override;
  void DoWriteBinary(const std::string& aStream, int32_t aSize, TwsStreaming aStreaming) override;
  // A whole binary message in one frame goes from the caller's memory: its payload is
  // not copied when it is large, uncompressed and unmasked (a server's), see SendData.
  void DoWriteBinaryBytes(std::string_view aBytes, int32_t aSize, TwsStreaming aStreaming) override;
  virtual void DoWriteFrameText(const std::string& aText, TOpcode aOpCode, bool aNotFinal);
  virtual void DoWriteFrameStream(const std::string& aStream, TOpcode aOpCode, bool aNotFinal);
  virtual void DoWriteFragmentedText(const std::string& aText, TOpcode aOpCode, int32_t aSize, bool aContinue);
  virtual void DoWriteFragmentedStream(const std::string& aStream, TOpcode aOpCode, int32_t aSize,
                                       bool aContinue);
  virtual void DoWriteHixie76(const std::string& aText, TOpcode aOpCode);
  void DoWriteTCPText(const std::string& aText);
  void DoWriteTCPStream(const std::string& aStream);

  // ---- log hooks (empty here) ----
  virtual void DoLogReadFrame(TOpcode /*aOpCode*/, std::string_view /*aData*/) {}
  // A fragment of a data message received while whole messages are not delivered
  // (frgOnlyFragmented): the log joins them (aLast: the message's last).
  virtual void DoLogReadFragment(TOpcode /*aOpCode*/, std::string_view /*aData*/, bool /*aLast*/) {}
  // Whether DoLogReadFrame may log anything now; asked once per read step, so that the
  // messages of a read do not each look for a log that is not there.
  virtual bool MayLogReadFrames() { return true; }
  // A frame written; aNotFinal: more frames of its message follow.
  virtual void DoLogWriteText(TOpcode /*aOpCode*/, std::string_view /*aText*/, bool /*aNotFinal*/) {}
  virtual void DoLogWriteStream(TOpcode /*aOpCode*/, std::string_view /*aData*/, bool /*aNotFinal*/) {}

  // Our close went out and the peer's has not come yet: the read loop goes on
  // although the connection is marked disconnected.
  bool AwaitingPeerClose();
  // While AwaitingPeerClose: CloseWaitTimeOut has passed since our close went out
  // (whatever the peer sent meanwhile); the read loop then drops the link
  // (DropAfterCloseWait).
  bool IsCloseWaitOver();
  void DropAfterCloseWait();
  bool IsFrameTransport() const;
  std::atomic<bool> FDoDisconnect{false};
  std::atomic<bool> FDropBehindQueue{false};
  // Where the last message larger than MaxSendBufferBytes that a write to many queued
  // ends in the outgoing buffer; 0: none yet.
  std::atomic<uint64_t> FLargeMessageEnd{0};
  // A writer waited for room here (WriteWaitingForRoom): the link is flow controlled,
  // so a heart-beat's ping or a pong behind its backlog never takes it for one that
  // falls behind; only a stall of WriteTimeOut does.
  std::atomic<bool> FFlowControlled{false};

protected:
  // Writes aBlock through the outgoing buffer (nothing for an empty block) and returns
  // once it is written; a failed write raises TvrxWSException.
  void WriteBlock(const std::string& aBlock);
  // While the backlog is full: writes what the socket takes within aWaitMs.
  void WaitForSendRoom(int32_t aWaitMs);
  // What one pass of the RFC 6455 reader found.
  enum class TReadStep {
    Read,     // bytes were read and their events raised
    Idle,     // nothing buffered and no payload due, and the pass did not wait: wait
              // for bytes (WaitForData)
    NoBytes,  // the pass waited aWaitMs for bytes and none came
  };
  // One pass: the buffered input; or, nothing buffered, one read waiting up to aWaitMs
  // (> 0), straight into the message buffer when a payload is due, else into a small
  // block or the input buffer (ReadSmallInput); then the events.
  // aEvents: the caller's previous pass's events, whose message containers go back to
  // the reader first, in the same hold of the reading lock; on return this pass's
  // events, raised, for the next pass or GiveBackMessages. A read loop keeping the
  // vector takes the reading lock once per message, and its memory holds every
  // pass's events.
  TReadStep ReadStepRFC6455(bool aMasksRequired, int32_t aWaitMs, std::vector<TvrxWSEvent>& aEvents);
  // The messages' containers back to the reader, for its next messages; aEvents is
  // left empty with its memory.
  void GiveBackMessages(std::vector<TvrxWSEvent>& aEvents);
  // A read loop that received bytes ended now: the start of the idle time that
  // ReleaseIdleBuffers measures (taken once per loop, not per message).
  void StampLastRead() { FLastReadMs.store(vrxMonotonicMs(), std::memory_order_relaxed); }


private:
  void WriteFrame(const std::string& aPayload, TOpcode aOpCode, bool aNotFinal);
  // One built event, behind the event-stream header when it was not sent yet.
  void WriteSSEBlock(const std::string& aEvent);
  // Copies the connection's settings into the wire protocol, under the main lock: all
  // of them before the read step feeds the reader, the masking choice before a send.
  void SyncWireOptions(bool aMasksRequired);
  void SyncSendOptions();
  // A data message or a part of one (see the header); false when nothing was sent
  // because our close went out.
  bool SendDataMessage(TwsFrameOp aOp, std::string_view aPayload, bool aStartsMessage, bool aEndsMessage,
                       size_t aFragmentBytes, TwsSendCompression aCompression);
  // Appends our close frame (the first close only); returns the position to flush
  // to, 0 when no close frame was appended (one was sent before).
  uint64_t QueueCloseFrame(int32_t aCode);
  // When our close went out (vrxMonotonicMs), for the close wait; the first stamp holds.
  void StampCloseSent();
  // True when the close frame went out (false once a close was sent before).
  bool WriteCloseFrame(int32_t aCode);
  // The decoded log line of a close frame we sent, as the frame writers log theirs.
  void LogCloseWritten(int32_t aCode);
  // Built once: every flush (two per echoed message) takes it by reference.
  const TvrxWSSendBuffer::TWriteSome& TransportWriter() const { return FTransportWriter; }
  // Waits until the bytes before aPosition are written; raises on failure.
  void FlushUntil(uint64_t aPosition);
  // Gives what waits up to aMaxWaitMs to leave; raises nothing. True when all left.
  bool FlushQuietly(int32_t aMaxWaitMs);
  void RaiseFlushFailure(const TvrxWSSendBuffer::TFlush& aFlush);
  // A write moved nothing for WriteTimeOut: the link goes without a close frame.
  void DropAfterWriteTimeOut();
  // A wait for room timed out (aFlush): RaiseFlushFailure; for a writer waiting for
  // room only, DropBehindFullQueue("Write timed out") instead, so that the failure is
  // reported before the link goes, once.
  void RaiseWaitFailure(const TvrxWSSendBuffer::TFlush& aFlush);
  // Waits (writing) until the bytes before aRoomPosition are settled. A writer that
  // waits for room only (WriteWaitingForRoom: the balancer's relay) holds the sender
  // it relays for back, whose own link write has a time-out of the same size; it waits
  // at most half of WriteTimeOut for room for one message, on all the links it writes
  // it to together (the writer's TRoomHold, else aRoomDeadline; set at its first
  // wait), and never once its sender has been silent for three quarters of it
  // (TRoomHold's Sender); a link that makes no room in that time is taken for stalled (TimedOut),
  // so that the sender held back never runs out of its own time-out. A link reached
  // once the hold is spent (on others) gets one look of TIdProgressClock::SampleMs:
  // one that reads has made room meanwhile.
  TvrxWSSendBuffer::TFlush FlushForRoom(uint64_t aRoomPosition, bool aRoomOnly, int64_t& aRoomDeadline);
  // The caller writes without waiting (WriteWithoutWaiting) for this connection.
  bool IsWritingWithoutWaiting() const;
  // The caller waits for room only (WriteWaitingForRoom) on this connection.
  bool IsWritingForRoomOnly() const;
  // A write without waiting may not add aBytes: the queue stays full (see the header).
  bool IsSendQueueStuck(uint64_t aBytes) const;
  // A write to many queued aBytes ending at aEnd: a message larger than the limit is
  // kept apart from what falls behind (IsSendQueueStuck).
  void NoteQueuedWithoutWaiting(uint64_t aBytes, uint64_t aEnd);
  // A queue that stays full: raises TvrxWSException "Send queue full." for the
  // caller to report, whose report drops the link (DoAfterException). Returns, and the
  // write is left out, when an earlier write already raised it: one drop, one report.
  // aCause "Write timed out": a write to many found the queue stalled (nothing moved,
  // or the peer fell below the minimum rate, for WriteTimeOut), dropped the same way.
  void DropBehindFullQueue(const char* aCause = nullptr);
  // Appended by a write without waiting: what the socket takes at once goes now.
  void FlushWithoutWaiting();
  void ReadFrameRFC6455(bool aMasksRequired);
  // The locked part of a read step: the read, the reader fed, its events left in
  // aEvents and its answers in the outgoing buffer (Read), or why nothing was fed.
  TReadStep FeedReader(bool aMasksRequired, int32_t aWaitMs, std::vector<TvrxWSEvent>& aEvents);
  // After a feed, from what it held (aEvents and the frames the reader started):
  // wide input reads or not (SetWideInputReads).
  void SizeInputReads(const std::vector<TvrxWSEvent>& aEvents);
  void ReadFrameHixie76();
  void ReadFrameTCP();
  void ReadFrameRFC8441();
  // Raises the event, with aSelf as the connection; a message's payload stays in
  // aEvent for GiveBack. Messages are logged only with aLog (MayLogReadFrames said yes
  // for this read step).
  void DispatchEvent(TvrxWSEvent& aEvent, const TvrxWSConnectionPtr& aSelf, bool aLog);
  // A text Message to the connection's text event (not after our close: the caller checks).
  void RaiseText(TvrxWSEvent& aEvent, const TvrxWSConnectionPtr& aSelf);
  // GiveBackMessages with the reading lock held.
  void GiveBackLocked(std::vector<TvrxWSEvent>& aEvents);
  // Moves the wire protocol's output into the outgoing buffer (main lock held) and
  // returns the position after it (0: there was none); the pong at its end stays
  // replaceable when aReplaceablePong. The wire protocol builds its next frames in the
  // memory of a block already written.
  // With aClaim, a writer that flushes next may claim the bytes (TvrxWSSendBuffer).
  uint64_t AppendWireOutput(bool aReplaceablePong, TvrxWSSendBuffer::TClaim* aClaim = nullptr);
  void ReceivePong(const std::string& aPayload);
  void WaitForPeerClose();
  void DropLink();

  // A data message or part queued behind another writer's open message (see the header).
  struct TDeferredPart {
    TwsFrameOp Op;
    std::string Payload;
    bool Starts, Ends;
    size_t FragmentBytes;
    TwsSendCompression Compression;
    uint64_t Writer;
  };
  // Under the main lock: whether aWriter's message is open among the deferred parts.
  bool IsDeferredOpenLocked(uint64_t aWriter) const;
  // Under the main lock: builds the deferred parts that may go now (the writer of the
  // open message's own, or, with none open, the next in line) into the outgoing
  // buffer; true when any was appended.
  bool SendDeferredLocked();
  // Under the main lock: drops aWriter's message from the deferred parts.
  void DropDeferredLocked(uint64_t aWriter);
  // The thread of aWriter ended (TvrxWSWriterThread): a message it left open can never
  // end. Queued, nothing of it went: it is dropped and what waited behind it goes. On
  // the wire, the peer holds its start: the link closes (1011) behind what waits to
  // be written, so that the peer knows, and what was queued behind it is dropped.
  void WriterEnded(uint64_t aWriter);
  friend class TvrxWSWriterThread;
  void ClearDeferredLocked();

  std::unique_ptr<TvrxWSExtensionsHook> FExtensionsHook;
  std::deque<TDeferredPart> FDeferred;  // main lock
  // Payload bytes of FDeferred: written under the main lock, read without it.
  std::atomic<uint64_t> FDeferredBytes{0};
  std::unique_ptr<TvrxWSWireProtocol> FWire;
  // WriteSomeBytes of this connection; never reassigned, so threads share it unlocked.
  const TvrxWSSendBuffer::TWriteSome FTransportWriter;
  // The reading side: held by whoever reads for the frame reader (see the header);
  // the reader's message buffers belong to its holder.
  std::mutex FReadLock;
  bool FWideInputReads = false;  // what SetWideInputReads was last told; FReadLock
  // Monotonic ms when a read loop that received bytes ended (StampLastRead).
  std::atomic<int64_t> FLastReadMs{0};
  std::unique_ptr<TvrxHixie76Reader> FHixie76;
  std::unique_ptr<TvrxTCPMessageScanner> FScanner;
  // What FScanner's partial message holds of PartialMessageBudget (read thread only;
  // given back when the connection goes).
  int64_t FPartialCharged = 0;
  std::atomic<bool> FMasksRequired{false};  // set by the reading thread, read by writers
  TvrxThreadListQueuePings FQueuePingList;
  TvrxStringList FHeadersRequest;
  std::mutex FForwardLock;
  std::unique_ptr<TvrxWSServerForwardHTTP> FForward_HTTP;
  // Set once the event-stream answer was written; FSSEHeadLock is held by the writer
  // of the answer, so that no event goes before it.
  std::atomic<bool> FSSEHeaderSent{false};
  std::mutex FSSEHeadLock;
  TvrxWSSendBuffer FSendBuffer;
  std::atomic<int64_t> FCloseSentMs{0};  // StampCloseSent; 0: not yet
};

class TvrxWSConnection_Indy : public TvrxWSConnection_Base_Indy {
public:
  ~TvrxWSConnection_Indy() override;

  // Binds the TCP connection (shared with its owner, which disconnects it) and
  // caches the peer's address. Bind before the reading thread starts.
  void SetTCPConnection(std::shared_ptr<TIdTCPConnection> aTCPConnection);
  const std::shared_ptr<TIdTCPConnection>& GetTCPConnection() const { return FTCPConnection; }

  // The read loop the reading thread calls when input may be waiting: the handshake
  // step while not Enabled, then reader steps while bytes are buffered, waiting up
  // to ReadTimeOut ms for the rest of a frame.
  void ReadData(bool aMasksRequired) override;
  void DisconnectPeer(bool aNotifyPeer) override;

  void SendResponseHTTP(const TvrxBytesStream& aStream, const std::string& aContentType,
                        const TvrxStringList* aHeaders = nullptr) override;
  using TvrxWSConnection_Base_Indy::SendResponseHTTP;
  void SendResponseHTTPStatus(int32_t aCode, const std::string& aReason,
                              const TvrxStringList* aHeaders = nullptr) override;
  void SendResponseHTTPRedirect(const std::string& aLocation, const TvrxStringList* aHeaders = nullptr) override;

  // ---- byte operations ----
  int64_t GetInputBufferSize() override;
  // Never waits: aByteCount is lowered to what is buffered (-1: everything).
  void ReadBytes(std::string& aBuffer, int32_t aByteCount, bool aAppend = true) override;
  void WriteBytes(const std::string& aBuffer) override;
  void WriteLn(const std::string& aText) override;
  void WriteBufferOpen() override;
  void WriteBufferFlush() override;
  void WriteBufferClose() override;

  int32_t ReadTimeOut = 10;

protected:
  bool IsTCPConnectionAssigned() override { return FTCPConnection != nullptr; }
  bool IsReadLoopThread() const override;
  void ClearInputBuffer() override;
  bool WaitForData(int32_t aTimeOut) override;
  size_t ConsumeInput(const std::function<size_t(char* aData, size_t aLength)>& aConsume) override;
  size_t ReadInputInto(char* aBuffer, size_t aSize, int32_t aTimeOut) override;
  int64_t ReadSmallInput(char* aBuffer, size_t aSize, int32_t aTimeOut) override;
  void ReleaseInputBuffer() override;
  void SetWideInputReads(bool aWide) override;
  size_t WriteSomeBytes(std::string_view aBytes, int32_t aTimeOut) override;
  int64_t PeerTakenBytes() const override;
  int64_t PeerSilentMs() const override;
  virtual void DoBeforeWriteBufferOpen();
  virtual void DoAfterWriteBufferClose();
  virtual void DoAfterReadData() {}

  void DoWriteFrameText(const std::string& aText, TOpcode aOpCode, bool aNotFinal) override;
  void DoWriteFrameStream(const std::string& aStream, TOpcode aOpCode, bool aNotFinal) override;
  void DoLogReadFrame(TOpcode aOpCode, std::string_view aData) override;
  void DoLogReadFragment(TOpcode aOpCode, std::string_view aData, bool aLast) override;
  bool MayLogReadFrames() override;
  void DoLogWriteText(TOpcode aOpCode, std::string_view aText, bool aNotFinal) override;
  void AddLogSecret(std::string_view aValue) override;
  void LogSentMessagesAsStream() override;
  void DoLogWriteStream(TOpcode aOpCode, std::string_view aData, bool aNotFinal) override;

  bool GetConnected() const override;
  std::string GetPeerIP() const override;
  std::string GetLocalIP() const override;
  int32_t GetLocalPort() const override;
  int32_t GetPeerPort() const override;
  TwsIPVersion GetIPVersion() const override;

protected:
  TIdIOHandler* IO() const;

private:
  bool ReadBinding(TIdSocketBinding& aBinding) const;

  std::shared_ptr<TIdTCPConnection> FTCPConnection;
  mutable std::mutex FAddressLock;  // the address caches, filled on first read
};

}  // namespace vrx
