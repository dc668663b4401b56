// Conformance cases written from RFC 6455 and RFC 7692, independent of the
// transport: each case is the frames a peer sends, the events the endpoint under
// test must report and the frames it must write back. A runner encodes the input
// for its side (masked towards a server, unmasked towards a client), feeds it
// through its transport and compares the outcome in the text forms below.
//
// Event texts:   text:<payload>  binary:<payload>  fragment:<op>:<payload>:more|fin
//                ping:<payload>  pong:<payload>    close:<code>:<reason>
//                violation:<code>
// Written texts: <op>:<payload> for data and pings/pongs, close:<code> (close: when
//                the payload is empty).
// Payloads longer than 40 bytes appear as <length>#<hash>; bytes outside
// printable ASCII as \xNN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::conformance {

constexpr uint8_t FIN = 0x80, RSV1 = 0x40, RSV2 = 0x20, RSV3 = 0x10;
constexpr uint8_t CONT = 0x0, TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA;

struct TFrame {
  uint8_t FirstByte;
  std::string Payload;
  std::optional<uint64_t> DeclaredLength = std::nullopt;  // a length field unlike the payload
};

enum class TSide { Both, ServerOnly, ClientOnly };
enum class TFragments { OnlyBuffer, OnlyFragmented, All };

struct TSettings {
  TFragments Fragments = TFragments::OnlyBuffer;
  bool ValidateUTF8 = true;
  uint64_t MaxMessageBytes = 64ull * 1024 * 1024;
  bool Compression = false;  // permessage-deflate negotiated (no context take-over)
  // With Compression: x-webkit-deflate-frame negotiated instead, which compresses every
  // frame on its own.
  bool PerFrame = false;
};

struct TCase {
  std::string Name;
  std::vector<TFrame> Input;
  std::vector<std::string> Events;
  std::vector<std::string> Written;
  TSettings Settings = {};
  TSide Side = TSide::Both;
  // The peer breaks the masking rule of RFC 6455 5.1: unmasked frames towards a
  // server, masked frames towards a client.
  bool BreaksMaskRule = false;
};

std::vector<TCase> AllCases();

// Text form of a payload, as used in event and written texts.
std::string Describe(std::string_view aPayload);
// Raw deflate of aText with the 00 00 FF FF tail removed (RFC 7692 7.2.1).
std::string Deflate(std::string_view aText);
// Inflate with the tail put back; false for corrupt input or output over aMaxBytes.
bool Inflate(std::string_view aData, uint64_t aMaxBytes, std::string& aOut, bool& aTooBig);

}  // namespace vrx::conformance
