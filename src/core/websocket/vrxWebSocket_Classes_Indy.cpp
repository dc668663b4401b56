#include "core/websocket/vrxWebSocket_Classes_Indy.h"

#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "core/wire/vrxWebSocket_Keys.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

namespace vrx {

namespace {

// Holds a connection's main lock for a scope.
class TMainLock {
public:
  explicit TMainLock(TvrxSocketConnection_Base& aConnection) : FConnection(aConnection) {
    FConnection.DoEnterCS();
  }
  ~TMainLock() { FConnection.DoLeaveCS(); }
  TMainLock(const TMainLock&) = delete;
  TMainLock& operator=(const TMainLock&) = delete;

private:
  TvrxSocketConnection_Base& FConnection;
};

TwsFrameOp ToFrameOp(TOpcode aOpCode) {
  switch (aOpCode) {
    case opContinuation: return TwsFrameOp::Continuation;
    case opText: return TwsFrameOp::Text;
    case opBinary: return TwsFrameOp::Binary;
    case opClose: return TwsFrameOp::Close;
    case opPing: return TwsFrameOp::Ping;
    case opPong: return TwsFrameOp::Pong;
    case opNone: break;
  }
  return TwsFrameOp::Binary;
}

TOpcode ToOpcode(TwsFrameOp aOp) {
  switch (aOp) {
    case TwsFrameOp::Continuation: return opContinuation;
    case TwsFrameOp::Text: return opText;
    case TwsFrameOp::Binary: return opBinary;
    case TwsFrameOp::Close: return opClose;
    case TwsFrameOp::Ping: return opPing;
    case TwsFrameOp::Pong: return opPong;
  }
  return opNone;
}

TvrxBytesStream ToStream(const std::string& aData) { return TvrxBytesStream(TBytes(aData.begin(), aData.end())); }

// Texts of the send side.
constexpr const char* kTextWriteError = "Error writing message ";  // + cause + "."

// "Error writing message <cause>.": one full stop, also for a cause that ends with its
// own (a socket error's text does).
std::string WriteErrorText(const std::string& aCause) {
  std::string text = kTextWriteError + aCause;
  if (text.back() != '.') text += '.';
  return text;
}
constexpr const char* kTextWriteTimedOut = "Write timed out";
constexpr const char* kTextLinkDropped = "Connection closed";
constexpr const char* kTextClosedWhileWaiting =
    "Error writing message The connection closed while the message waited to be sent.";
constexpr const char* kTextOwnMessageOpen =
    "Error writing message This thread's message sent in parts is still open.";
constexpr const char* kTextNoMessageOpen =
    "Error writing message This thread has no message sent in parts open to continue.";
// A part that continues a message which the link's end left out or dropped.
constexpr const char* kTextEndedInParts =
    "Error writing message The connection ended before the message sent in parts was finished.";
constexpr const char* kTextControlTooLong =
    "Error writing message Control frames are only allowed to have payload up to and including 125 octets.";
// Bytes waiting to be written beyond which the peer counts as not keeping up: a pong
// not yet written then gives way to the answer of a later ping (RFC 6455 5.5.3).
// Below it every ping gets its pong.
constexpr uint64_t kPongBacklogBytes = 64 * 1024;
// The block a read step reads small messages into (see FeedReader).
constexpr size_t kSmallReadBytes = 512;
// The rest of a payload at least this large is read straight into the message; a
// smaller rest (the end of a message whose start came with the last read) is read
// with what follows it, into the input buffer: a stream of small messages then takes
// one read per buffer, not two.
constexpr size_t kDirectPayloadBytes = 16 * 1024;
// The buffered input a read step feeds the reader before it raises the messages
// read: a socket read of small messages (up to 64 KiB) is raised in a few steps, so
// that each message is handed on while the bytes just copied for it are still in the
// processor's cache rather than after all the others of the read.
constexpr size_t kReadStepBytes = 8 * 1024;
// Whole messages in one read, none of them with a frame of kDirectPayloadBytes or
// more, that show a stream of small messages (see SizeInputReads).
constexpr size_t kSmallStreamMessages = 2;
// A backlog over MaxSendBufferBytes stops the read loop only once no byte of it has
// left for this long: the peer is not reading. Two ends that both send a message
// larger than the limit at once would otherwise both stop reading and wait for each
// other until the write time-out.
constexpr int64_t kBacklogStallMs = 500;
constexpr const char* kTextSendQueueFull = "Send queue full";

// The connection whose writes the current thread makes without waiting
// (WriteWithoutWaiting); no other connection's writes are affected.
thread_local const void* tWithoutWaiting = nullptr;
// The connection whose writes the current thread makes waiting for room only
// (WriteWaitingForRoom).
thread_local const void* tForRoomOnly = nullptr;
// That writer's hold of its sender for the message being written, when it keeps one.
thread_local TvrxWSConnection::TRoomHold* tRoomHold = nullptr;

}  // namespace

// The writer of a message sent in parts, as the wire protocol knows it: the thread
// that sends, numbered from 1 in the order threads first write. It keeps the
// connections on which it began a message that did not end in the same call; when
// the thread ends, each of them still alive is told (WriterEnded), since nobody else
// may continue such a message. Only its own thread touches it: no lock.
class TvrxWSWriterThread {
public:
  TvrxWSWriterThread() : Id(++FNext) {}
  ~TvrxWSWriterThread() {
    for (auto& [connection, weak] : FOpen) {
      const TvrxWSConnectionPtr alive = weak.lock();
      if (!alive) continue;
      try {
        static_cast<TvrxWSConnection_Base_Indy*>(connection)->WriterEnded(Id);
      } catch (...) {
        // A thread's end raises nothing; the link's own thread finds what failed.
      }
    }
  }
  TvrxWSWriterThread(const TvrxWSWriterThread&) = delete;
  TvrxWSWriterThread& operator=(const TvrxWSWriterThread&) = delete;

  // aConnection (held by a shared reference, else it cannot be told) may hold a
  // message of this thread that is still open.
  void NoteOpen(TvrxWSConnection_Base_Indy& aConnection) {
    std::weak_ptr<TvrxWSConnection> weak = aConnection.weak_from_this();
    if (weak.expired()) return;
    // An address may come back for a new connection: the entry is simply replaced.
    FOpen[&aConnection] = std::move(weak);
    // Connections gone meanwhile leave the list now and then, not at every note: a
    // thread that sends in parts to many connections pays nothing per message.
    if (FOpen.size() < FPruneAt) return;
    std::erase_if(FOpen, [](const auto& aEntry) { return aEntry.second.expired(); });
    FPruneAt = std::max<size_t>(64, 2 * FOpen.size());
  }

  const uint64_t Id;

private:
  static inline std::atomic<uint64_t> FNext{0};
  std::unordered_map<void*, std::weak_ptr<TvrxWSConnection>> FOpen;
  size_t FPruneAt = 64;
};

namespace {

TvrxWSWriterThread& ThisWriterThread() {
  thread_local TvrxWSWriterThread writer;
  return writer;
}

uint64_t ThisWriter() { return ThisWriterThread().Id; }

TwsEndOfMessageScan ToScan(TtcpEOFScanBuffer aValue) {
  switch (aValue) {
    case eofScanLatestBytes: return TwsEndOfMessageScan::LatestBytes;
    case eofScanAllBytes: return TwsEndOfMessageScan::AllBytes;
    case eofScanNone: break;
  }
  return TwsEndOfMessageScan::None;
}

}  // namespace

std::string GetOpCodeText(TOpcode aOpCode) {
  return aOpCode == opNone ? "none" : FrameOpName(ToFrameOp(aOpCode));
}

void vrxHixie76KeyNumber(const std::string& aKey, uint32_t& aNumber, uint32_t& aSpaces) {
  if (!Hixie76KeyNumber(aKey, aNumber, aSpaces)) throw TvrxWSException("Error decoding sec-webSocket-key.");
}

std::string vrxHixie76Answer(const std::string& aKey1, const std::string& aKey2, const std::string& aKey3) {
  std::string answer;
  if (!Hixie76Answer(aKey1, aKey2, aKey3, answer)) throw TvrxWSException("Error decoding sec-webSocket-key.");
  return answer;
}

TvrxWSConnection_Base_Indy::TvrxWSConnection_Base_Indy()
    : FExtensionsHook(std::make_unique<TvrxWSExtensionsHook>(Extensions())),
      FWire(std::make_unique<TvrxWSWireProtocol>()),
      FTransportWriter(
          [this](std::string_view aBytes, int32_t aTimeOut) { return WriteSomeBytes(aBytes, aTimeOut); }) {
  FWire->SetReadCompression(FExtensionsHook.get());
  FWire->SetWriteCompression(FExtensionsHook.get());
  FSendBuffer.SetPeerCount([this] { return PeerTakenBytes(); });
}

TvrxWSConnection_Base_Indy::~TvrxWSConnection_Base_Indy() {
  if (PartialMessageBudget) PartialMessageBudget->Release(FPartialCharged);
}

TvrxWSServerForwardHTTP& TvrxWSConnection_Base_Indy::Forward_HTTP() {
  std::lock_guard lock(FForwardLock);
  if (!FForward_HTTP) FForward_HTTP = std::make_unique<TvrxWSServerForwardHTTP>();
  return *FForward_HTTP;
}

bool TvrxWSConnection_Base_Indy::IsFrameTransport() const {
  const TwsTransport transport = Transport.load();
  return transport == trpRFC6455 || transport == trpFlash || transport == trpRFC8441;
}

// Only what reading uses: the read step syncs this before it feeds the reader, and
// the reader takes its copy of the limits at each feed. The extensions' inflate limit
// is not set here: the inflate hook sets it from the reader's limit before each message.
void TvrxWSConnection_Base_Indy::SyncWireOptions(bool aMasksRequired) {
  TvrxWSProtocolOptions& options = FWire->Options();
  options.Masked = Masked;
  options.CleanDisconnect = CleanDisconnect;
  // The server reads with masks required, the client without: RFC 6455 5.1 then
  // makes the client refuse masked frames.
  options.Reader.MasksRequired = aMasksRequired;
  options.Reader.MasksForbidden = !aMasksRequired;
  options.Reader.ValidateUTF8 = ValidateUTF8;
  options.Reader.DeliverFragments = FragmentedMessages != frgOnlyBuffer;
  options.Reader.DeliverMessages = FragmentedMessages != frgOnlyFragmented;
  options.Reader.MaxMessageBytes = MaxMessageBytes;
  // A pong cannot overtake bytes that are still waiting: while the peer leaves a
  // backlog, only the latest ping gets its answer.
  options.AnswerLatestPingOnly = FSendBuffer.PendingBytes() >= kPongBacklogBytes;
}

// Sending reads only the masking choice; the rest is used while receiving.
void TvrxWSConnection_Base_Indy::SyncSendOptions() { FWire->Options().Masked = Masked; }

// ---- outgoing bytes ----

void TvrxWSConnection_Base_Indy::RaiseFlushFailure(const TvrxWSSendBuffer::TFlush& aFlush) {
  switch (aFlush.Result) {
    case TvrxWSSendBuffer::TResult::Done:
    case TvrxWSSendBuffer::TResult::Pending: return;
    case TvrxWSSendBuffer::TResult::TimedOut: DropAfterWriteTimeOut(); break;
    case TvrxWSSendBuffer::TResult::Failed: break;
  }
  throw TvrxWSException(WriteErrorText(aFlush.Error));
}

void TvrxWSConnection_Base_Indy::FlushUntil(uint64_t aPosition) {
  if (aPosition == 0) return;
  const auto flush = FSendBuffer.FlushUntil(aPosition, WriteTimeOut, TransportWriter());
  // The flush may have left others' bytes: those appended behind ours by a writer that
  // found us writing (and left them to us), of which we wrote only what the socket took
  // at once. The connection's thread, which that writer woke, found us writing too and
  // went back to its wait for the peer: it is woken again, whatever this flush wrote.
  WakeIfBytesLeft();
  RaiseFlushFailure(flush);
}

bool TvrxWSConnection_Base_Indy::FlushQuietly(int32_t aMaxWaitMs) {
  const auto flush =
      FSendBuffer.FlushUntil(FSendBuffer.AppendedPosition(), WriteTimeOut, TransportWriter(), std::max(aMaxWaitMs, 0));
  // What the wait left goes on with the connection's thread (see FlushUntil).
  WakeIfBytesLeft();
  if (flush.Result == TvrxWSSendBuffer::TResult::TimedOut) DropAfterWriteTimeOut();
  return flush.Result == TvrxWSSendBuffer::TResult::Done;
}

void TvrxWSConnection_Base_Indy::SendPendingWithoutWaiting() {
  if (FSendBuffer.IsStalled(WriteTimeOut)) {
    DropAfterWriteTimeOut();
    throw TvrxWSException(kTextWriteError + std::string(kTextWriteTimedOut) + ".");
  }
  RaiseFlushFailure(FSendBuffer.FlushWithoutWaiting(TransportWriter()));
}

bool TvrxWSConnection_Base_Indy::IsSendBacklogFull() const {
  return MaxSendBufferBytes > 0 && FSendBuffer.PendingBytes() > MaxSendBufferBytes &&
         FSendBuffer.MsSinceProgress() >= kBacklogStallMs;
}

void TvrxWSConnection_Base_Indy::WaitForSendRoom(int32_t aWaitMs) {
  if (FSendBuffer.IsStalled(WriteTimeOut)) {
    DropAfterWriteTimeOut();
    throw TvrxWSException(kTextWriteError + std::string(kTextWriteTimedOut) + ".");
  }
  const uint64_t room = FSendBuffer.RoomPosition(0, MaxSendBufferBytes);
  RaiseFlushFailure(FSendBuffer.FlushUntil(room, WriteTimeOut, TransportWriter(), std::max(aWaitMs, 1)));
}

void TvrxWSConnection_Base_Indy::ReleaseIdleBuffers(int64_t aIdleMs) {
  if (aIdleMs > 0 && vrxMonotonicMs() - FLastReadMs.load(std::memory_order_relaxed) < aIdleMs) return;
  // A reader at work is not idle.
  std::unique_lock reading(FReadLock, std::try_to_lock);
  if (!reading.owns_lock()) return;
  FWire->Reader().ReleaseBuffers();
  ReleaseInputBuffer();
  {
    TMainLock lock(*this);
    FWire->ReleaseOutput();
  }
  FSendBuffer.ReleaseSpare();
}

uint64_t TvrxWSConnection_Base_Indy::AppendWireOutput(bool aReplaceablePong, TvrxWSSendBuffer::TClaim* aClaim) {
  if (!FWire->HasDataToSend()) return 0;
  size_t pongBytes = 0;
  std::string output = FWire->DataToSend(pongBytes);
  const uint64_t end = aClaim ? FSendBuffer.AppendClaiming(output, *aClaim)
                              : FSendBuffer.AppendAndRecycle(output, aReplaceablePong ? pongBytes : 0);
  FWire->RecycleOutput(std::move(output));
  return end;
}

void TvrxWSConnection_Base_Indy::DropAfterWriteTimeOut() {
  if (FDoDisconnect.exchange(true)) return;
  SetMsgError(kTextWriteError + std::string(kTextWriteTimedOut) + ".");
  SetDisconnected(true);
  try {
    DisconnectPeer(false);
  } catch (...) {
    // The write already failed; how the drop went changes nothing for the caller.
  }
}

void TvrxWSConnection_Base_Indy::DiscardPendingOutput() { FSendBuffer.Discard(kTextLinkDropped); }

// ---- writes to many ----

void TvrxWSConnection_Base_Indy::WriteWithoutWaiting(const std::function<void()>& aWrites) {
  const void* const outer = tWithoutWaiting;
  tWithoutWaiting = this;
  struct TRestore {
    const void* Outer;
    ~TRestore() { tWithoutWaiting = Outer; }
  } restore{outer};
  aWrites();
}

bool TvrxWSConnection_Base_Indy::IsWritingWithoutWaiting() const { return tWithoutWaiting == this; }

void TvrxWSConnection_Base_Indy::WriteWaitingForRoom(const std::function<void()>& aWrites, TRoomHold* aHold) {
  FFlowControlled.store(true);
  const void* const outer = tForRoomOnly;
  TRoomHold* const outerHold = tRoomHold;
  tForRoomOnly = this;
  tRoomHold = aHold;
  struct TRestore {
    const void* Outer;
    TRoomHold* OuterHold;
    ~TRestore() {
      tForRoomOnly = Outer;
      tRoomHold = OuterHold;
    }
  } restore{outer, outerHold};
  aWrites();
}

bool TvrxWSConnection_Base_Indy::IsWritingForRoomOnly() const {
  return tForRoomOnly == this && !IsWritingWithoutWaiting();
}

// The limit may be passed while the peer takes bytes: a message larger than the room
// left, or a burst, is no reason to drop a reader. What stays is a peer that takes
// nothing, or one that falls behind by more than twice the limit. A message larger
// than the limit counts as the limit, and once queued, only what comes after it counts
// as behind while it is written: its size says nothing of how the peer keeps up.
bool TvrxWSConnection_Base_Indy::IsSendQueueStuck(uint64_t aBytes) const {
  const uint64_t limit = MaxSendBufferBytes.load(std::memory_order_relaxed);
  const uint64_t pending = FSendBuffer.PendingBytes();
  // Messages queued behind an open message wait as well.
  const uint64_t deferred = FDeferredBytes.load();
  if (limit == 0 || pending + deferred == 0) return false;
  const uint64_t appended = FSendBuffer.AppendedPosition();
  const uint64_t largeEnd = FLargeMessageEnd.load();
  uint64_t behind = pending;
  if (largeEnd > 0 && appended >= largeEnd && appended - largeEnd < pending) behind = appended - largeEnd;
  behind += deferred;
  if (behind + std::min(aBytes, limit) > 2 * limit) return true;
  return IsSendBacklogFull();
}

void TvrxWSConnection_Base_Indy::NoteQueuedWithoutWaiting(uint64_t aBytes, uint64_t aEnd) {
  if (MaxSendBufferBytes == 0 || aBytes <= MaxSendBufferBytes || aEnd == 0) return;
  // Only once the large message before it has left: another one queued behind it is
  // counted as behind in full, so that a peer slower than such messages still goes.
  const uint64_t previous = FLargeMessageEnd.load();
  const uint64_t appended = FSendBuffer.AppendedPosition();
  const uint64_t pending = FSendBuffer.PendingBytes();
  const uint64_t written = appended >= pending ? appended - pending : 0;
  if (previous == 0 || written >= previous) FLargeMessageEnd.store(aEnd);
}

void TvrxWSConnection_Base_Indy::DropBehindFullQueue(const char* aCause) {
  // The link stays until the failure is reported: dropped here, its own thread would
  // raise OnDisconnect, and an error of its own for the gone link, before the cause.
  // Nothing more is queued meanwhile; the writes after this one leave their bytes out.
  if (FDropBehindQueue.exchange(true)) return;
  const std::string text = kTextWriteError + std::string(aCause ? aCause : kTextSendQueueFull) + ".";
  SetMsgError(text);
  throw TvrxWSException(text);
}

void TvrxWSConnection_Base_Indy::FlushWithoutWaiting() {
  if (FSendBuffer.IsStalled(WriteTimeOut)) {
    // A write to many reports it before the link goes, as a full queue: dropped first,
    // the connection would be gone before its writer could say why.
    if (IsWritingWithoutWaiting() || IsWritingForRoomOnly()) return DropBehindFullQueue(kTextWriteTimedOut);
    DropAfterWriteTimeOut();
    throw TvrxWSException(kTextWriteError + std::string(kTextWriteTimedOut) + ".");
  }
  RaiseFlushFailure(FSendBuffer.FlushWithoutWaiting(TransportWriter()));
  WakeIfBytesLeft();
}

void TvrxWSConnection_Base_Indy::WakeIfBytesLeft() {
  if (FSendBuffer.PendingBytes() == 0 || IsReadLoopThread()) return;
  WakeOwnThread();
}

void TvrxWSConnection_Base_Indy::WriteBlock(const std::string& aBlock) {
  if (IsWritingWithoutWaiting()) {
    if (aBlock.empty()) return;
    if (FDropBehindQueue.load() || IsSendQueueStuck(aBlock.size())) return DropBehindFullQueue();
    NoteQueuedWithoutWaiting(aBlock.size(), FSendBuffer.Append(aBlock));
    FlushWithoutWaiting();
    return;
  }
  // As for a frame: the reading thread that finds bytes waiting queues behind them and
  // goes back to reading, which writes them out; so does a writer waiting for room only.
  const bool queueBehind = IsWritingForRoomOnly() || (IsReadLoopThread() && FSendBuffer.PendingBytes() > 0);
  // A writer waits for room as a frame writer does, so that the writers of a peer
  // that reads slowly hold MaxSendBufferBytes, not a block each.
  int64_t roomDeadline = -1;
  for (bool waited = false;; waited = true) {
    uint64_t roomPosition = 0, end = 0;
    bool appended = false;
    {
      TMainLock lock(*this);
      if (IsWritingForRoomOnly() && FDropBehindQueue.load()) return;
      if (waited && Disconnected()) throw TvrxWSException(kTextClosedWhileWaiting);
      appended = FSendBuffer.HasRoom(aBlock.size(), MaxSendBufferBytes);
      if (appended)
        end = FSendBuffer.Append(aBlock);
      else
        roomPosition = FSendBuffer.RoomPosition(aBlock.size(), MaxSendBufferBytes);
    }
    if (appended) {
      if (queueBehind) {
        FlushWithoutWaiting();
      } else {
        // What others appended behind this block goes on with the connection's thread.
        FlushUntil(end);
      }
      return;
    }
    const auto flush = FlushForRoom(roomPosition, IsWritingForRoomOnly(), roomDeadline);
    if (flush.Result == TvrxWSSendBuffer::TResult::TimedOut) RaiseWaitFailure(flush);
  }
}

TvrxWSSendBuffer::TFlush TvrxWSConnection_Base_Indy::FlushForRoom(uint64_t aRoomPosition, bool aRoomOnly,
                                                                  int64_t& aRoomDeadline) {
  const int32_t timeOut = WriteTimeOut;
  if (!aRoomOnly || timeOut <= 0) return FSendBuffer.FlushUntil(aRoomPosition, timeOut, TransportWriter());
  int64_t& deadline = tRoomHold ? tRoomHold->UntilMs : aRoomDeadline;
  const int64_t now = vrxMonotonicMs();
  const int64_t half = std::max(timeOut / 2, 1);
  if (deadline < 0) deadline = now + half;
  // The sender's own clock: what it sent last arrived this long ago. A link that
  // trickles (a stopped back-end's kernel taking a little now and then) starts a new
  // hold with every message it makes room for, while the sender, not read meanwhile,
  // stays silent across them; three quarters of its time-out end the wait all the
  // same. Not half: a sender read at a steady link's pace is silent between the steps
  // its receive window reopens by, which are large (see the balancer's header).
  const int64_t silent = tRoomHold && tRoomHold->Sender ? tRoomHold->Sender->PeerSilentMs() : -1;
  if (silent >= 0) deadline = std::min(deadline, now + int64_t(timeOut) * 3 / 4 - silent);
  const bool spent = now >= deadline;
  auto flush = FSendBuffer.FlushUntil(aRoomPosition, timeOut, TransportWriter(),
                                      spent ? TIdProgressClock::SampleMs(timeOut) : int32_t(deadline - now));
  // The relay's wait is over and the link has made no room: it holds every sender.
  if (flush.Result == TvrxWSSendBuffer::TResult::Pending && (spent || vrxMonotonicMs() >= deadline))
    flush = {TvrxWSSendBuffer::TResult::TimedOut, kTextWriteTimedOut};
  return flush;
}

void TvrxWSConnection_Base_Indy::RaiseWaitFailure(const TvrxWSSendBuffer::TFlush& aFlush) {
  // Reported before the link goes, as a write to many reports a full queue: dropped
  // first, the link would be gone before the relay could say why.
  if (IsWritingForRoomOnly()) return DropBehindFullQueue(kTextWriteTimedOut);
  RaiseFlushFailure(aFlush);
}

// ---- writers ----

// The wire protocol cuts, compresses and applies RFC 6455 5.4; here the writer only
// waits for room in the outgoing buffer, and queues its message behind another
// writer's open message (see the header), never waiting for it.
bool TvrxWSConnection_Base_Indy::SendDataMessage(TwsFrameOp aOp, std::string_view aPayload, bool aStartsMessage,
                                                 bool aEndsMessage, size_t aFragmentBytes,
                                                 TwsSendCompression aCompression) {
  // A write to many: its bytes are copied into the buffer (the caller does not wait
  // for them) and its room is judged by IsSendQueueStuck.
  const bool withoutWaiting = IsWritingWithoutWaiting();
  // The connection's own reading thread (a handler answering a message) that finds
  // bytes waiting queues behind them and goes back to reading: its read loop writes
  // them out as it reads, and the peer's pings keep their answers meanwhile.
  // A writer waiting for room only (the balancer's relay) queues the same way once
  // there is room: its own bytes are left to the connection's thread.
  const bool roomOnly = !withoutWaiting && IsWritingForRoomOnly();
  const bool queueBehind = roomOnly || (!withoutWaiting && IsReadLoopThread() && FSendBuffer.PendingBytes() > 0);
  const uint64_t writer = ThisWriter();
  bool stuck = false;
  bool waited = false;
  bool deferred = false;  // queued behind another writer's message
  bool others = false;    // deferred messages of others were built behind this one's
  uint64_t end = 0;
  int64_t roomDeadline = -1;  // a relay's wait for room (FlushForRoom)
  // An exception met once this writer's frames were queued (out of memory while the
  // queued messages of others were built behind them, or while the thread noted its
  // open message): raised once this writer's own bytes are settled, as any write
  // settles them, so that no claim is put back unwritten and no borrowed payload
  // outlives this call; what others' bytes are left waiting goes with the
  // connection's thread, woken as after any flush.
  std::exception_ptr failure;
  // Mostly nothing else waits to be written: this writer then writes its frame itself,
  // straight from the claim, once the main lock is left.
  TvrxWSSendBuffer::TClaim claim;
  for (;;) {
    uint64_t roomPosition = 0;
    {
      TMainLock lock(*this);
      // A link whose wait for room ended in a reported stall takes nothing more.
      if (roomOnly && FDropBehindQueue.load()) return false;
      if (waited && (Disconnected() || FWire->IsCloseSent())) throw TvrxWSException(kTextClosedWhileWaiting);
      // After our close nothing more is sent; as before, that is no error.
      if (FWire->IsCloseSent()) return false;
      // A link dropped behind its full queue takes nothing more from a write to many,
      // whatever it is: a message this writer left open there (its later parts were
      // left out) is part of that one failure, which the drop's writer reports.
      if (withoutWaiting && FDropBehindQueue.load()) return false;
      const bool openHere = FWire->IsSendMessageOpen();
      const bool ownDeferred = IsDeferredOpenLocked(writer);
      if (aStartsMessage && (ownDeferred || (openHere && FWire->SendMessageWriter() == writer)))
        throw TvrxWSException(kTextOwnMessageOpen);
      // Behind another writer's open message, or behind this writer's own queued
      // first part: queued, in order.
      const bool defer = ownDeferred || (aStartsMessage && (openHere || !FDeferred.empty()));
      if (withoutWaiting && (FDropBehindQueue.load() || IsSendQueueStuck(aPayload.size()))) {
        stuck = true;
      } else if (defer) {
        // A link that is going never sends what would wait here.
        if (Disconnected()) {
          if (withoutWaiting) return false;
          throw TvrxWSException(kTextClosedWhileWaiting);
        }
        const uint64_t limit = MaxSendBufferBytes.load(std::memory_order_relaxed);
        if (!withoutWaiting && limit > 0 &&
            FSendBuffer.PendingBytes() + FDeferredBytes.load() + aPayload.size() > 2 * limit) {
          // Refused whole: nothing of a queued message has gone, so none of it goes.
          if (ownDeferred) DropDeferredLocked(writer);
          throw TvrxWSException(kTextWriteError + std::string(kTextSendQueueFull) + ".");
        }
        FDeferred.push_back(
            {aOp, std::string(aPayload), aStartsMessage, aEndsMessage, aFragmentBytes, aCompression, writer});
        FDeferredBytes.fetch_add(aPayload.size());
        deferred = true;
        break;
      } else if (!withoutWaiting && !FSendBuffer.HasRoom(aPayload.size(), MaxSendBufferBytes)) {
        roomPosition = FSendBuffer.RoomPosition(aPayload.size(), MaxSendBufferBytes);
      } else {
        SyncSendOptions();
        size_t leftOut = 0;
        const auto result = FWire->SendData(aOp, aPayload, aStartsMessage, aEndsMessage, aFragmentBytes, aCompression,
                                            withoutWaiting || queueBehind ? nullptr : &leftOut, writer);
        if (result == TwsSendResult::CompressionFailed)
          throw TvrxWSException("Error Inflating Frame: " + FWire->CompressionError());
        if (result == TwsSendResult::Closed) return false;
        if (result != TwsSendResult::Sent) {
          // The link is going: its end left this writer's message out (its first part
          // was not sent, or was dropped from the queue), which is no fault of the
          // writer. A write to many leaves this part out as it did the first.
          if (Disconnected() || FDoDisconnect.load()) {
            if (withoutWaiting) return false;
            throw TvrxWSException(kTextEndedInParts);
          }
          // A part that continues no message of this thread: refused, nothing written.
          throw TvrxWSException(kTextNoMessageOpen);
        }
        // Appended under the same hold as the compression: wire order is compression order.
        end = AppendWireOutput(false, leftOut == 0 && !withoutWaiting && !queueBehind ? &claim : nullptr);
        // The end of a large payload goes from the caller's memory, which stays
        // valid: this call returns only once its bytes are settled (FlushUntil below).
        if (leftOut > 0) end = FSendBuffer.AppendBorrowed(aPayload.substr(aPayload.size() - leftOut));
        // A relayed message larger than the limit is kept apart the same way, so that a
        // heart-beat's ping behind it does not take the link for one that falls behind.
        if (withoutWaiting || roomOnly) NoteQueuedWithoutWaiting(aPayload.size(), end);
        // The message that ended lets the queued ones go, behind this writer's bytes.
        if (aEndsMessage && !FDeferred.empty()) {
          try {
            others = SendDeferredLocked();
          } catch (...) {
            failure = std::current_exception();
            // Parts built before the failure may wait behind ours.
            others = FSendBuffer.AppendedPosition() > end;
          }
        }
        break;
      }
    }
    if (stuck) {
      DropBehindFullQueue();
      return false;
    }
    waited = true;
    const auto flush = FlushForRoom(roomPosition, roomOnly, roomDeadline);
    // Others' bytes that failed are their writers' business; a time-out drops the link.
    if (flush.Result == TvrxWSSendBuffer::TResult::TimedOut) RaiseWaitFailure(flush);
  }
  // A message left open: the thread's end will end it, should the thread not.
  if (aStartsMessage && !aEndsMessage && !failure) {
    try {
      ThisWriterThread().NoteOpen(*this);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // A queued message goes when the open one ends; its writer does not wait for that.
  if (deferred) {
    if (failure) std::rethrow_exception(failure);
    return true;
  }
  if (withoutWaiting || queueBehind)
    FlushWithoutWaiting();
  else if (end > 0) {
    RaiseFlushFailure(FSendBuffer.FlushClaimed(claim, end, WriteTimeOut, TransportWriter()));
    // What others appended behind these bytes goes on with the connection's thread.
    if (!others) WakeIfBytesLeft();
  }
  if (others && !withoutWaiting && !queueBehind) {
    // The others' bytes behind ours: what the socket takes at once goes now, the rest
    // with the connection's own thread. Their failure is the link's, found by the
    // next writer or the reader; this write succeeded.
    try {
      FlushWithoutWaiting();
    } catch (const std::exception&) {
    }
  }
  if (failure) {
    WakeIfBytesLeft();
    std::rethrow_exception(failure);
  }
  return true;
}

bool TvrxWSConnection_Base_Indy::IsDeferredOpenLocked(uint64_t aWriter) const {
  for (auto it = FDeferred.rbegin(); it != FDeferred.rend(); ++it)
    if (it->Writer == aWriter) return !it->Ends;
  return false;
}

bool TvrxWSConnection_Base_Indy::SendDeferredLocked() {
  bool appended = false;
  SyncSendOptions();
  while (!FDeferred.empty() && !FWire->IsCloseSent()) {
    // Inside an open message only its writer's next part may go; else the first in line.
    auto next = FDeferred.begin();
    if (FWire->IsSendMessageOpen()) {
      const uint64_t open = FWire->SendMessageWriter();
      next = std::find_if(FDeferred.begin(), FDeferred.end(), [&](const TDeferredPart& p) { return p.Writer == open; });
      if (next == FDeferred.end()) break;
    }
    TDeferredPart part = std::move(*next);
    FDeferred.erase(next);
    FDeferredBytes.fetch_sub(part.Payload.size());
    const auto result = FWire->SendData(part.Op, part.Payload, part.Starts, part.Ends, part.FragmentBytes,
                                        part.Compression, nullptr, part.Writer);
    if (result == TwsSendResult::Sent) {
      if (AppendWireOutput(false) != 0) appended = true;
      if (IsWritingWithoutWaiting()) NoteQueuedWithoutWaiting(part.Payload.size(), FSendBuffer.AppendedPosition());
    } else if (!part.Ends) {
      // Not sendable (compression failed): the rest of its message cannot follow.
      DropDeferredLocked(part.Writer);
    }
  }
  if (FWire->IsCloseSent()) ClearDeferredLocked();
  return appended;
}

void TvrxWSConnection_Base_Indy::DropDeferredLocked(uint64_t aWriter) {
  // Only the writer's last message can be open in the queue: its parts from the last
  // first part on.
  auto first = FDeferred.end();
  for (auto it = FDeferred.begin(); it != FDeferred.end(); ++it)
    if (it->Writer == aWriter && it->Starts) first = it;
  if (first == FDeferred.end()) return;
  for (auto it = first; it != FDeferred.end();) {
    if (it->Writer == aWriter) {
      FDeferredBytes.fetch_sub(it->Payload.size());
      it = FDeferred.erase(it);
    } else {
      ++it;
    }
  }
}

void TvrxWSConnection_Base_Indy::WriterEnded(uint64_t aWriter) {
  bool onWire = false, appended = false;
  {
    TMainLock lock(*this);
    if (FWire->IsCloseSent()) return;
    onWire = FWire->IsSendMessageOpen() && FWire->SendMessageWriter() == aWriter;
    if (!onWire && IsDeferredOpenLocked(aWriter)) {
      DropDeferredLocked(aWriter);
      if (!FWire->IsSendMessageOpen()) appended = SendDeferredLocked();
    }
  }
  if (onWire) {
    // 1011: the server met a condition that kept it from finishing the message.
    if (CloseAfterPending(kwsCloseWriterGoneCode)) WakeOwnThread();
    return;
  }
  if (!appended) return;
  try {
    FlushWithoutWaiting();
  } catch (const std::exception&) {
    // The link's failure, found by its own thread; nobody waits here for it.
  }
}

void TvrxWSConnection_Base_Indy::ClearDeferredLocked() {
  FDeferred.clear();
  FDeferredBytes.store(0);
}

uint64_t TvrxWSConnection_Base_Indy::QueueCloseFrame(int32_t aCode) {
  TMainLock lock(*this);
  SyncSendOptions();
  FWire->SendClose(aCode);
  // Nothing goes after our close: what waited behind an open message is dropped.
  ClearDeferredLocked();
  const uint64_t end = AppendWireOutput(false);
  if (end != 0) StampCloseSent();
  return end;
}

bool TvrxWSConnection_Base_Indy::CloseAfterPending(int32_t aCloseCode) {
  if (!IsFrameTransport() || !Enabled() || FDoDisconnect.load()) return false;
  SetDisconnected(true);
  if (QueueCloseFrame(aCloseCode) == 0) return false;
  LogCloseWritten(aCloseCode);
  try {
    FlushWithoutWaiting();
  } catch (const std::exception&) {
    // The link is gone or stuck: its owner drops it next.
  }
  return true;
}

bool TvrxWSConnection_Base_Indy::WaitForSendQueue(int32_t aMaxWaitMs) {
  return FSendBuffer.PendingBytes() == 0 || FlushQuietly(aMaxWaitMs);
}

void TvrxWSConnection_Base_Indy::StampCloseSent() {
  int64_t none = 0;
  FCloseSentMs.compare_exchange_strong(none, vrxMonotonicMs());
}

bool TvrxWSConnection_Base_Indy::IsCloseWaitOver() {
  // A close the wire protocol sent on its own is timed from the first look.
  StampCloseSent();
  return vrxMonotonicMs() - FCloseSentMs.load() > std::max(CloseWaitTimeOut, 0);
}

void TvrxWSConnection_Base_Indy::DropAfterCloseWait() {
  if (FDoDisconnect.exchange(true)) return;
  try {
    DisconnectPeer(false);
  } catch (...) {
    // The peer had its time; how the drop went changes nothing.
  }
}

bool TvrxWSConnection_Base_Indy::WriteCloseFrame(int32_t aCode) {
  const uint64_t end = QueueCloseFrame(aCode);
  if (end == 0) return false;
  FlushUntil(end);
  return true;
}

void TvrxWSConnection_Base_Indy::LogCloseWritten(int32_t aCode) {
  DoLogWriteStream(opClose, EncodeClosePayload(aCode), false);
}

// A control frame, or one data frame of a message. Control frames never wait: RFC
// 6455 5.4 lets them go between the fragments of a message.
void TvrxWSConnection_Base_Indy::WriteFrame(const std::string& aPayload, TOpcode aOpCode, bool aNotFinal) {
  switch (aOpCode) {
    case opPing:
    case opPong: {
      const bool withoutWaiting = IsWritingWithoutWaiting();
      bool stuck = false;
      uint64_t end = 0;
      {
        TMainLock lock(*this);
        // A flow-controlled link's backlog is its relay's pace, not a peer falling
        // behind: a control frame there waits its turn (FlushWithoutWaiting still drops
        // a link that takes nothing for WriteTimeOut).
        stuck = withoutWaiting &&
                (FDropBehindQueue.load() || (!FFlowControlled.load() && IsSendQueueStuck(aPayload.size())));
        if (!stuck) {
          SyncSendOptions();
          const auto result = aOpCode == opPing ? FWire->SendPing(aPayload) : FWire->SendPong(aPayload);
          if (result == TwsSendResult::Refused) throw TvrxWSException(kTextControlTooLong);
          end = AppendWireOutput(false);
        }
      }
      if (stuck) return DropBehindFullQueue();
      if (withoutWaiting)
        FlushWithoutWaiting();
      else
        FlushUntil(end);
      return;
    }
    case opClose: {
      int code = -1;
      if (aPayload.size() >= 2) code = uint8_t(aPayload[0]) * 256 + uint8_t(aPayload[1]);
      WriteCloseFrame(code);
      return;
    }
    case opNone: return;
    default:
      SendDataMessage(aOpCode == opContinuation ? TwsFrameOp::Text : ToFrameOp(aOpCode), aPayload,
                      aOpCode != opContinuation, !aNotFinal, 0, TwsSendCompression::OneFrame);
  }
}

void TvrxWSConnection_Base_Indy::DoWriteFrameText(const std::string& aText, TOpcode aOpCode, bool aNotFinal) {
  WriteFrame(aText, aOpCode, aNotFinal);
}

void TvrxWSConnection_Base_Indy::DoWriteFrameStream(const std::string& aStream, TOpcode aOpCode, bool aNotFinal) {
  WriteFrame(aStream, aOpCode, aNotFinal);
}

void TvrxWSConnection_Base_Indy::DoWriteFragmentedText(const std::string& aText, TOpcode aOpCode, int32_t aSize,
                                                       bool aContinue) {
  DoWriteFragmentedStream(aText, aOpCode, aSize, aContinue);
}

// All frames of the part go to the wire protocol in one call and join the outgoing
// buffer at once, so no frame of another message comes between them (RFC 6455 5.4).
void TvrxWSConnection_Base_Indy::DoWriteFragmentedStream(const std::string& aStream, TOpcode aOpCode,
                                                         int32_t aSize, bool aContinue) {
  const size_t fragmentBytes = size_t(std::max<int32_t>(aSize, 0));
  if (!SendDataMessage(ToFrameOp(aOpCode), aStream, !aContinue, true, fragmentBytes, TwsSendCompression::OneFrame))
    return;
  for (const auto& part : PlanDataFrames(ToFrameOp(aOpCode), !aContinue, true, aStream.size(), fragmentBytes))
    DoLogWriteStream(part.Op == TwsFrameOp::Continuation ? opContinuation : aOpCode,
                     aStream.substr(part.Offset, part.Length), part.NotFinal);
}

void TvrxWSConnection_Base_Indy::DoWriteText(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) {
  if (!Enabled()) return;
  switch (Transport.load()) {
    case trpSSE: WriteSSE(aText); return;
    case trpTCP: DoWriteTCPText(aText); return;
    default: break;
  }
  if (Specification == spHixie76) {
    DoWriteHixie76(aText, opText);
    return;
  }
  if (Specification != spRFC6455) return;
  const bool oneFrame = aSize <= 0 || size_t(aSize) >= aText.size();
  switch (aStreaming) {
    case stmNone:
      if (oneFrame)
        DoWriteFrameText(aText, opText, false);
      else
        DoWriteFragmentedText(aText, opText, aSize, false);
      break;
    case stmFirst: DoWriteFrameText(aText, opText, true); break;
    case stmContinue: DoWriteFrameText(aText, opContinuation, true); break;
    case stmLast: DoWriteFrameText(aText, opContinuation, false); break;
    case stmContinueAndLast:
      if (oneFrame)
        DoWriteFrameText(aText, opContinuation, false);
      else
        DoWriteFragmentedText(aText, opText, aSize, true);
      break;
  }
}

void TvrxWSConnection_Base_Indy::DoWriteBinary(const std::string& aStream, int32_t aSize, TwsStreaming aStreaming) {
  if (!Enabled()) return;
  if (Transport.load() == trpTCP) {
    DoWriteTCPStream(aStream);
    return;
  }
  if (Specification != spRFC6455) return;
  const bool fragmented = aSize > 0 && size_t(aSize) < aStream.size();
  // A whole binary message with a fragment size while deflate is active (the
  // connection's WriteData): compressed once, then cut, RSV1 on its first frame only.
  if (aStreaming == stmNone && aSize > 0 && Extensions().Compression() && !aStream.empty()) {
    if (SendDataMessage(TwsFrameOp::Binary, aStream, true, true, size_t(aSize), TwsSendCompression::WholeMessage))
      DoLogWriteStream(opBinary, aStream, false);
    return;
  }
  switch (aStreaming) {
    case stmNone:
      if (fragmented)
        DoWriteFragmentedStream(aStream, opBinary, aSize, false);
      else
        DoWriteFrameStream(aStream, opBinary, false);
      break;
    case stmFirst: DoWriteFrameStream(aStream, opBinary, true); break;
    case stmContinue: DoWriteFrameStream(aStream, opContinuation, true); break;
    case stmLast: DoWriteFrameStream(aStream, opContinuation, false); break;
    case stmContinueAndLast:
      if (fragmented)
        DoWriteFragmentedStream(aStream, opBinary, aSize, true);
      else
        DoWriteFrameStream(aStream, opContinuation, false);
      break;
  }
}

void TvrxWSConnection_Base_Indy::DoWriteBinaryBytes(std::string_view aBytes, int32_t aSize,
                                                    TwsStreaming aStreaming) {
  const bool whole = aStreaming == stmNone && (aSize <= 0 || size_t(aSize) >= aBytes.size());
  if (!whole || !Enabled() || Transport.load() == trpTCP || Specification != spRFC6455) {
    DoWriteBinary(std::string(aBytes), aSize, aStreaming);
    return;
  }
  if (SendDataMessage(TwsFrameOp::Binary, aBytes, true, true, 0, TwsSendCompression::OneFrame))
    DoLogWriteStream(opBinary, aBytes, false);
}

// Hixie-76 frames, raw TCP blocks and Server-Sent Events need no main lock: each
// block joins the outgoing buffer whole.
void TvrxWSConnection_Base_Indy::DoWriteHixie76(const std::string& aText, TOpcode aOpCode) {
  if (aOpCode == opText)
    WriteBlock(EncodeHixie76Text(aText));
  else if (aOpCode == opClose)
    WriteBlock(EncodeHixie76Close());
}

void TvrxWSConnection_Base_Indy::DoWriteTCPText(const std::string& aText) { WriteBlock(aText); }

void TvrxWSConnection_Base_Indy::DoWriteTCPStream(const std::string& aStream) { WriteBlock(aStream); }

void TvrxWSConnection_Base_Indy::WriteSSE(const std::string& aText) { WriteSSEBlock(BuildSSEEvent(aText)); }

void TvrxWSConnection_Base_Indy::WriteSSERetry(int64_t aRetryMs) { WriteSSEBlock(BuildSSERetry(aRetryMs)); }

void TvrxWSConnection_Base_Indy::WriteSSEBlock(const std::string& aEvent) {
  // The answer and the mark that it went out are one step: a writer that finds the
  // mark set writes after the answer, one that does not waits for the writer of the
  // answer (only the first block of a stream can meet this wait).
  if (!FSSEHeaderSent.load()) {
    std::lock_guard lock(FSSEHeadLock);
    if (!FSSEHeaderSent.load()) {
      WriteBlock(BuildSSEHeader() + aEvent);
      FSSEHeaderSent = true;
      return;
    }
  }
  WriteBlock(aEvent);
}

void TvrxWSConnection_Base_Indy::OpenSSE(int64_t aRetryMs, std::string_view aPostToken) {
  const std::string guid = Guid();
  // The stream's id is what its posts name it by, and the post token is what speaks
  // for them: both are credentials of the stream, which the log hides (shared with
  // every connection of the server) wherever they stand. Each credential of the
  // opening block is registered here, before it goes out.
  AddLogSecret(guid);
  if (!aPostToken.empty()) AddLogSecret(aPostToken);
  WriteSSEBlock(BuildSSERetry(aRetryMs) + BuildSSEEvent(guid) + BuildSSEEvent(guid) +
                (aPostToken.empty() ? std::string() : BuildSSEPostToken(aPostToken)));
  SetEnabled(true);
}

void TvrxWSConnection_Base_Indy::SendResponseHTTP(const std::string& aText, const std::string& aContentType,
                                                  const TvrxStringList* aHeaders) {
  TvrxBytesStream stream = ToStream(aText);
  SendResponseHTTP(stream, aContentType, aHeaders);
}

// ---- pings ----

void TvrxWSConnection_Base_Indy::DoPing(const std::string& aText) {
  TvrxWSConnection::DoPing(aText);
  if (IsFrameTransport()) {
    if (aText.size() > kwsMaxControlPayload)
      throw TvrxWSException("Error writing message Ping payload longer than 125 bytes.");
    FQueuePingList.AddPing(aText, vrxNow());
    DoWriteFrameText(aText, opPing, false);
  } else if (Transport.load() == trpSSE) {
    WriteSSEBlock(BuildSSEPing(aText));
  } else if (Transport.load() == trpTCP) {
    DoWriteTCPText(aText);
  }
}

void TvrxWSConnection_Base_Indy::PingWithoutWaiting(const std::string& aText) {
  // Queued pings and the transports without ping frames keep their own way out.
  if (QueueOptions().Ping.Level != qmNone || !IsFrameTransport()) return Ping(aText);
  if (aText.size() > kwsMaxControlPayload)
    throw TvrxWSException("Error writing message Ping payload longer than 125 bytes.");
  TvrxWSConnection::DoPing(aText);
  FQueuePingList.AddPing(aText, vrxNow());
  {
    TMainLock lock(*this);
    SyncSendOptions();
    if (FWire->SendPing(aText) == TwsSendResult::Refused) throw TvrxWSException(kTextControlTooLong);
    AppendWireOutput(false);
  }
  SendPendingWithoutWaiting();
  WakeIfBytesLeft();
}

void TvrxWSConnection_Base_Indy::ReceivePong(const std::string& aPayload) {
  SetLastPong(vrxMonotonicMs());
  // A pong that answers no pending ping is a heart-beat the peer may send on its
  // own (RFC 6455 5.5.3): ignored.
  if (FQueuePingList.MatchPong(aPayload)) SetPong(aPayload);
}

// ---- reading ----

void TvrxWSConnection_Base_Indy::ReadFrame(bool aMasksRequired) {
  FMasksRequired = aMasksRequired;
  switch (Transport.load()) {
    case trpTCP: ReadFrameTCP(); return;
    case trpRFC8441: ReadFrameRFC8441(); return;
    // An event stream only sends: its messages come as posts of their own. What a
    // client writes on the stream is dropped, never read as WebSocket frames.
    case trpSSE: ClearInputBuffer(); return;
    default: break;
  }
  switch (Specification) {
    case spHixie76: ReadFrameHixie76(); return;
    case spRFC6455: ReadFrameRFC6455(aMasksRequired); return;
    case spRFC8441: ReadFrameRFC8441(); return;
  }
}

void TvrxWSConnection_Base_Indy::ReadFrameRFC6455(bool aMasksRequired) {
  std::vector<TvrxWSEvent> events;
  struct TGiveBack {
    TvrxWSConnection_Base_Indy& Self;
    std::vector<TvrxWSEvent>& Events;
    ~TGiveBack() { Self.GiveBackMessages(Events); }
  } giveBack{*this, events};
  ReadStepRFC6455(aMasksRequired, 0, events);
}

TvrxWSConnection_Base_Indy::TReadStep TvrxWSConnection_Base_Indy::ReadStepRFC6455(
    bool aMasksRequired, int32_t aWaitMs, std::vector<TvrxWSEvent>& aEvents) {
  if (const TReadStep fed = FeedReader(aMasksRequired, aWaitMs, aEvents); fed != TReadStep::Read) return fed;
  // One clock read for all the messages of this read.
  if (!aEvents.empty()) StampReceived();
  // This thread writes only what the socket takes at once: it never waits behind a
  // write, so a peer that stops reading cannot stop it answering pings.
  std::exception_ptr writeError;
  try {
    SendPendingWithoutWaiting();
  } catch (...) {
    writeError = std::current_exception();
  }
  // The messages' containers stay in the events (an event that raises leaves them
  // there too) until the caller hands them back.
  if (!aEvents.empty()) {
    const TvrxWSConnectionPtr self = Self();
    const bool log = MayLogReadFrames();
    for (auto& event : aEvents) {
      // The usual event, a text with no decoded log to write, goes without the
      // general dispatch (which raises it the same way).
      if (!log && event.Kind == TwsEventKind::Message && event.Op == TwsFrameOp::Text) {
        if (!Disconnected()) RaiseText(event, self);
      } else {
        DispatchEvent(event, self, log);
      }
    }
  }
  if (writeError) std::rethrow_exception(writeError);
  return TReadStep::Read;
}

// Not inlined: its block must be off the stack while the step raises events.
[[gnu::noinline]] TvrxWSConnection_Base_Indy::TReadStep TvrxWSConnection_Base_Indy::FeedReader(
    bool aMasksRequired, int32_t aWaitMs, std::vector<TvrxWSEvent>& aEvents) {
  // Two threads that both read (the read loop, a Disconnect waiting for the peer's
  // close) feed the reader in order.
  std::lock_guard reading(FReadLock);
  GiveBackLocked(aEvents);
  size_t direct = 0;
  // A connection that receives small messages reads them here and the reader takes
  // them from this block, so they are neither copied into the input buffer nor
  // taken out of it under its lock. Small: the thread waits here, and the stack
  // pages it touches stay.
  char block[kSmallReadBytes];
  size_t small = 0;
  if (GetInputBufferSize() == 0) {
    // Nothing buffered: a payload that is due goes straight into the message buffer.
    // The reader's state and buffers belong to the holder of FReadLock (only it feeds
    // the reader), so finding the room takes no main lock; nor does the read, which
    // may wait.
    size_t roomBytes = 0;
    uint8_t* room = FWire->Reader().PayloadRoom(roomBytes);
    if (room && (roomBytes >= kDirectPayloadBytes || aWaitMs <= 0)) {
      direct = ReadInputInto(reinterpret_cast<char*>(room), roomBytes, aWaitMs);
      if (direct == 0) return TReadStep::NoBytes;
    } else {
      if (aWaitMs <= 0) return TReadStep::Idle;
      // The next bytes, in the block or (more flowing) in the input buffer.
      const int64_t n = ReadSmallInput(block, sizeof block, aWaitMs);
      if (n == 0) return TReadStep::NoBytes;
      if (n > 0) small = size_t(n);
    }
  }
  // One hold for the received bytes, the events and the answers they left.
  TMainLock lock(*this);
  SyncWireOptions(aMasksRequired);
  if (direct > 0) {
    FWire->ReceivePayload(direct);
  } else if (small > 0) {
    // Input after a close or a violation is ignored: every byte counts as used.
    FWire->ReceiveData(reinterpret_cast<uint8_t*>(block), small);
  } else {
    // A step takes about kReadStepBytes of the buffered input; the rest stays for the
    // next step, which the read loop makes without waiting.
    ConsumeInput([&](char* aData, size_t aLength) {
      const size_t used = FWire->ReceiveData(reinterpret_cast<uint8_t*>(aData), aLength, kReadStepBytes);
      // Input after a close or a violation is ignored: every byte counts as used.
      return FWire->IsInputStopped() ? aLength : used;
    });
  }
  FWire->EventsReceived(aEvents);
  SizeInputReads(aEvents);
  // Pongs, the close answer and a violation's close join the outgoing buffer; behind
  // a backlog, the pong at the end may give way to the next one.
  AppendWireOutput(FSendBuffer.PendingBytes() >= kPongBacklogBytes);
  return TReadStep::Read;
}

// A stream of small messages takes a quarter of the reads with a buffer room of 64 KiB
// instead of 16 KiB. But a large payload whose start lands in such a read has most of
// its bytes there, copied out again, where with the smaller room its rest is read
// straight into the message. So the reads are wide only while the messages are small:
// a read that held several whole messages and no large frame makes them wide, and the
// header of a large frame (which a wide read may already have taken in part) makes
// them narrow at once, before its rest is read. Anything else leaves them as they are.
void TvrxWSConnection_Base_Indy::SizeInputReads(const std::vector<TvrxWSEvent>& aEvents) {
  bool wide = FWideInputReads;
  if (FWire->Reader().TakeLargestFrameBytes() >= kDirectPayloadBytes) {
    wide = false;
  } else if (!wide) {
    size_t messages = 0;
    for (const auto& event : aEvents) messages += event.Kind == TwsEventKind::Message;
    wide = messages >= kSmallStreamMessages;
  }
  if (wide == FWideInputReads) return;
  FWideInputReads = wide;
  SetWideInputReads(wide);
}

void TvrxWSConnection_Base_Indy::GiveBackMessages(std::vector<TvrxWSEvent>& aEvents) {
  if (aEvents.empty()) return;
  std::lock_guard reading(FReadLock);
  GiveBackLocked(aEvents);
}

void TvrxWSConnection_Base_Indy::GiveBackLocked(std::vector<TvrxWSEvent>& aEvents) {
  FWire->GiveBack(aEvents);
}

inline void TvrxWSConnection_Base_Indy::RaiseText(TvrxWSEvent& aEvent, const TvrxWSConnectionPtr& aSelf) {
  // The reader's container becomes the connection's MsgReceived (no copy), and the
  // one MsgReceived held, the previous text's, goes back to the reader with the
  // event: MsgReceived keeps the last text after the event, as a copy would.
  MsgReceived.swap(aEvent.Data);
  DoEventText(aSelf, MsgReceived);
}

void TvrxWSConnection_Base_Indy::DispatchEvent(TvrxWSEvent& aEvent, const TvrxWSConnectionPtr& aSelf, bool aLog) {
  const TOpcode op = ToOpcode(aEvent.Op);
  // After our close only the peer's close matters; data still arriving is dropped.
  const bool deliver = !Disconnected();
  switch (aEvent.Kind) {
    case TwsEventKind::Message:
      if (aLog) DoLogReadFrame(op, aEvent.Payload());
      if (deliver && op == opText) RaiseText(aEvent, aSelf);
      if (deliver && op != opText) {
        // The reader's buffer becomes the connection's MsgBinaryReceived stream (no
        // copy), which is what the components hand to their binary event; after it,
        // the memory goes back to the reader.
        TvrxBytesStream& stream = MsgBinaryReceived();
        stream = TvrxBytesStream(std::move(aEvent.Bytes));
        struct TTakeBack {
          TvrxBytesStream& Stream;
          TBytes& Bytes;
          ~TTakeBack() { Bytes = Stream.TakeBytes(); }
        } takeBack{stream, aEvent.Bytes};
        DoEventRaw(aSelf, stream);
      }
      return;
    case TwsEventKind::Fragment:
      // With no whole message to come, the decoded log takes the message from its
      // fragments.
      if (aLog && FragmentedMessages == frgOnlyFragmented) DoLogReadFragment(op, aEvent.Data, !aEvent.More);
      if (deliver) DoEventFrame(aSelf, ToStream(aEvent.Data), op, aEvent.More);
      return;
    case TwsEventKind::Ping:
      DoLogReadFrame(opPing, aEvent.Data);
      if (aEvent.Answered) DoLogWriteStream(opPong, aEvent.Data, false);
      return;
    case TwsEventKind::Pong:
      DoLogReadFrame(opPong, aEvent.Data);
      ReceivePong(aEvent.Data);
      return;
    case TwsEventKind::Close:
      SetCloseCode(aEvent.Code);
      SetCloseReason(aEvent.Data);
      DoLogReadFrame(opClose, aEvent.Data);
      if (aEvent.Answered) LogCloseWritten(kwsCloseAnswerCode);
      DoDisconnect(std::string(), 1000);
      return;
    case TwsEventKind::Violation:
      SetCloseCode(aEvent.Code);
      SetMsgError(aEvent.Data);
      if (aEvent.Answered) LogCloseWritten(aEvent.Code);
      DoDisconnect(aEvent.Data, aEvent.Code);
      return;
  }
}

void TvrxWSConnection_Base_Indy::ReadFrameHixie76() {
  std::string chunk;
  ReadBytes(chunk, -1);
  if (chunk.empty()) return;
  StampReceived();
  if (!FHixie76) FHixie76 = std::make_unique<TvrxHixie76Reader>(MaxMessageBytes);
  const auto result = FHixie76->ReceiveData(chunk);
  for (const auto& text : result.Messages) {
    DoLogReadFrame(opText, text);
    if (!Disconnected()) DoEventText(text);
  }
  if (result.CloseReceived) DoWriteHixie76(std::string(), opClose);
  // No close frame carries a code here; the violation's code is kept for the
  // disconnect event all the same.
  const auto drop = [this](TwsViolation aViolation) {
    SetCloseCode(ViolationCloseCode(aViolation));
    DoDisconnect(ViolationText(aViolation), ViolationCloseCode(aViolation));
  };
  if (result.TooBig) drop(TwsViolation::MessageTooBig);
  if (result.InvalidUTF8) drop(TwsViolation::InvalidUTF8);
}

void TvrxWSConnection_Base_Indy::ReadFrameTCP() {
  std::string chunk;
  ReadBytes(chunk, -1);
  if (chunk.empty()) return;
  StampReceived();
  const TBytes& marker = TCPEndOfFrame();
  TvrxTCPMessageScanner& scanner =
      vrxTCPScannerForRead(FScanner, ToScan(TCPEndOfFrameScanBuffer),
                           std::string_view(reinterpret_cast<const char*>(marker.data()), marker.size()), MaxMessageBytes);
  bool overflow = false;
  const std::vector<std::string> messages = scanner.ReceiveData(chunk, overflow);
  // The partial message is charged as it stands now, before the messages run: their
  // handlers may take long, and the bytes are held meanwhile.
  if (PartialMessageBudget && !overflow) {
    const int64_t pending = int64_t(scanner.PendingBytes());
    if (pending < FPartialCharged) {
      PartialMessageBudget->Release(FPartialCharged - pending);
      FPartialCharged = pending;
    } else if (pending > FPartialCharged) {
      if (!PartialMessageBudget->TryCharge(pending - FPartialCharged)) {
        DoDisconnect("The partial messages of the connections would hold more than their shared " +
                         std::to_string(PartialMessageBudget->MaxBytes / (1024 * 1024)) + " MiB",
                     1009);
        return;
      }
      FPartialCharged = pending;
    }
  }
  for (const auto& message : messages) {
    DoLogReadFrame(opBinary, message);
    if (!Disconnected()) DoEventRaw(ToStream(message));
  }
  if (overflow) DoDisconnect(ViolationText(TwsViolation::MessageTooBig), 1009);
}

void TvrxWSConnection_Base_Indy::ReadFrameRFC8441() {
  std::string chunk;
  ReadBytes(chunk, -1);
}

// ---- closing ----

void TvrxWSConnection_Base_Indy::Disconnect() { Disconnect(1000); }

void TvrxWSConnection_Base_Indy::Disconnect(int32_t aCloseCode) {
  SetDisconnected(true);
  DoDisconnect(std::string(), aCloseCode);
}

void TvrxWSConnection_Base_Indy::Close() { Close(1000); }

void TvrxWSConnection_Base_Indy::Close(int32_t aCloseCode) {
  SetDisconnected(true);
  if (IsFrameTransport())
    DoCloseCode(aCloseCode);
  else
    DoDisconnect(std::string(), aCloseCode);
}

void TvrxWSConnection_Base_Indy::DoCloseCode(int32_t aCloseCode) {
  // A close frame before the opening handshake completed would reach a peer that
  // still speaks HTTP, and no close handshake can follow: the link is dropped, as a
  // close without a code drops it. Only marking it closed would leave a link that is
  // still being opened and that no later error or time-out ends.
  if (IsFrameTransport() && !Enabled()) {
    DoDisconnect(std::string(), aCloseCode);
    return;
  }
  SetDisconnected(true);
  if (IsFrameTransport()) {
    try {
      if (WriteCloseFrame(aCloseCode)) LogCloseWritten(aCloseCode);
    } catch (const TvrxWSException&) {
      // The link was already going (dropped, its socket closed): the end the close
      // asks for is under way, and its caller is told nothing.
      if (FDoDisconnect.load() || !GetConnected()) return;
      throw;
    }
  } else
    ClearInputBuffer();
}

bool TvrxWSConnection_Base_Indy::AwaitingPeerClose() {
  if (FDoDisconnect.load() || !IsFrameTransport() || !Enabled()) return false;
  TMainLock lock(*this);
  return FWire->IsCloseSent() && !FWire->IsInputStopped();
}

void TvrxWSConnection_Base_Indy::DoDisconnect(const std::string& aText, int32_t aCode) {
  if (FDoDisconnect.load()) return;
  if (!Disconnected() && !IsTCPConnectionAssigned()) return;
  if (FDoDisconnect.exchange(true)) return;
  SetDisconnected(true);
  const bool clean = CleanDisconnect && IsFrameTransport() && Enabled();
  const bool closeQueued = clean && QueueCloseFrame(aCode) != 0;
  // What waits (our close, the answer to the peer's close, a pong) gets
  // CloseWaitTimeOut to leave; the link is dropped next anyway.
  if (FlushQuietly(CloseWaitTimeOut) && closeQueued) LogCloseWritten(aCode);
  if (clean && aText.empty()) WaitForPeerClose();
  DisconnectPeer(false);
  if (!aText.empty() && RaiseDisconnectExceptions) throw TvrxWSException(aText);
}

// RFC 6455 7.1.1: after sending a close the endpoint waits for the peer's close
// before the link goes. Received bytes still pass through the reader so that it
// finds the close frame behind any data frames.
void TvrxWSConnection_Base_Indy::WaitForPeerClose() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseWaitTimeOut);
  for (;;) {
    {
      TMainLock lock(*this);
      if (!FWire->IsCloseSent() || FWire->IsInputStopped()) return;
    }
    // A peer that keeps sending other frames does not extend the wait.
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (GetInputBufferSize() > 0) {
      try {
        ReadFrameRFC6455(FMasksRequired);
      } catch (const std::exception&) {
        return;
      }
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (!WaitForData(int32_t(std::min<int64_t>(left.count(), 50))) && !GetConnected()) return;
  }
}

void TvrxWSConnection_Base_Indy::DoAfterException() {
  TvrxWSConnection_Abstract::DoAfterException();
  if (FDropBehindQueue.load() && !FDoDisconnect.exchange(true)) {
    // Reported: now the link goes, at once and without a close frame, which would
    // wait behind what the peer does not take.
    SetDisconnected(true);
    try {
      DisconnectPeer(false);
    } catch (...) {
    }
    return;
  }
  if (FDoDisconnect.load() || Disconnected()) {
    SetDisconnected(true);
    return;
  }
  FDoDisconnect.store(true);
  SetDisconnected(true);
  DisconnectPeer(true);
}

}  // namespace vrx
