#include "core/log/vrxWebSocket_Classes_IndyLog.h"

#include "core/wire/vrxWebSocket_Frame.h"

#include <algorithm>

namespace vrx {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool StartsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// Whether aText, the first bytes of a direction, can still begin an HTTP head.
bool MayStartHead(std::string_view aText) {
  static constexpr std::string_view kStarts[] = {"GET ", "CONNECT ", "HTTP/"};
  for (std::string_view start : kStarts)
    if (StartsWith(start, aText.substr(0, start.size()))) return true;
  return false;
}

// Frames follow a head unless it is a proxy's CONNECT or an answer other than 101
// (a proxy's 200, a refusal): heads then go on.
bool FramesFollow(std::string_view aHead) {
  if (StartsWith(aHead, "CONNECT ")) return false;
  if (StartsWith(aHead, "HTTP/")) {
    const size_t space = aHead.find(' ');
    return space != std::string_view::npos && aHead.substr(space + 1, 4) == "101 ";
  }
  return true;
}

std::string FrameHeaderLine(std::string_view aHeader, uint64_t aLength) {
  const uint8_t first = uint8_t(aHeader[0]);
  const uint8_t op = first & 0x0F;
  std::string line = "[frame]";
  if (first & kwsFin) line += " FIN";
  if (first & kwsRsv1) line += " RSV1";
  line += IsKnownFrameOp(op) ? std::string(" ") + FrameOpName(TwsFrameOp(op)) : " opcode " + std::to_string(op);
  if (uint8_t(aHeader[1]) & kwsMaskBit) line += " masked";
  return line + " " + std::to_string(aLength) + " bytes";
}

}  // namespace

// ---- the raw log ----

void TvrxWSRawLogReader::Reset() {
  FText.Reset();
  FState = TState::Start;
  FPending.clear();
  FPayloadLeft = 0;
}

std::vector<std::string> TvrxWSRawLogReader::Feed(std::string_view aBytes) {
  std::vector<std::string> out;
  while (!aBytes.empty()) {
    switch (FState) {
      case TState::Start:
        // Not HTTP: a raw TCP link, logged cut at its line ends.
        FState = MayStartHead(aBytes) ? TState::Head : TState::Text;
        break;
      case TState::Head: FeedHead(aBytes, out); break;
      case TState::Frames: FeedFrames(aBytes, out); break;
      case TState::Text:
        for (std::string& unit : FText.Feed(aBytes)) out.push_back(std::move(unit));
        return out;
      case TState::Hidden: return out;
    }
  }
  return out;
}

std::vector<std::string> TvrxWSRawLogReader::Finish() {
  std::vector<std::string> out = FState == TState::Text ? FText.Finish() : std::vector<std::string>{};
  Reset();
  return out;
}

void TvrxWSRawLogReader::FeedHead(std::string_view& aBytes, std::vector<std::string>& aOut) {
  const size_t before = FPending.size();
  FPending.append(aBytes);
  const size_t end = FPending.find(kHeadEnd, before < 3 ? 0 : before - 3);
  if (end == std::string::npos) {
    // A head not ended yet is logged once it is. One longer than the readers take
    // (or an answer's body without an end) cannot be framed: hidden, and the rest of
    // the direction with it, since where frames begin is unknown.
    if (FPending.size() > FMaxHeadBytes) {
      aOut.emplace_back(kLogHidden);
      FPending.clear();
      FState = TState::Hidden;
    }
    aBytes = {};
    return;
  }
  if (end + kHeadEnd.size() > FMaxHeadBytes) {
    aOut.emplace_back(kLogHidden);
    FPending.clear();
    FState = TState::Hidden;
    aBytes = {};
    return;
  }
  const size_t used = end + kHeadEnd.size() - before;
  std::string head = FPending.substr(0, end + kHeadEnd.size());
  FPending.clear();
  aBytes.remove_prefix(used);
  FState = FramesFollow(head) ? TState::Frames : TState::Start;
  aOut.push_back(std::move(head));
}

void TvrxWSRawLogReader::FeedFrames(std::string_view& aBytes, std::vector<std::string>& aOut) {
  if (FPayloadLeft > 0) {
    const size_t skip = size_t(std::min<uint64_t>(FPayloadLeft, aBytes.size()));
    FPayloadLeft -= skip;
    aBytes.remove_prefix(skip);
    return;
  }
  // The header: its first two bytes tell its size.
  auto takeUpTo = [&](size_t aSize) {
    const size_t take = std::min(aSize - std::min(aSize, FPending.size()), aBytes.size());
    FPending.append(aBytes.substr(0, take));
    aBytes.remove_prefix(take);
    return FPending.size() >= aSize;
  };
  if (!takeUpTo(2) || !takeUpTo(FrameHeaderSize(uint8_t(FPending[1])))) return;
  const uint8_t length7 = uint8_t(FPending[1]) & 0x7F;
  uint64_t length = length7;
  const size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  if (extra) {
    length = 0;
    for (size_t i = 0; i < extra; ++i) length = (length << 8) | uint8_t(FPending[2 + i]);
  }
  aOut.push_back(FrameHeaderLine(FPending, length));
  FPending.clear();
  FPayloadLeft = length;
}

std::vector<std::string> TvrxWSRawLog::Sent(std::string_view aBytes) {
  std::lock_guard lock(FSendLock);
  return FSend.Feed(aBytes);
}

std::vector<std::string> TvrxWSRawLog::Received(std::string_view aBytes) {
  std::lock_guard lock(FRecvLock);
  return FRecv.Feed(aBytes);
}

std::pair<std::vector<std::string>, std::vector<std::string>> TvrxWSRawLog::Finish() {
  std::scoped_lock lock(FSendLock, FRecvLock);
  return {FSend.Finish(), FRecv.Finish()};
}

void TvrxWSRawLog::SetMaxHeadBytes(size_t aBytes) {
  std::scoped_lock lock(FSendLock, FRecvLock);
  FSend.SetMaxHeadBytes(std::max(aBytes, kMaxLogHeadBytes));
  FRecv.SetMaxHeadBytes(std::max(aBytes, kMaxLogHeadBytes));
}

void TvrxWSRawLog::Reset() {
  std::scoped_lock lock(FSendLock, FRecvLock);
  FSend.Reset();
  FRecv.Reset();
}

// ---- the loggers ----

void TvrxWSIdLogFileClient::Connect() {
  FRaw.Reset();
  TvrxIdLogFileClient::Connect();
}

void TvrxWSIdLogFileClient::Disconnect() {
  // The raw log's pending text (a raw TCP link's last line) goes out first.
  auto [sent, received] = FRaw.Finish();
  if (Active()) {
    for (const std::string& text : sent) LogSendString(text);
    for (const std::string& text : received) LogRecvString(text);
  }
  TvrxIdLogFileClient::Disconnect();
}

void TvrxWSIdLogFileClient::SetMaxHeadBytes(size_t aBytes) {
  TvrxIdLogFileClient::SetMaxHeadBytes(aBytes);
  FRaw.SetMaxHeadBytes(aBytes);
}

void TvrxWSIdLogFileClient::Send(std::string& aBuffer) {
  if (!Active()) return;
  if (!UnMaskFrames) {
    for (const std::string& text : FRaw.Sent(aBuffer)) LogSendString(text);
    return;
  }
  // Every write goes to the unit reader, frames too: it writes the heads (the opening
  // request, which goes out through the frame writer's path) and drops what follows
  // the switch, whose messages are logged decoded.
  TvrxIdLogFileClient::Send(aBuffer);
}

void TvrxWSIdLogFileClient::Receive(std::string& aBuffer) {
  if (!Active()) return;
  if (UnMaskFrames) return TvrxIdLogFileClient::Receive(aBuffer);
  for (const std::string& text : FRaw.Received(aBuffer)) LogRecvString(text);
}

void TvrxWSIdLogFileServerConnection::Send(std::string& aBuffer) {
  if (!Active()) return;
  if (UnMaskFrames) return TvrxIdLogFileBase::Send(aBuffer);
  for (const std::string& text : FRaw.Sent(aBuffer)) LogSendString(text);
}

void TvrxWSIdLogFileServerConnection::Receive(std::string& aBuffer) {
  if (!Active()) return;
  if (UnMaskFrames) return TvrxIdLogFileBase::Receive(aBuffer);
  for (const std::string& text : FRaw.Received(aBuffer)) LogRecvString(text);
}

void TvrxWSIdLogFileServerConnection::Disconnect() {
  auto [sent, received] = FRaw.Finish();
  if (Active()) {
    for (const std::string& text : sent) LogSendString(text);
    for (const std::string& text : received) LogRecvString(text);
  }
  TvrxIdLogFileBase::Disconnect();
}

void TvrxWSIdLogFileServerConnection::SetMaxHeadBytes(size_t aBytes) {
  TvrxIdLogFileBase::SetMaxHeadBytes(aBytes);
  FRaw.SetMaxHeadBytes(aBytes);
}

void TvrxWSIdLogFileServerConnection::LogRecvDecodedString(const std::string& aData) {
  std::string peer;
  {
    std::lock_guard lock(FPeerLock);
    peer = FPeer;
  }
  LogWriteString(peer + " <<-- " + LogTimeStamp() + ": " + Redact(aData) + "\r\n");
}

void TvrxWSIdLogFileServerConnection::SetPeer(const std::string& aIP, int32_t aPort) {
  std::lock_guard lock(FPeerLock);
  FPeer = aIP + ":" + std::to_string(aPort);
}

std::shared_ptr<TIdLogFile> TvrxWSIdLogFileServer::CreateConnectionLog() {
  auto log = std::make_shared<TvrxWSIdLogFileServerConnection>();
  log->UnMaskFrames = UnMaskFrames;
  log->SetSecrets(Secrets());
  log->SetMaxHeadBytes(MaxHeadBytes.load());
  return log;
}

TvrxTCPTLS_Options& TvrxWSServerForwardHTTP::TLSOptions() {
  if (!FTLSOptions) FTLSOptions = std::make_unique<TvrxTCPTLS_Options>();
  return *FTLSOptions;
}

}  // namespace vrx
