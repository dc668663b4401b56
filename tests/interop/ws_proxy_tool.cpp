// Our WebSocket-to-TCP proxy server for the interop tests: listens on 127.0.0.1 (a
// port the system picks), relays every WebSocket connection to the target, and
// prints one JSON line with its port (or the error that stopped its activation)
// followed by one line per event. It runs until its standard input closes.
//
// Options: --target-host H --target-port N --tls (TLS to the target, verified against
// the system store: SSL_CERT_FILE names a test CA) --binary (target data as binary
// messages) --origins LIST --host-names LIST.
#include "connections/vrxWebSocket.h"

#include "ToolLines.h"

#include <iostream>
#include <string>
#include <vector>

using namespace vrx;
using test::Json;
using test::Out;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto server = TComponent::Create<TvrxWebSocketProxyServer>();
  server->SetPort(0);
  server->HeartBeat().Enabled = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--target-host") server->Proxy().Host = next();
    else if (a == "--target-port") server->Proxy().Port = std::stoi(next());
    else if (a == "--tls") server->Proxy().TLS = true;
    else if (a == "--binary") server->Proxy().MessageType = mtBinary;
    else if (a == "--origins") server->SecurityOptions().OriginsAllowed = next();
    else if (a == "--host-names") server->SecurityOptions().HostNamesAllowed = next();
  }
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  server->OnConnect = [](const TvrxWSConnectionPtr& c) {
    Out("{\"event\":\"connect\",\"path\":" + Json(c->URL()) + "}");
  };
  server->OnDisconnect = [](const TvrxWSConnectionPtr&, int32_t aCode) {
    Out("{\"event\":\"disconnect\",\"code\":" + std::to_string(aCode) + "}");
  };
  server->OnException = [](const TvrxWSConnectionPtr&, const Exception& e) {
    Out("{\"event\":\"exception\",\"text\":" + Json(e.Message()) + "}");
  };
  try {
    server->SetActive(true);
  } catch (const std::exception& e) {
    Out("{\"error\":" + Json(e.what()) + "}");
    return 1;
  }
  Out("{\"ports\":[" + std::to_string(server->Bindings().front().Port) + "],\"version\":" +
      Json(server->Version()) + "}");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->SetActive(false);
  return 0;
}
