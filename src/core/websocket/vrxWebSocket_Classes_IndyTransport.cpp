// TvrxWSConnection_Indy: the byte operations over a TIdTCPConnection's IO handler,
// the read loop, dropping the link, HTTP answers and the decoded traffic log.
#include "core/websocket/vrxWebSocket_Classes_Indy.h"

#include "core/wire/vrxWebSocket_HTTPAnswers.h"

namespace vrx {

namespace {

// The room of reads into the input buffer: no larger than the payload rest that the
// read step reads straight into its message (kDirectPayloadBytes), and wider while
// the messages are small (SetWideInputReads).
constexpr size_t kInputReadRoomBytes = 16 * 1024;
constexpr size_t kWideInputReadRoomBytes = 64 * 1024;

std::string LogLine(TOpcode aOpCode, std::string_view aText) {
  return "[" + GetOpCodeText(aOpCode) + "] " + std::string(aText);
}

// The log of class TLog in an intercept slot, alone or in a chain (behind a throttle).
template <class TLog>
TLog* FindLog(TIdConnectionIntercept* aIntercept) {
  if (auto* log = dynamic_cast<TLog*>(aIntercept)) return log;
  if (auto* chain = dynamic_cast<TIdConnectionInterceptChain*>(aIntercept))
    for (const TIdConnectionInterceptPtr& link : chain->Intercepts())
      if (auto* log = dynamic_cast<TLog*>(link.get())) return log;
  return nullptr;
}

// The log that writes what a connection receives decoded (one with UnMaskFrames), if any.
TvrxIdLogFileBase* FindDecodedLog(TIdConnectionIntercept* aIntercept) {
  if (auto* server = FindLog<TvrxWSIdLogFileServerConnection>(aIntercept); server && server->UnMaskFrames)
    return server;
  if (auto* client = FindLog<TvrxWSIdLogFileClient>(aIntercept); client && client->UnMaskFrames) return client;
  return nullptr;
}

// The connection whose read loop (ReadData) runs on this thread, and the IO handler
// that loop holds: the loop's own byte operations and the handlers it runs use that
// one, without the TCP connection's lock and a reference count each time.
thread_local const TvrxWSConnection_Indy* tLoopConnection = nullptr;
thread_local TIdIOHandler* tLoopIO = nullptr;

}  // namespace

TvrxWSConnection_Indy::~TvrxWSConnection_Indy() { FTCPConnection.reset(); }

TIdIOHandler* TvrxWSConnection_Indy::IO() const {
  if (!FTCPConnection) return nullptr;
  if (tLoopConnection == this) return tLoopIO;
  return FTCPConnection->IOHandler().get();
}

void TvrxWSConnection_Indy::SetTCPConnection(std::shared_ptr<TIdTCPConnection> aTCPConnection) {
  FTCPConnection = std::move(aTCPConnection);
  if (!FTCPConnection) return;
  const std::string ip = GetPeerIP();
  const int32_t port = GetPeerPort();
  if (TIdIOHandler* io = IO()) {
    // Payloads are read straight into their messages: the input buffer holds frame
    // headers and small messages, so reads into it stay small (what lands there is
    // copied once more) unless all the messages are small (SetWideInputReads).
    io->MaxReadRoomBytes = kInputReadRoomBytes;
    ResetInputReads();
    auto intercept = io->Intercept();
    if (auto* log = FindLog<TvrxWSIdLogFileServerConnection>(intercept.get())) log->SetPeer(ip, port);
  }
}

// ---- read loop ----

bool TvrxWSConnection_Indy::IsReadLoopThread() const { return tLoopConnection == this; }

void TvrxWSConnection_Indy::ReadData(bool aMasksRequired) {
  if (!Enabled()) {
    DoHandshake();
    return;
  }
  // The IO handler is set before a link reads and replaced only while none is open:
  // the loop takes it once, and holds it (see tLoopIO).
  const TIdIOHandlerPtr loopIO = FTCPConnection ? FTCPConnection->IOHandler() : nullptr;
  struct TLoopIO {
    const TvrxWSConnection_Indy* Connection;
    TIdIOHandler* IO;
    ~TLoopIO() {
      tLoopConnection = Connection;
      tLoopIO = IO;
    }
  } outer{tLoopConnection, tLoopIO};
  tLoopConnection = this;
  tLoopIO = loopIO.get();
  // Bytes left by an earlier pass (a pong the socket could not take) go first.
  SendPendingWithoutWaiting();
  auto reading = [&] {
    if (!FTCPConnection || MustDisconnect.load()) return false;
    if (!Disconnected()) return true;
    if (!AwaitingPeerClose()) return false;
    // The loop never ends while bytes keep coming: the close wait is checked here.
    if (!IsCloseWaitOver()) return true;
    DropAfterCloseWait();
    return false;
  };
  const bool frames = IsFrameTransport() && Transport.load() != trpRFC8441 && Specification == spRFC6455;
  // The last pass's messages go back to the reader when the loop ends (each pass
  // hands back the one before), and the idle clock (ReleaseIdleBuffers) is read then,
  // not per message.
  struct TLoopEnd {
    TvrxWSConnection_Indy& Self;
    std::vector<TvrxWSEvent> Events;
    bool Read = false;
    ~TLoopEnd() {
      Self.GiveBackMessages(Events);
      if (Read) Self.StampLastRead();
    }
  } loop{*this, {}};
  while (reading()) {
    // The peer does not take what we send: read nothing more (TCP holds it back) and
    // give the socket up to ReadTimeOut to take the backlog.
    if (IsSendBacklogFull()) {
      WaitForSendRoom(ReadTimeOut);
      break;
    }
    if (frames) {
      // A frame that spans network reads is finished in this call when its rest
      // arrives within ReadTimeOut; its payload is read straight into the message.
      // The pass itself waits up to ReadTimeOut for the next bytes.
      const TReadStep step = ReadStepRFC6455(aMasksRequired, ReadTimeOut, loop.Events);
      if (step == TReadStep::Read) loop.Read = true;
      if (step == TReadStep::NoBytes) break;
      if (step == TReadStep::Idle && !WaitForData(ReadTimeOut)) break;
      continue;
    }
    if (GetInputBufferSize() == 0) break;
    ReadFrame(aMasksRequired);
    if (reading() && GetInputBufferSize() == 0) WaitForData(ReadTimeOut);
  }
  // A link that is gone needs none of the memory kept for received messages.
  if (FDoDisconnect.load()) ReleaseIdleBuffers(0);
  DoAfterReadData();
}

bool TvrxWSConnection_Indy::WaitForData(int32_t aTimeOut) {
  TIdIOHandler* io = IO();
  if (!io || !io->Opened()) return false;
  try {
    return io->CheckForDataOnSource(aTimeOut);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- dropping the link ----

void TvrxWSConnection_Indy::DisconnectPeer(bool aNotifyPeer) {
  TIdIOHandler* io = IO();
  if (!io) return;
  SetDisconnected(true);
  // A writer blocked on the socket ends when the IO handler closes below.
  DiscardPendingOutput();
  io->WriteBufferClear();
  io->InputBufferClear();
  // Nothing more is read: the memory kept for received messages goes (unless a read
  // is under way in another thread; its loop frees it as it ends).
  ReleaseIdleBuffers(0);
  try {
    if (!aNotifyPeer || io->Opened())
      FTCPConnection->Disconnect(false);
    else if (FTCPConnection->OnStatus)
      FTCPConnection->OnStatus(hsDisconnected, std::string());
  } catch (const EIdSilentException&) {
    if (RaiseDisconnectExceptions) throw;
  }
}

void TvrxWSConnection_Indy::ClearInputBuffer() {
  if (TIdIOHandler* io = IO()) io->InputBufferClear();
}

size_t TvrxWSConnection_Indy::ConsumeInput(const std::function<size_t(char* aData, size_t aLength)>& aConsume) {
  TIdIOHandler* io = IO();
  if (!io) return 0;
  const size_t n = io->ConsumeBuffered(aConsume);
  RecBytes += int64_t(n);
  return n;
}

size_t TvrxWSConnection_Indy::ReadInputInto(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  TIdIOHandler* io = IO();
  if (!io || !io->Opened()) return 0;
  size_t n = 0;
  try {
    n = io->ReadInto(aBuffer, aSize, aTimeOut);
  } catch (const std::exception&) {
    // As WaitForData: a failed read is no data; the link's state says the rest.
    return 0;
  }
  RecBytes += int64_t(n);
  return n;
}

int64_t TvrxWSConnection_Indy::ReadSmallInput(char* aBuffer, size_t aSize, int32_t aTimeOut) {
  TIdIOHandler* io = IO();
  if (!io || !io->Opened()) return 0;
  int64_t n = 0;
  try {
    n = io->ReadSmallInto(aBuffer, aSize, aTimeOut);
  } catch (const std::exception&) {
    // As WaitForData: a failed read is no data; the link's state says the rest.
    return 0;
  }
  if (n > 0) RecBytes += n;
  return n;
}

void TvrxWSConnection_Indy::ReleaseInputBuffer() {
  if (TIdIOHandler* io = IO()) io->InputBufferRelease();
}

// The room still starts small and grows only while reads fill it (TIdIOHandler).
void TvrxWSConnection_Indy::SetWideInputReads(bool aWide) {
  if (TIdIOHandler* io = IO()) io->MaxReadRoomBytes = aWide ? kWideInputReadRoomBytes : kInputReadRoomBytes;
}

// ---- byte operations ----

int64_t TvrxWSConnection_Indy::GetInputBufferSize() {
  TIdIOHandler* io = IO();
  return io ? int64_t(io->InputBufferSize()) : 0;
}

void TvrxWSConnection_Indy::ReadBytes(std::string& aBuffer, int32_t aByteCount, bool aAppend) {
  if (!aAppend) aBuffer.clear();
  TIdIOHandler* io = IO();
  if (!io) return;
  RecBytes += int64_t(io->ReadBuffered(aBuffer, aByteCount < 0 ? -1 : aByteCount));
}

void TvrxWSConnection_Indy::WriteBytes(const std::string& aBuffer) {
  TIdIOHandler* io = IO();
  if (!io) throw EIdNotConnected("Not Connected");
  io->Write(aBuffer);
  SendBytes += int64_t(aBuffer.size());
}

size_t TvrxWSConnection_Indy::WriteSomeBytes(std::string_view aBytes, int32_t aTimeOut) {
  TIdIOHandler* io = IO();
  if (!io) throw EIdNotConnected("Not Connected");
  // Frames are not logged raw by a client log with UnMaskFrames (see SentData).
  DoBeforeWriteBufferOpen();
  struct TAfter {
    TvrxWSConnection_Indy& Self;
    ~TAfter() { Self.DoAfterWriteBufferClose(); }
  } after{*this};
  const size_t n = io->WriteSome(aBytes, aTimeOut);
  SendBytes += int64_t(n);
  return n;
}

int64_t TvrxWSConnection_Indy::PeerTakenBytes() const {
  TIdIOHandler* io = IO();
  return io ? io->BytesTakenByPeer() : -1;
}

int64_t TvrxWSConnection_Indy::PeerSilentMs() const {
  TIdIOHandler* io = IO();
  return io ? io->MsSincePeerSent() : -1;
}

void TvrxWSConnection_Indy::WriteLn(const std::string& aText) {
  TIdIOHandler* io = IO();
  if (!io) throw EIdNotConnected("Not Connected");
  io->WriteLn(aText);
  SendBytes += int64_t(aText.size() + 2);
}

void TvrxWSConnection_Indy::WriteBufferOpen() {
  DoBeforeWriteBufferOpen();
  if (TIdIOHandler* io = IO()) io->WriteBufferOpen();
}

void TvrxWSConnection_Indy::WriteBufferFlush() {
  if (TIdIOHandler* io = IO()) io->WriteBufferFlush();
}

void TvrxWSConnection_Indy::WriteBufferClose() {
  struct TAfter {
    TvrxWSConnection_Indy& Self;
    ~TAfter() { Self.DoAfterWriteBufferClose(); }
  } after{*this};
  if (TIdIOHandler* io = IO()) io->WriteBufferClose();
}

// ---- HTTP answers ----

void TvrxWSConnection_Indy::SendResponseHTTP(const TvrxBytesStream& aStream, const std::string& aContentType,
                                             const TvrxStringList* aHeaders) {
  if (Transport.load() == trpHTTP2) return;
  const TBytes& bytes = aStream.Bytes();
  const size_t from = size_t(std::min<int64_t>(std::max<int64_t>(aStream.Position(), 0), aStream.Size()));
  const std::string body(bytes.begin() + std::ptrdiff_t(from), bytes.end());
  WriteBlock(BuildResponseHTTP(body, aContentType, AltSvc, aHeaders ? *aHeaders : TvrxStringList{}));
}

void TvrxWSConnection_Indy::SendResponseHTTPStatus(int32_t aCode, const std::string& aReason,
                                                   const TvrxStringList* aHeaders) {
  if (Transport.load() == trpHTTP2) return;
  WriteBlock(BuildResponseHTTPStatus(aCode, aReason, aHeaders ? *aHeaders : TvrxStringList{}));
}

void TvrxWSConnection_Indy::SendResponseHTTPRedirect(const std::string& aLocation, const TvrxStringList* aHeaders) {
  if (Transport.load() == trpHTTP2) return;
  WriteBlock(BuildResponseHTTPRedirect(aLocation, aHeaders ? *aHeaders : TvrxStringList{}));
}

// ---- decoded traffic log ----

void TvrxWSConnection_Indy::DoBeforeWriteBufferOpen() {
  TIdIOHandler* io = IO();
  // Only a log intercept has anything to do here (most connections have none).
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  if (auto* log = FindLog<TvrxWSIdLogFileClient>(intercept.get())) log->SentData.store(false);
}

void TvrxWSConnection_Indy::DoAfterWriteBufferClose() {
  TIdIOHandler* io = IO();
  // Only a log intercept has anything to do here (most connections have none).
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  if (auto* log = FindLog<TvrxWSIdLogFileClient>(intercept.get())) log->SentData.store(true);
}

void TvrxWSConnection_Indy::DoWriteFrameText(const std::string& aText, TOpcode aOpCode, bool aNotFinal) {
  TvrxWSConnection_Base_Indy::DoWriteFrameText(aText, aOpCode, aNotFinal);
  DoLogWriteText(aOpCode, aText, aNotFinal);
}

void TvrxWSConnection_Indy::DoWriteFrameStream(const std::string& aStream, TOpcode aOpCode, bool aNotFinal) {
  TvrxWSConnection_Base_Indy::DoWriteFrameStream(aStream, aOpCode, aNotFinal);
  DoLogWriteStream(aOpCode, aStream, aNotFinal);
}

// Only a log intercept logs read frames (most connections have none).
bool TvrxWSConnection_Indy::MayLogReadFrames() {
  TIdIOHandler* io = IO();
  return io && io->HasIntercept();
}

void TvrxWSConnection_Indy::DoLogReadFragment(TOpcode aOpCode, std::string_view aData, bool aLast) {
  TIdIOHandler* io = IO();
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  TvrxIdLogFileBase* log = FindDecodedLog(intercept.get());
  // A fragment's opcode is its message's: the first fragment is the one after a last.
  if (log) log->LogRecvDecodedPart("[" + GetOpCodeText(aOpCode) + "] ", aData, false, aLast);
}

void TvrxWSConnection_Indy::DoLogReadFrame(TOpcode aOpCode, std::string_view aData) {
  TIdIOHandler* io = IO();
  // Only a log intercept has anything to do here (most connections have none).
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  // The decoded log writes each message whole: its bytes were not written as read.
  // Control frames stand alone; each data message is written at once, its start hidden
  // where the one before may have left a value open (a peer may relay a stream in
  // them, cut anywhere).
  TvrxIdLogFileBase* log = FindDecodedLog(intercept.get());
  if (!log) return;
  if (aOpCode == opClose || aOpCode == opPing || aOpCode == opPong)
    return log->LogRecvDecodedString(LogLine(aOpCode, aData));
  log->LogRecvDecodedMessage({"[" + GetOpCodeText(aOpCode) + "] ", std::string(aData), false});
}

void TvrxWSConnection_Indy::DoLogWriteText(TOpcode aOpCode, std::string_view aText, bool aNotFinal) {
  TIdIOHandler* io = IO();
  // Only a log intercept has anything to do here (most connections have none).
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  auto* log = FindLog<TvrxWSIdLogFileClient>(intercept.get());
  if (!log || !log->UnMaskFrames) return;
  // A control frame stands alone (it may come between the frames of a message); a
  // data message is logged whole once its last frame went out.
  if (aOpCode == opClose || aOpCode == opPing || aOpCode == opPong)
    return log->LogSendDecodedString(LogLine(aOpCode, aText));
  log->LogSendDecodedPart("[" + GetOpCodeText(aOpCode) + "] ", aText, aOpCode != opContinuation, !aNotFinal);
}

void TvrxWSConnection_Indy::AddLogSecret(std::string_view aValue) {
  TIdIOHandler* io = IO();
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  if (auto* log = FindLog<TvrxIdLogFileBase>(intercept.get())) log->AddSecret(aValue);
}

void TvrxWSConnection_Indy::LogSentMessagesAsStream() {
  TIdIOHandler* io = IO();
  if (!io || !io->HasIntercept()) return;
  auto intercept = io->Intercept();
  if (auto* log = FindLog<TvrxWSIdLogFileServerConnection>(intercept.get())) log->SentMessagesAreAStream();
}

void TvrxWSConnection_Indy::DoLogWriteStream(TOpcode aOpCode, std::string_view aData, bool aNotFinal) {
  DoLogWriteText(aOpCode, aData, aNotFinal);
}

// ---- state and addresses ----

bool TvrxWSConnection_Indy::GetConnected() const {
  try {
    return FTCPConnection && IO() && FTCPConnection->Connected();
  } catch (...) {
    return false;
  }
}

bool TvrxWSConnection_Indy::ReadBinding(TIdSocketBinding& aBinding) const {
  TIdIOHandler* io = IO();
  try {
    return io && io->GetBinding(aBinding);
  } catch (...) {
    return false;
  }
}

// The getters fill their caches from the socket binding on first use; the caches
// live in the base class, hence the cast from the const getter.
std::string TvrxWSConnection_Indy::GetPeerIP() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxWSConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FIP.empty() && ReadBinding(binding)) self.FIP = binding.PeerIP;
  return FIP;
}

std::string TvrxWSConnection_Indy::GetLocalIP() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxWSConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FLocalIP.empty() && ReadBinding(binding)) self.FLocalIP = binding.IP;
  return FLocalIP;
}

int32_t TvrxWSConnection_Indy::GetLocalPort() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxWSConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FLocalPort == 0 && ReadBinding(binding)) self.FLocalPort = binding.Port;
  return FLocalPort;
}

int32_t TvrxWSConnection_Indy::GetPeerPort() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxWSConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FPort == 0 && ReadBinding(binding)) self.FPort = binding.PeerPort;
  return FPort;
}

TwsIPVersion TvrxWSConnection_Indy::GetIPVersion() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxWSConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (ReadBinding(binding)) self.FIPVersion = binding.IPVersion == Id_IPv6 ? ipV6 : ipV4;
  return FIPVersion;
}

}  // namespace vrx
