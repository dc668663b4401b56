// An echo server on our WebSocket server, for the load benchmarks: every text and
// binary message goes back to its sender as it came.
//
// Usage: ws_echo_server PORT [BIND_IP]   (PORT 0: any free port; BIND_IP: 127.0.0.1)
// Prints "listening PORT" once it accepts connections and runs until SIGINT or
// SIGTERM.
#include "connections/server/vrxWebSocket_Server.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>

using namespace vrx;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [BIND_IP]\n", argv[0]);
    return 2;
  }
  // Connection threads inherit the blocked signals; only the main thread takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto server = TComponent::Create<TvrxWSServer>();
  const std::string ip = argc > 2 ? argv[2] : "127.0.0.1";
  server->SetPort(std::stoi(argv[1]));  // 0: a port the system picks
  server->Bindings().push_back({ip, 0, ip.find(':') != std::string::npos ? Id_IPv6 : Id_IPv4});
  server->Options().MaxRequestHeadBytes = 16384;
  server->OnMessage = [](const TvrxWSConnectionPtr& c, const std::string& aText) { c->WriteData(aText); };
  server->OnBinary = [](const TvrxWSConnectionPtr& c, const TvrxBytesStream& aData) { c->WriteData(aData); };
  try {
    server->SetActive(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("listening %d\n", server->Bindings()[0].Port);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  server->SetActive(false);
  return 0;
}
