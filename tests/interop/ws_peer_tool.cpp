// One WebSocket endpoint of our wire layer (frame reader and writer, close and
// ping answers, permessage-deflate) driven over stdin/stdout, so that another
// implementation can talk to it byte for byte without sockets.
//
// Usage: vrx_ws_peer_tool client|server
//
// Each request is [1 byte command][4 bytes big-endian length][payload]; each gets
// exactly one reply [4 bytes big-endian length][body]. Commands:
//   'c' settings, "name=value" lines (deflate, client_max_window_bits,
//       server_max_window_bits, client_no_context_takeover,
//       server_no_context_takeover, max_message_bytes, validate_utf8)  -> ""
//   'o' the client's extension offer                                   -> header value
//   'n' a received extension header (offer or answer)  -> the server's answer value,
//       or "error: ..." when the header is refused
//   'f' wire bytes from the peer                       -> 4 bytes: bytes consumed
//   't' / 'b' [4 bytes fragment size][data]: a text / binary message  -> 1 byte result
//   'p' / 'q' a ping / pong payload                                    -> 1 byte result
//   'x' [4 bytes signed code][reason]: a close (code < 0: no payload)  -> 1 byte result
//   'r' -> [4 len][bytes to send][close sent][close received][input stopped]
//          [4 count] events, each [kind][op][more][4 code][4 len][data]
// The result byte is the TwsSendResult value. Exits on end of input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "core/wire/vrxWebSocket_Protocol.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace vrx;

void PutU32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(char(aValue >> shift));
}

uint32_t GetU32(std::string_view aIn) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < aIn.size(); ++i) v = (v << 8) | uint8_t(aIn[i]);
  return v;
}

bool ReadExact(std::string& aBuf, size_t aLength) {
  aBuf.resize(aLength);
  return aLength == 0 || std::fread(aBuf.data(), 1, aLength, stdin) == aLength;
}

void Reply(const std::string& aBody) {
  std::string head;
  PutU32(head, uint32_t(aBody.size()));
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(aBody.data(), 1, aBody.size(), stdout);
  std::fflush(stdout);
}

std::string HeaderValues(TvrxWSExtensions& aExtensions) {
  std::vector<std::string> lines;
  aExtensions.WriteHeader(lines);
  const std::string prefix = "Sec-WebSocket-Extensions: ";
  std::string value;
  for (const std::string& line : lines) {
    if (!value.empty()) value += ", ";
    value += line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
  }
  return value;
}

class TPeer {
public:
  explicit TPeer(bool aServer) : FServer(aServer), FHook(FExtensions) {
    FExtensions.SetMode(aServer ? appServer : appClient);
    auto& options = FProtocol.Options();
    options.Masked = !aServer;
    options.Reader.MasksRequired = aServer;
    options.Reader.MasksForbidden = !aServer;
    FProtocol.SetReadCompression(&FHook);
    FProtocol.SetWriteCompression(&FHook);
  }

  std::string Handle(char aCommand, std::string& aPayload) {
    switch (aCommand) {
      case 'c': Configure(aPayload); return {};
      case 'o': return HeaderValues(FExtensions);
      case 'n': return Negotiate(aPayload);
      case 'f': {
        std::string out;
        PutU32(out, uint32_t(FProtocol.ReceiveData(aPayload)));
        return out;
      }
      case 't': case 'b': {
        const auto op = aCommand == 't' ? TwsFrameOp::Text : TwsFrameOp::Binary;
        const std::string_view data = std::string_view(aPayload).substr(std::min<size_t>(4, aPayload.size()));
        return Result(FProtocol.SendData(op, data, true, true, GetU32(aPayload)));
      }
      case 'p': return Result(FProtocol.SendPing(aPayload));
      case 'q': return Result(FProtocol.SendPong(aPayload));
      case 'x': {
        const int code = int32_t(GetU32(aPayload));
        return Result(FProtocol.SendClose(code, std::string_view(aPayload).substr(std::min<size_t>(4, aPayload.size()))));
      }
      case 'r': return Read();
      default: return "error: unknown command";
    }
  }

private:
  static std::string Result(TwsSendResult aResult) { return std::string(1, char(aResult)); }

  void Configure(const std::string& aText) {
    std::istringstream in(aText);
    std::string line;
    auto& pmd = FExtensions.PerMessage_Deflate();
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      const long long value = std::stoll(line.substr(eq + 1));
      if (name == "deflate") pmd.SetEnabled(value != 0);
      else if (name == "client_max_window_bits") pmd.SetClientMaxWindowBits(int(value));
      else if (name == "server_max_window_bits") pmd.SetServerMaxWindowBits(int(value));
      else if (name == "client_no_context_takeover") pmd.SetClientNoContextTakeOver(value != 0);
      else if (name == "server_no_context_takeover") pmd.SetServerNoContextTakeOver(value != 0);
      else if (name == "max_message_bytes") FProtocol.Options().Reader.MaxMessageBytes = uint64_t(value);
      else if (name == "validate_utf8") FProtocol.Options().Reader.ValidateUTF8 = value != 0;
    }
  }

  std::string Negotiate(const std::string& aValue) {
    try {
      FExtensions.DecodeExtensions(aValue);
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
    return FServer ? HeaderValues(FExtensions) : std::string();
  }

  std::string Read() {
    std::string out;
    const std::string wire = FProtocol.DataToSend();
    PutU32(out, uint32_t(wire.size()));
    out += wire;
    out.push_back(char(FProtocol.IsCloseSent()));
    out.push_back(char(FProtocol.IsCloseReceived()));
    out.push_back(char(FProtocol.IsInputStopped()));
    const auto events = FProtocol.EventsReceived();
    PutU32(out, uint32_t(events.size()));
    for (const auto& e : events) {
      out.push_back(char(e.Kind));
      out.push_back(char(e.Op));
      out.push_back(char(e.More));
      PutU32(out, uint32_t(e.Code));
      PutU32(out, uint32_t(e.Payload().size()));
      out += e.Payload();
    }
    return out;
  }

  bool FServer;
  TvrxWSExtensions FExtensions;
  TvrxWSExtensionsHook FHook;
  TvrxWSWireProtocol FProtocol;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "client") != 0 && std::strcmp(argv[1], "server") != 0)) {
    std::fprintf(stderr, "usage: %s client|server\n", argv[0]);
    return 2;
  }
  TPeer peer(std::strcmp(argv[1], "server") == 0);
  std::string head, payload;
  while (ReadExact(head, 5)) {
    if (!ReadExact(payload, GetU32(std::string_view(head).substr(1)))) return 1;
    Reply(peer.Handle(head[0], payload));
  }
  return 0;
}
