// Our WebSocket client connection (request, answer check, first frames) driven over
// stdin/stdout, so that an independent server implementation can answer it byte for
// byte without sockets. The connection runs over the in-memory IO handler pair.
//
// Usage: vrx_ws_client_handshake_tool <host> <port> <tls 0|1> <protocols> <deflate 0|1>
//
// 1. Writes [4 bytes big-endian length][the upgrade request].
// 2. Reads [4 bytes big-endian length][the server's bytes: answer and frames].
// 3. Runs the read pass twice (answer, then frames) and writes
//    [4 bytes length][lines]: "result=enabled" or "result=<class>: <message>",
//    "protocol=<agreed>", "deflate=0|1", then one "message=<text>" per text received.
#include <cstdint>
#include <cstdio>
#include <string>

#include "connections/client/vrxWebSocket_Client_Connection.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

namespace {

using namespace vrx;

void Put(const std::string& aBody) {
  std::string head;
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(char(uint32_t(aBody.size()) >> shift));
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(aBody.data(), 1, aBody.size(), stdout);
  std::fflush(stdout);
}

bool Get(std::string& aBody) {
  unsigned char head[4];
  if (std::fread(head, 1, 4, stdin) != 4) return false;
  const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  aBody.resize(length);
  return length == 0 || std::fread(aBody.data(), 1, length, stdin) == length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s host port tls protocols deflate\n", argv[0]);
    return 2;
  }
  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = std::make_shared<TvrxWSConnectionClient>();
  connection->Transport = trpRFC6455;
  connection->Masked = true;
  connection->ReadTimeOut = 0;
  connection->Host = argv[1];
  connection->ServerPort = std::stoi(argv[2]);
  connection->TLS = std::string(argv[3]) == "1";
  connection->Protocol = argv[4];
  connection->Extensions().SetMode(appClient);
  connection->Extensions().PerMessage_Deflate().SetEnabled(std::string(argv[5]) == "1");
  std::string messages;
  connection->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    messages += "message=" + aText + "\n";
  };

  connection->DoInitialize(std::make_shared<TIdTCPConnection>(local));
  std::string request;
  while (peer->CheckForDataOnSource(0)) {
  }
  peer->ReadBuffered(request, -1);
  Put(request);

  std::string answer;
  if (!Get(answer)) return 1;
  peer->Write(answer);
  std::string result = "enabled";
  try {
    connection->ReadData(false);
    if (connection->Enabled()) connection->ReadData(false);
  } catch (const Exception& e) {
    result = std::string(e.ClassName()) + ": " + e.Message();
  }
  Put("result=" + result + "\nprotocol=" + connection->Protocol + "\ndeflate=" +
      (connection->Extensions().PerMessage_Deflate().Active() ? "1" : "0") + "\n" + messages);
  return 0;
}
