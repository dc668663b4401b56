// Our server connection's opening handshake as a filter, for the interop tests that
// play an independent client against it: the client's bytes (its request, maybe
// followed by frames) come on stdin, the server's answer goes to stdout. When the
// connection opens, every text message that came behind the request is echoed.
//
// Arguments, each name=value: protocols (the server's comma list), origins
// (OriginsAllowed), tls (0/1), deflate (0/1: permessage-deflate enabled), hixie
// (0/1: hixie-76 enabled). Exit code 0: opened; 2: refused (the refusal's text on
// stderr).
#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

#include <iostream>
#include <iterator>
#include <map>
#include <string>

int main(int argc, char** argv) {
  using namespace vrx;
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) args[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  auto [local, peer] = TIdIOHandlerMemory::Pair();
  auto connection = std::make_shared<TvrxWSConnectionServer>();
  connection->ReadTimeOut = 0;
  connection->RequestHeadTimeOutMs = 500;
  connection->Protocol = args["protocols"];
  connection->ServerOriginsAllowed = args["origins"];
  connection->ServerSSL = args["tls"] == "1";
  connection->ServerSpecifications.Drafts.Hixie76 = args["hixie"] != "0";
  connection->Extensions().PerMessage_Deflate().SetEnabled(args["deflate"] == "1");
  connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
  connection->OnMessage = [](const TvrxWSConnectionPtr& aConnection, const std::string& aText) {
    aConnection->WriteData(aText);
  };
  peer->Write(input);

  int code = 0;
  try {
    connection->ReadData(true);
    while (local->CheckForDataOnSource(0)) {
    }
    connection->ReadData(true);
  } catch (const TvrxWSException& e) {
    std::cerr << e.Message() << "\n";
    code = 2;
  }
  std::string answer;
  while (peer->CheckForDataOnSource(0)) {
  }
  peer->ReadBuffered(answer, -1);
  std::cout.write(answer.data(), std::streamsize(answer.size()));
  std::cout.flush();
  return code;
}
