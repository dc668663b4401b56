// Our stream-bound connection (TvrxWSConnection_Indy over the in-memory pair) with
// several writer threads at once, driven over stdin/stdout, so that an independent
// implementation can check every byte it wrote: RFC 6455 5.4's order of fragments
// and permessage-deflate under concurrent writers.
//
// Usage: vrx_ws_connection_tool client|server
//
// Each request is [1 byte command][4 bytes big-endian length][payload]; each gets
// exactly one reply [4 bytes big-endian length][body]. Commands:
//   'c' settings, "name=value" lines (deflate, client_max_window_bits,
//       server_max_window_bits, client_no_context_takeover,
//       server_no_context_takeover)                                   -> ""
//   'o' the client's extension offer                                   -> header value
//   'n' a received extension header (offer or answer)  -> the server's answer value,
//       or "error: ..." when the header is refused
//   'w' writers: [4 pings] [4 writer count], then per writer [1 way] [4 piece size]
//       [4 message count] and per message [1 kind 't'|'b'] [4 length] [data].
//       Ways: 'f' WriteData/WriteBinary with the piece size as fragment size;
//       'p' in parts of the piece size (stmFirst, stmContinue ..., stmLast).
//       All writers and a thread sending the pings ("p0", "p1", ...) start together.
//       -> every byte the connection wrote, or "error: ..." when a write raised
// Exits on end of input.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

namespace {

using namespace vrx;

void PutU32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(char(aValue >> shift));
}

uint32_t GetU32(std::string_view aIn, size_t& aPos) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && aPos < aIn.size(); ++i) v = (v << 8) | uint8_t(aIn[aPos++]);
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

class TToolConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

struct TMessage {
  bool Binary;
  std::string Data;
};

struct TWriter {
  char Way;
  uint32_t Piece;
  std::vector<TMessage> Messages;
};

class TTool {
public:
  explicit TTool(bool aServer) : FServer(aServer) {
    std::tie(FLocal, FPeer) = TIdIOHandlerMemory::Pair();
    FConnection->Transport = trpRFC6455;
    FConnection->Masked = !aServer;
    FConnection->SetEnabled(true);
    FConnection->SetTCPConnection(std::make_shared<TIdTCPConnection>(FLocal));
    FConnection->Extensions().SetMode(aServer ? appServer : appClient);
  }

  std::string Handle(char aCommand, const std::string& aPayload) {
    switch (aCommand) {
      case 'c': Configure(aPayload); return {};
      case 'o': return HeaderValues();
      case 'n': return Negotiate(aPayload);
      case 'w': return RunWriters(aPayload);
      default: return "error: unknown command";
    }
  }

private:
  void Configure(const std::string& aText) {
    std::istringstream in(aText);
    std::string line;
    auto& pmd = FConnection->Extensions().PerMessage_Deflate();
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      const int value = std::stoi(line.substr(eq + 1));
      if (name == "deflate") pmd.SetEnabled(value != 0);
      else if (name == "client_max_window_bits") pmd.SetClientMaxWindowBits(value);
      else if (name == "server_max_window_bits") pmd.SetServerMaxWindowBits(value);
      else if (name == "client_no_context_takeover") pmd.SetClientNoContextTakeOver(value != 0);
      else if (name == "server_no_context_takeover") pmd.SetServerNoContextTakeOver(value != 0);
    }
  }

  std::string HeaderValues() {
    std::vector<std::string> lines;
    FConnection->Extensions().WriteHeader(lines);
    const std::string prefix = "Sec-WebSocket-Extensions: ";
    std::string value;
    for (const std::string& line : lines) {
      if (!value.empty()) value += ", ";
      value += line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
    }
    return value;
  }

  std::string Negotiate(const std::string& aValue) {
    try {
      FConnection->Extensions().DecodeExtensions(aValue);
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
    return FServer ? HeaderValues() : std::string();
  }

  static void Write(TToolConnection& aConnection, const TMessage& aMessage, int32_t aSize, TwsStreaming aStreaming) {
    if (aMessage.Binary)
      aConnection.WriteBinary(aMessage.Data, aSize, aStreaming);
    else
      aConnection.WriteData(aMessage.Data, aSize, aStreaming);
  }

  static void WriteInParts(TToolConnection& aConnection, const TMessage& aMessage, size_t aPiece) {
    if (aPiece == 0) aPiece = 1;
    for (size_t pos = 0; pos == 0 || pos < aMessage.Data.size(); pos += aPiece) {
      const bool first = pos == 0, last = pos + aPiece >= aMessage.Data.size();
      const TwsStreaming streaming = first ? (last ? stmNone : stmFirst) : (last ? stmLast : stmContinue);
      Write(aConnection, {aMessage.Binary, aMessage.Data.substr(pos, aPiece)}, 0, streaming);
    }
  }

  std::string RunWriters(const std::string& aPayload) {
    size_t pos = 0;
    const uint32_t pings = GetU32(aPayload, pos);
    std::vector<TWriter> writers(GetU32(aPayload, pos));
    for (auto& writer : writers) {
      writer.Way = pos < aPayload.size() ? aPayload[pos++] : 'f';
      writer.Piece = GetU32(aPayload, pos);
      writer.Messages.resize(GetU32(aPayload, pos));
      for (auto& message : writer.Messages) {
        message.Binary = pos < aPayload.size() && aPayload[pos++] == 'b';
        const uint32_t length = GetU32(aPayload, pos);
        message.Data = aPayload.substr(pos, length);
        pos += length;
      }
    }
    std::atomic<int> ready{0};
    const int threads = int(writers.size()) + 1;
    auto startTogether = [&] {
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
    };
    std::string error;
    std::mutex errorLock;
    auto guarded = [&](auto&& aWork) {
      try {
        aWork();
      } catch (const Exception& e) {
        std::lock_guard lock(errorLock);
        error = "error: " + e.Message();
      }
    };
    std::vector<std::thread> running;
    for (const auto& writer : writers)
      running.emplace_back([&, &writer = writer] {
        startTogether();
        guarded([&] {
          for (const auto& message : writer.Messages) {
            if (writer.Way == 'p')
              WriteInParts(*FConnection, message, writer.Piece);
            else
              Write(*FConnection, message, int32_t(writer.Piece), stmNone);
          }
        });
      });
    running.emplace_back([&] {
      startTogether();
      guarded([&] {
        for (uint32_t i = 0; i < pings; ++i) FConnection->Ping("p" + std::to_string(i));
      });
    });
    for (auto& t : running) t.join();
    if (!error.empty()) return error;
    std::string wire;
    while (FPeer->CheckForDataOnSource(0)) {
    }
    FPeer->ReadBuffered(wire, -1);
    return wire;
  }

  bool FServer;
  std::shared_ptr<TIdIOHandlerMemory> FLocal, FPeer;
  std::shared_ptr<TToolConnection> FConnection = std::make_shared<TToolConnection>();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "client") != 0 && std::strcmp(argv[1], "server") != 0)) {
    std::fprintf(stderr, "usage: %s client|server\n", argv[0]);
    return 2;
  }
  TTool tool(std::strcmp(argv[1], "server") == 0);
  std::string head, payload;
  while (ReadExact(head, 5)) {
    size_t pos = 1;
    if (!ReadExact(payload, GetU32(head, pos))) return 1;
    Reply(tool.Handle(head[0], payload));
  }
  return 0;
}
