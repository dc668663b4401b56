#include "core/websocket/vrxWebSocket_Classes.h"

#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/base/vrxWebSocket_Helpers.h"

#include <algorithm>
#include <chrono>

namespace vrx {

int64_t vrxMonotonicMs() {
  using namespace std::chrono;
  // +1 keeps a stamp taken at the clock's epoch apart from "never" (0).
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

namespace {

constexpr const char* kTextNotUTF8 = "Error writing message The text is not valid UTF-8.";

// Holds indexed lock aIndex of a connection for a scope.
class TvrxIndexLock {
public:
  TvrxIndexLock(TvrxSocketConnection_Base& aConnection, int aIndex)
      : FConnection(aConnection), FIndex(aIndex) {
    FConnection.DoEnterCSIndex(FIndex);
  }
  ~TvrxIndexLock() { FConnection.DoLeaveCSIndex(FIndex); }

private:
  TvrxSocketConnection_Base& FConnection;
  int FIndex;
};

}  // namespace

TvrxWSConnection::TvrxWSConnection() : FExtensions(std::make_unique<TvrxWSExtensions>()) {
  Transport.store(trpUndefined);
  TCPEndOfFrameScanBuffer = eofScanNone;
}

TvrxWSConnection::~TvrxWSConnection() {
  ApiData = nullptr;
  FQueueLevel2.reset();
  FQueueLevel1.reset();
  FQueueLevel0.reset();
}

// ---- Send path ----

void TvrxWSConnection::CheckTextToSend(const std::string& aText, TwsStreaming aStreaming) {
  if (Transport.load() == trpTCP) return;
  bool valid;
  if (aStreaming == stmNone) {
    valid = IsValidUTF8(aText);
  } else {
    std::lock_guard lock(FSendTextLock);
    const std::thread::id self = std::this_thread::get_id();
    auto it = std::find_if(FSendTexts.begin(), FSendTexts.end(), [&](const auto& e) { return e.first == self; });
    if (it == FSendTexts.end()) it = FSendTexts.insert(FSendTexts.end(), {self, TvrxUTF8Validator()});
    if (aStreaming == stmFirst) it->second.Reset();
    const bool last = aStreaming == stmLast || aStreaming == stmContinueAndLast;
    valid = it->second.Feed(aText) && (!last || it->second.IsComplete());
    if (last || !valid) FSendTexts.erase(it);
  }
  if (!valid) throw EvrxWSTextNotUTF8(kTextNotUTF8);
}

void TvrxWSConnection::WriteData(const std::string& aText, int32_t aSize, TwsStreaming aStreaming) {
  CheckTextToSend(aText, aStreaming);
  if (IsQueued(FQueueOptions.Text.Level))
    QueueMessage(FQueueOptions.Text.Level, opText, aText, aSize, aStreaming);
  else
    DoWriteText(aText, aSize, aStreaming);
}

void TvrxWSConnection::WriteBinary(std::string aStream, int32_t aSize, TwsStreaming aStreaming) {
  // Compression happens in the writer, under the same hold of the main lock as the
  // message's first frame: with context take-over both ends share one history, so a
  // message compressed here but queued or written later would reach the wire out of
  // compression order.
  if (IsQueued(FQueueOptions.Binary.Level))
    QueueMessage(FQueueOptions.Binary.Level, opBinary, aStream, aSize, aStreaming);
  else
    DoWriteBinary(aStream, aSize, aStreaming);
}

void TvrxWSConnection::WriteData(const TvrxBytesStream& aStream, int32_t aSize, TwsStreaming aStreaming) {
  const TBytes& bytes = aStream.Bytes();
  if (IsQueued(FQueueOptions.Binary.Level)) {
    WriteBinary(std::string(bytes.begin(), bytes.end()), aSize, aStreaming);
    return;
  }
  DoWriteBinaryBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), aSize, aStreaming);
}

void TvrxWSConnection::Ping(const std::string& aText) {
  if (IsQueued(FQueueOptions.Ping.Level))
    DoQueuePing(aText);
  else
    DoPing(aText);
}

bool TvrxWSConnection::Ping(const std::string& aText, int32_t aTimeOut) {
  uint64_t pongsBefore;
  {
    std::lock_guard lock(FWaitLock);
    pongsBefore = FPongCount;
  }
  Ping(aText);
  if (aTimeOut <= 0) return false;
  // Only a pong that arrives after this ping counts: an older one with the same
  // payload says nothing about the link now.
  std::unique_lock lock(FWaitLock);
  return FWaitChanged.wait_for(lock, std::chrono::milliseconds(aTimeOut), [&] {
    return FPongCount != pongsBefore && FPong == aText;
  });
}

std::string TvrxWSConnection::WriteAndWaitData(const std::string& aText, int32_t aTimeOut) {
  if (aTimeOut < 1) {
    WriteData(aText, 0, stmNone);
    return std::string();
  }
  uint64_t textsBefore;
  {
    std::lock_guard lock(FWaitLock);
    FTextReceived.clear();
    textsBefore = FTextCount;
    ++FTextWaiters;
  }
  try {
    WriteData(aText, 0, stmNone);
    std::unique_lock lock(FWaitLock);
    std::string reply;
    if (FWaitChanged.wait_for(lock, std::chrono::milliseconds(aTimeOut), [&] { return FTextCount != textsBefore; }))
      reply = FTextReceived;
    if (--FTextWaiters == 0) std::string().swap(FTextReceived);
    return reply;
  } catch (...) {
    std::lock_guard lock(FWaitLock);
    if (--FTextWaiters == 0) std::string().swap(FTextReceived);
    throw;
  }
}

void TvrxWSConnection::DoPing(const std::string& /*aText*/) {
  int64_t now = vrxMonotonicMs();
  int64_t never = 0;
  FFirstPing.compare_exchange_strong(never, now);
  FLastPing.store(now);
}

void TvrxWSConnection::DoQueuePing(const std::string& aText) {
  QueueMessage(FQueueOptions.Ping.Level, opPing, aText, 0, stmNone);
}

void TvrxWSConnection::SetPong(const std::string& aPayload) {
  {
    std::lock_guard lock(FWaitLock);
    FPong = aPayload;
    ++FPongCount;
  }
  FWaitChanged.notify_all();
}

std::string TvrxWSConnection::Pong() const {
  std::lock_guard lock(FWaitLock);
  return FPong;
}

// ---- Received messages ----

void TvrxWSConnection::HandTextToWaiters(const std::string& aText) {
  // Only WriteAndWaitData waits for a text. It counts itself in FTextWaiters under
  // the lock before it reads FTextCount, and it wants a text received after that: a
  // text that finds no waiter counted came before it, and needs neither the lock nor
  // a copy (a copy for nobody would hold a second message-sized block) nor a wake.
  bool waited;
  {
    std::lock_guard lock(FWaitLock);
    waited = FTextWaiters.load() > 0;
    if (waited) {
      FTextReceived = aText;
      ++FTextCount;
    }
  }
  if (waited) FWaitChanged.notify_all();
}

void TvrxWSConnection::DoEventRaw(const TvrxWSConnectionPtr& aSelf, const TvrxBytesStream& aData) {
  if (OnBinary) OnBinary(aSelf, aData);
}

void TvrxWSConnection::DoEventFrame(const TvrxWSConnectionPtr& aSelf, const TvrxBytesStream& aData, TOpcode aOpCode,
                                    bool aContinuation) {
  if (OnFragmented) OnFragmented(aSelf, aData, aOpCode, aContinuation);
}

// ---- Channels ----

void TvrxWSConnection::DoSubscribe(const std::string& aChannels) {
  for (const std::string& channel : vrxSplitDelimited(aChannels)) {
    {
      TvrxIndexLock lock(*this, 0);
      if (!FSubscriptions.Add(channel)) continue;
      FLastSubscription = channel;
    }
    if (OnSubscription) OnSubscription(Self(), channel);
  }
}

void TvrxWSConnection::DoUnSubscribe(const std::string& aChannels) {
  for (const std::string& channel : vrxSplitDelimited(aChannels)) {
    {
      TvrxIndexLock lock(*this, 0);
      if (!FSubscriptions.Remove(channel)) continue;
      FLastUnSubscription = channel;
    }
    if (OnUnSubscription) OnUnSubscription(Self(), channel);
  }
}

bool TvrxWSConnection::Subscribed(const std::string& aChannel) {
  if (aChannel.empty()) return true;
  TvrxIndexLock lock(*this, 0);
  for (const std::string& channel : vrxSplitDelimited(aChannel))
    if (FSubscriptions.Contains(channel)) return true;
  return false;
}

TvrxStringList TvrxWSConnection::Subscriptions() {
  TvrxIndexLock lock(*this, 0);
  return FSubscriptions.Names();
}

std::string TvrxWSConnection::LastSubscription() {
  TvrxIndexLock lock(*this, 0);
  return FLastSubscription;
}

std::string TvrxWSConnection::LastUnSubscription() {
  TvrxIndexLock lock(*this, 0);
  return FLastUnSubscription;
}

// ---- Close ----

void TvrxWSConnection::Disconnect() { SetDisconnected(true); }
void TvrxWSConnection::Disconnect(int32_t /*aCloseCode*/) { SetDisconnected(true); }
void TvrxWSConnection::DoCloseCode(int32_t /*aCloseCode*/) { SetDisconnected(true); }
void TvrxWSConnection::Close() { SetDisconnected(true); }
void TvrxWSConnection::Close(int32_t /*aCloseCode*/) { SetDisconnected(true); }

void TvrxWSConnection::SetDisconnected(bool aValue) {
  if (!Disconnected()) FreeQueuedMessages();
  TvrxSocketConnection_Base::Disconnected.store(aValue);
}

// ---- Send queues ----

TvrxQueueList& TvrxWSConnection::LevelList(TwsQueueMsgLevels aLevel) {
  std::lock_guard lock(FQueueCreate);
  std::unique_ptr<TvrxQueueList>& list =
      aLevel == qmLevel1 ? FQueueLevel1 : aLevel == qmLevel2 ? FQueueLevel2 : FQueueLevel0;
  if (!list) list = std::make_unique<TvrxQueueList>();
  return *list;
}

void TvrxWSConnection::QueueMessage(TwsQueueMsgLevels aLevel, TOpcode aOpCode, const std::string& aText,
                                    int32_t aSize, TwsStreaming aStreaming) {
  auto item = std::make_unique<TvrxQueueObject>();
  item->OpCode = aOpCode;
  item->Size = aSize;
  item->Streaming = aStreaming;
  if (aOpCode == opBinary)
    item->Stream = aText;
  else
    item->Text = aText;
  LevelList(aLevel).Add(item.release());
}

void TvrxWSConnection::WriteQueuedMessages() {
  FlushLevel(FQueueLevel0);
  FlushLevel(FQueueLevel1);
  FlushLevel(FQueueLevel2);
}

// Takes the whole list under its lock and writes outside it, so producers are never
// blocked by network writes; what arrives meanwhile waits for the next flush.
void TvrxWSConnection::FlushLevel(std::unique_ptr<TvrxQueueList>& aList) {
  TvrxQueueList* list;
  {
    std::lock_guard lock(FQueueCreate);
    list = aList.get();
  }
  if (!list || list->IsEmpty() || !Enabled()) return;
  std::vector<std::unique_ptr<TvrxQueueObject>> taken;
  {
    TvrxLockedList<TvrxQueueObject*> items(*list);
    for (TvrxQueueObject* item : *items) taken.emplace_back(item);
    items->clear();
  }
  for (const auto& item : taken) {
    switch (item->OpCode) {
      case opText: DoWriteText(item->Text, item->Size, TwsStreaming(item->Streaming)); break;
      case opBinary: DoWriteBinary(item->Stream, item->Size, TwsStreaming(item->Streaming)); break;
      case opPing: DoPing(item->Text); break;
      default: break;
    }
  }
}

void TvrxWSConnection::FreeQueuedMessages() {
  std::lock_guard lock(FQueueCreate);
  for (auto* list : {FQueueLevel0.get(), FQueueLevel1.get(), FQueueLevel2.get()})
    if (list) list->FreeObjects();
}

int TvrxWSConnection::QueuedCount(TwsQueueMsgLevels aLevel) {
  std::lock_guard lock(FQueueCreate);
  const auto& list =
      aLevel == qmLevel1 ? FQueueLevel1 : aLevel == qmLevel2 ? FQueueLevel2 : FQueueLevel0;
  return list ? list->Count() : 0;
}

// ---- State ----

void TvrxWSConnection::SetExtensions(const TvrxWSExtensions& aValue) { FExtensions->Assign(aValue); }

std::string TvrxWSConnection::CloseReason() const {
  std::lock_guard lock(FTextLock);
  return FCloseReason;
}

void TvrxWSConnection::SetCloseReason(const std::string& aValue) {
  std::lock_guard lock(FTextLock);
  FCloseReason = aValue;
}

std::string TvrxWSConnection::MsgError() const {
  std::lock_guard lock(FTextLock);
  return FMsgError;
}

void TvrxWSConnection::SetMsgError(const std::string& aValue) {
  std::lock_guard lock(FTextLock);
  FMsgError = aValue;
}

TvrxQueue& TvrxWSConnection::ProtocolData() {
  std::lock_guard lock(FQueueCreate);
  if (!FProtocolData) {
    FProtocolData = std::make_unique<TvrxQueue>();
    FProtocolData->SetOwnObjects(true);
  }
  return *FProtocolData;
}

}  // namespace vrx
