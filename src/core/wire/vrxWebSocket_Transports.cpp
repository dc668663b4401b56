#include "core/wire/vrxWebSocket_Transports.h"

#include "core/wire/vrxWebSocket_UTF8.h"

namespace vrx {

std::string EncodeHixie76Text(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 2);
  out.push_back('\x00');
  out.append(aText);
  out.push_back('\xFF');
  return out;
}

std::string EncodeHixie76Close() { return std::string("\xFF\x00", 2); }

TvrxHixie76Reader::TResult TvrxHixie76Reader::ReceiveData(std::string_view aData) {
  TResult result;
  for (size_t i = 0; i < aData.size() && !result.TooBig && FState != TState::Stopped; ++i) {
    const auto b = uint8_t(aData[i]);
    switch (FState) {
      case TState::InText:
        if (b == 0xFF && !IsValidUTF8(FText)) {
          // text that is not UTF-8
          result.InvalidUTF8 = true;
          FText.clear();
          FState = TState::Stopped;
        } else if (b == 0xFF) {
          result.Messages.push_back(std::move(FText));
          FText.clear();
          FState = TState::Between;
        } else if (FText.size() >= FMaxMessageBytes) {
          result.TooBig = true;
        } else {
          FText.push_back(char(b));
        }
        break;
      case TState::AfterFF:
        if (b == 0x00) result.CloseReceived = true;
        FState = TState::Between;
        break;
      case TState::Between:
        if (b == 0x00) FState = TState::InText;
        else if (b == 0xFF) FState = TState::AfterFF;
        break;
      case TState::Stopped:
        break;
    }
  }
  return result;
}

TvrxTCPMessageScanner& vrxTCPScannerForRead(std::unique_ptr<TvrxTCPMessageScanner>& aScanner,
                                            TwsEndOfMessageScan aScan, std::string_view aMarker,
                                            uint64_t aMaxMessageBytes) {
  if (!aScanner)
    aScanner = std::make_unique<TvrxTCPMessageScanner>(aScan, std::string(aMarker), aMaxMessageBytes);
  else
    aScanner->SetRule(aScan, aMarker);
  return *aScanner;
}

void TvrxTCPMessageScanner::SetRule(TwsEndOfMessageScan aScan, std::string_view aMarker) {
  if (aScan == FScan && aMarker == FMarker) return;
  FScan = aScan;
  FMarker.assign(aMarker);
  FScanned = 0;
}

std::vector<std::string> TvrxTCPMessageScanner::ReceiveData(std::string_view aData, bool& aOverflow) {
  std::vector<std::string> messages;
  aOverflow = false;
  if (FScan == TwsEndOfMessageScan::None) {
    // Bytes gathered under another mode go out with this read.
    if (!FPending.empty()) {
      messages.push_back(std::move(FPending.append(aData)));
      FPending.clear();
      FScanned = 0;
    } else if (!aData.empty()) {
      messages.emplace_back(aData);
    }
    return messages;
  }
  FPending.append(aData);
  if (!FMarker.empty()) {
    if (FScan == TwsEndOfMessageScan::AllBytes) {
      ScanAll(messages);
    } else if (FPending.size() >= FMarker.size() &&
               std::string_view(FPending).substr(FPending.size() - FMarker.size()) == FMarker) {
      messages.push_back(std::move(FPending));
      FPending.clear();
      FScanned = 0;
    }
  }
  if (FPending.size() > FMaxMessageBytes) {
    aOverflow = true;
    FPending.clear();
    FScanned = 0;
  }
  return messages;
}

void TvrxTCPMessageScanner::ScanAll(std::vector<std::string>& aMessages) {
  size_t start = 0;
  for (;;) {
    const size_t at = FPending.find(FMarker, start + FScanned);
    if (at == std::string::npos) break;
    const size_t end = at + FMarker.size();
    aMessages.emplace_back(FPending, start, end - start);
    start = end;
    FScanned = 0;
  }
  FPending.erase(0, start);
  // A marker may begin in the last (marker length - 1) bytes; rescan those only.
  FScanned = FPending.size() >= FMarker.size() ? FPending.size() - FMarker.size() + 1 : 0;
}

}  // namespace vrx
