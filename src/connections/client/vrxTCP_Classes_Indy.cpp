#include "connections/client/vrxTCP_Classes_Indy.h"

#include "core/base/vrxBase_Random.h"

#include <poll.h>

namespace vrx {

namespace {

// What one ReadData call takes at most before it returns to the read thread, even
// while more keeps coming: a peer that keeps the input full must not hold the pass,
// or the owner's queued commands, a disconnect and a stop would never run.
constexpr int64_t kReadDataPassBytes = 256 * 1024;

TwsEndOfMessageScan ToScan(TtcpEOFScanBuffer aValue) {
  switch (aValue) {
    case eofScanLatestBytes: return TwsEndOfMessageScan::LatestBytes;
    case eofScanAllBytes: return TwsEndOfMessageScan::AllBytes;
    case eofScanNone: break;
  }
  return TwsEndOfMessageScan::None;
}

}  // namespace

// ---- TvrxTCPConnection_Indy ----

TvrxTCPConnection_Indy::~TvrxTCPConnection_Indy() = default;

TIdIOHandler* TvrxTCPConnection_Indy::IO() const {
  return FTCPConnection ? FTCPConnection->IOHandler().get() : nullptr;
}

void TvrxTCPConnection_Indy::SetTCPConnection(std::shared_ptr<TIdTCPConnection> aTCPConnection) {
  if (!aTCPConnection) return;
  FTCPConnection = std::move(aTCPConnection);
  GetPeerIP();
  GetPeerPort();
}

void TvrxTCPConnection_Indy::DoBeforeDisconnect() {
  if (OnBeforeDisconnect) OnBeforeDisconnect(*this);
}

void TvrxTCPConnection_Indy::ClearInputBuffer() {
  if (TIdIOHandler* io = IO()) io->InputBufferClear();
}

void TvrxTCPConnection_Indy::DisconnectPeer(bool aNotifyPeer) {
  DoBeforeDisconnect();
  TIdIOHandler* io = IO();
  if (!io) return;
  Disconnected = true;
  io->WriteBufferClear();
  io->InputBufferClear();
  if (aNotifyPeer && !io->Opened()) {
    if (FTCPConnection->OnStatus) FTCPConnection->OnStatus(hsDisconnected, std::string());
  } else {
    FTCPConnection->Disconnect(false);
  }
}

void TvrxTCPConnection_Indy::WriteBytes(const std::string& aBytes) {
  TIdIOHandler* io = IO();
  if (!io) throw EIdNotConnected("Not Connected");
  io->Write(aBytes);
  SendBytes += int64_t(aBytes.size());
}

void TvrxTCPConnection_Indy::WriteLn(const std::string& aText) {
  TIdIOHandler* io = IO();
  if (!io) throw EIdNotConnected("Not Connected");
  io->WriteLn(aText);
  SendBytes += int64_t(aText.size() + 2);
}

void TvrxTCPConnection_Indy::WriteBufferOpen() {
  if (TIdIOHandler* io = IO()) io->WriteBufferOpen();
}

void TvrxTCPConnection_Indy::WriteBufferFlush() {
  if (TIdIOHandler* io = IO()) io->WriteBufferFlush();
}

void TvrxTCPConnection_Indy::WriteBufferClose() {
  if (TIdIOHandler* io = IO()) io->WriteBufferClose();
}

void TvrxTCPConnection_Indy::ReadBytes(std::string& aBytes, size_t aCount) {
  TIdIOHandler* io = IO();
  if (!io) return;
  io->ReadBytes(aBytes, aCount, true);
  RecBytes += int64_t(aCount);
}

int64_t TvrxTCPConnection_Indy::GetInputBufferSize() {
  TIdIOHandler* io = IO();
  return io ? int64_t(io->InputBufferSize()) : 0;
}

bool TvrxTCPConnection_Indy::GetConnected() const {
  try {
    return FTCPConnection && IO() && FTCPConnection->Connected();
  } catch (...) {
    return false;
  }
}

bool TvrxTCPConnection_Indy::ReadBinding(TIdSocketBinding& aBinding) const {
  TIdIOHandler* io = IO();
  try {
    return io && io->GetBinding(aBinding);
  } catch (...) {
    return false;
  }
}

// The getters fill their caches from the socket binding while they are empty; the
// caches live in the base class, hence the cast from the const getter.
std::string TvrxTCPConnection_Indy::GetPeerIP() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxTCPConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FIP.empty() && ReadBinding(binding)) self.FIP = binding.PeerIP;
  return FIP;
}

std::string TvrxTCPConnection_Indy::GetLocalIP() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxTCPConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FLocalIP.empty() && ReadBinding(binding)) self.FLocalIP = binding.IP;
  return FLocalIP;
}

int32_t TvrxTCPConnection_Indy::GetLocalPort() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxTCPConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FLocalPort == 0 && ReadBinding(binding)) self.FLocalPort = binding.Port;
  return FLocalPort;
}

int32_t TvrxTCPConnection_Indy::GetPeerPort() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxTCPConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (self.FPort == 0 && ReadBinding(binding)) self.FPort = binding.PeerPort;
  return FPort;
}

TwsIPVersion TvrxTCPConnection_Indy::GetIPVersion() const {
  std::lock_guard lock(FAddressLock);
  auto& self = const_cast<TvrxTCPConnection_Indy&>(*this);
  TIdSocketBinding binding;
  if (ReadBinding(binding)) self.FIPVersion = binding.IPVersion == Id_IPv6 ? ipV6 : ipV4;
  return FIPVersion;
}

// ---- TvrxTCPConnectionClient ----

void TvrxTCPConnectionClient::ReadData() {
  auto reading = [this] {
    return IsTCPConnectionAssigned() && !Disconnected.load() && !MustDisconnect.load();
  };
  int64_t taken = 0;
  while (reading() && taken < kReadDataPassBytes) {
    const int64_t size = GetInputBufferSize();
    if (size <= 0) break;
    ReadFrameTCP();
    taken += size;
    if (reading() && taken < kReadDataPassBytes && GetInputBufferSize() == 0) {
      TIdIOHandler* io = IO();
      if (!io || !io->Opened()) break;
      io->CheckForDataOnSource(10);
    }
  }
}

void TvrxTCPConnectionClient::ReadFrameTCP() {
  const int64_t size = GetInputBufferSize();
  if (size <= 0) return;
  std::string chunk;
  ReadBytes(chunk, size_t(size));
  const TBytes marker = TCPEndOfFrame();
  TvrxTCPMessageScanner& scanner =
      vrxTCPScannerForRead(FScanner, ToScan(TCPEndOfFrameScanBuffer.load()),
                           std::string_view(reinterpret_cast<const char*>(marker.data()), marker.size()), MaxMessageBytes);
  bool overflow = false;
  for (const std::string& message : scanner.ReceiveData(chunk, overflow)) {
    // A handler on this thread may end the link (Active := False, a restart) while
    // the same read still holds messages: they are dropped with it, as a disconnect
    // drops what waits, so that none comes after the link's disconnect event.
    if (Disconnected.load() || MustDisconnect.load()) return;
    TvrxBytesStream stream(TBytes(message.begin(), message.end()));
    DoEventBinary(stream);
  }
  if (overflow) {
    // The gathered bytes are gone; a peer that never sends the marker must not make
    // us hold memory without limit.
    DisconnectPeer(false);
    throw Exception(ViolationText(TwsViolation::MessageTooBig));
  }
}

void TvrxTCPConnectionClient::DoEventBinary(const TvrxBytesStream& aStream) {
  if (OnBinary) OnBinary(*this, aStream);
}

// ---- TvrxIdSSLIOHandlerSocketOpenSSL ----

bool TvrxIdSSLIOHandlerSocketOpenSSL::Readable(int32_t aMSec) {
  if (!PassThrough && !HasSession()) return false;
  if (!InputBufferIsEmpty()) return true;
  return IsSourceOpen() && WaitForSocket(POLLIN, aMSec);
}

// ---- TvrxQueueCommands ----

void TvrxQueueCommands::AddCommand(TvrxTCPCommands aCommand) {
  auto item = std::make_shared<TvrxQueueCommand>();
  item->ID = vrxNewGuidText();
  item->Command = aCommand;
  AddItem(item);
}

void TvrxQueueCommands::AddBytes(std::string_view aBytes) {
  auto item = std::make_shared<TvrxQueueCommand>();
  item->ID = vrxNewGuidText();
  item->Command = tcmWriteBytes;
  item->Bytes.assign(aBytes);
  AddItem(item);
}

TvrxQueueCommandPtr TvrxQueueCommands::TakeFirst() {
  TvrxLock lock(FLock);
  if (FList.empty()) return nullptr;
  auto item = std::dynamic_pointer_cast<TvrxQueueCommand>(FList.front());
  FList.erase(FList.begin());
  return item;
}

}  // namespace vrx
