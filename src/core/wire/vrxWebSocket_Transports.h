// Framing of the transports besides RFC 6455: hixie-76 frames and raw TCP
// messages cut at an end-of-message marker. Sans-I/O, like the frame reader: the
// caller hands in the bytes that arrived and gets messages back.
//
// Threading: one reader per connection, used by its reading thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/vrxWebSocket_FrameReader.h"

namespace vrx {

// Hixie-76 frames: 00 <UTF-8 text> FF carries a text; FF 00 is the closing frame.
std::string EncodeHixie76Text(std::string_view aText);
std::string EncodeHixie76Close();

class TvrxHixie76Reader {
public:
  struct TResult {
    std::vector<std::string> Messages;  // complete texts, in order
    bool CloseReceived = false;         // FF 00 arrived: answer with FF 00
    bool TooBig = false;                // a text grew past the limit: drop the link
    bool InvalidUTF8 = false;           // a text is not UTF-8: drop the link
  };
  explicit TvrxHixie76Reader(uint64_t aMaxMessageBytes = kwsDefaultMaxMessageBytes)
      : FMaxMessageBytes(aMaxMessageBytes) {}
  // Bytes outside a frame other than 00 and the closing pair are skipped; the
  // closing pair is recognised also when its two bytes arrive apart. Texts are
  // handed on as text, so each must be UTF-8: the first that is not ends the
  // input (InvalidUTF8) and is not delivered.
  TResult ReceiveData(std::string_view aData);

private:
  enum class TState : uint8_t { Between, InText, AfterFF, Stopped };
  TState FState = TState::Between;
  std::string FText;
  uint64_t FMaxMessageBytes;
};

// How raw TCP input is cut into messages: every read is one message (None), a
// message ends when the input gathered so far ends with the marker (LatestBytes),
// or at every occurrence of the marker anywhere in the input (AllBytes). The
// delivered message includes the marker.
enum class TwsEndOfMessageScan : uint8_t { None, LatestBytes, AllBytes };

class TvrxTCPMessageScanner {
public:
  TvrxTCPMessageScanner(TwsEndOfMessageScan aScan, std::string aMarker,
                        uint64_t aMaxMessageBytes = kwsDefaultMaxMessageBytes)
      : FScan(aScan), FMarker(std::move(aMarker)), FMaxMessageBytes(aMaxMessageBytes) {}

  // Messages completed by aData. Sets aOverflow when the undelivered bytes pass
  // the limit without a marker (the caller drops the link; nothing is kept).
  std::vector<std::string> ReceiveData(std::string_view aData, bool& aOverflow);
  // The scan mode and marker for the next ReceiveData: a reader that lets its user
  // change them calls this before every read. The bytes gathered so far are cut by the
  // new rule (with None they go out together with the next bytes).
  void SetRule(TwsEndOfMessageScan aScan, std::string_view aMarker);
  size_t PendingBytes() const { return FPending.size(); }

private:
  void ScanAll(std::vector<std::string>& aMessages);

  TwsEndOfMessageScan FScan;
  std::string FMarker;
  uint64_t FMaxMessageBytes;
  std::string FPending;
  size_t FScanned = 0;  // bytes of FPending already known to hold no marker start
};

// A raw TCP reader's scanner for its next read: made on first use, and given the
// reader's current mode and marker on every read, so that a change made between two
// reads (in an event handler, say) applies from the next one.
TvrxTCPMessageScanner& vrxTCPScannerForRead(std::unique_ptr<TvrxTCPMessageScanner>& aScanner,
                                            TwsEndOfMessageScan aScan, std::string_view aMarker,
                                            uint64_t aMaxMessageBytes);

}  // namespace vrx
