// The permessage-deflate extension (RFC 7692).
//
// Client: GetHeaderExtension builds the offer from the settings; DecodeExtension
// reads the server's answer and takes the window size and take-over flags it names.
// Server: DecodeExtension reads a client's offer, takes its parameters and leaves the
// answer for GetHeaderExtension. Each parameter appears at most once in an offer or
// answer. Both spellings of the server's window parameter are understood
// (server_max_window_bits, and the older serv_max_window_bits); an answer uses the
// spelling of the offer.
//
// Compression: level 1, MemLevel, the window of the sending side; history is kept
// unless the sending side's no-context-takeover flag is set. Decompression uses a
// 32 KiB window (it decodes every smaller window identically) and resets its history
// only when the header decoded from the peer named the peer's no-context-takeover
// flag (keeping history decodes a peer that drops its own just the same). In mode
// appNone neither works.
#pragma once

#include "core/wire/extensions/vrxWebSocket_Extension_Base.h"

namespace vrx {

class TvrxWSExtension_PerMessage_Deflate : public TvrxWSExtension_Base {
public:
  TvrxWSExtension_PerMessage_Deflate();

  int ServerMaxWindowBits() const { return FServerMaxWindowBits; }
  void SetServerMaxWindowBits(int aValue);
  bool ServerNoContextTakeOver() const { return FServerNoContextTakeOver; }
  void SetServerNoContextTakeOver(bool aValue) { FServerNoContextTakeOver = aValue; }
  int ClientMaxWindowBits() const { return FClientMaxWindowBits; }
  void SetClientMaxWindowBits(int aValue);
  bool ClientNoContextTakeOver() const { return FClientNoContextTakeOver; }
  void SetClientNoContextTakeOver(bool aValue) { FClientNoContextTakeOver = aValue; }
  int MemLevel() const { return FMemLevel; }
  void SetMemLevel(int aValue) { FMemLevel = aValue; }

  std::string GetName() const override;
  std::string GetHeaderExtension() override;
  // Accepts an item that mentions "permessage-deflate" and takes its parameters.
  // A window size outside 8..15 raises "Invalid Value for WindowBits %d"; a value
  // that is not a number raises EConvertError.
  bool DecodeExtension(const std::string& aValue) override;
  void Assign(const TvrxWSExtension_Base& aSource) override;
  void DeflateFrame(std::string& aStream) override;
  void InflateFrame(std::string& aStream) override;

private:
  std::string BuildOffer() const;

  int FServerMaxWindowBits = 15;
  bool FServerNoContextTakeOver = false;
  int FClientMaxWindowBits = 15;
  bool FClientNoContextTakeOver = false;
  int FMemLevel = 9;
  // The offer (server) or answer (client) named the peer's no-context-takeover.
  bool FPeerNoContextTakeOver = false;
  TvrxZDeflater FDeflater;
  TvrxZInflater FInflater;
};

// A client's check of the server's whole "Sec-WebSocket-Extensions" answer (RFC 7692
// 5.1 and 7.1): empty when its permessage-deflate part may be accepted, else the
// item at fault and why. Refused: a second permessage-deflate item (one was
// offered), a parameter not defined for an answer, one named twice (both spellings
// of the server's window count as one), a value on a no-context-takeover flag, a
// window parameter without its value. The values themselves are DecodeExtension's.
std::string vrxPerMessageDeflateAnswerFault(const std::string& aAnswer);

}  // namespace vrx
