// One back-end server of ours in a process of its own, linked to a balancer on
// loopback, for the balancer tests whose back-ends must not share the balancer's
// process (its scheduling, its memory, its threads; a test may stop it whole with
// SIGSTOP). It listens on 127.0.0.1, prints {"port":N,"pid":N} once it listens, and answers one line per input line until its standard
// input closes:
// - "broadcast COUNT SIZE": COUNT broadcasts of SIZE bytes each, "<i>|" padded with
//   'm', from one thread; answers "sent COUNT" once the last call returned.
// - "status": {"linkDrops":N,"linkErrors":N,"clients":N,"linked":0|1,"linkCode":N,
//   "linkError":"..."}: the close code of the last link drop and the last link error
//   (quotes and controls left out), for a test to say why a link went.
//
// Options: --balancer PORT (required), --name GUID, --write-timeout MS (the server's
// and its link's write time-out; 0: the defaults), --max-send-buffer BYTES (the
// server's send bound; 0: the default).
#include "connections/vrxWebSocket.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

#include <unistd.h>

using namespace vrx;

int main(int argc, char** argv) {
  int balancerPort = 0;
  int32_t writeTimeOut = 0;
  uint64_t maxSendBuffer = 0;
  std::string name = "backend";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--balancer") balancerPort = std::stoi(value);
    if (option == "--name") name = value;
    if (option == "--write-timeout") writeTimeOut = std::stoi(value);
    if (option == "--max-send-buffer") maxSendBuffer = std::stoull(value);
  }
  if (balancerPort <= 0) {
    std::cout << "{\"error\":\"--balancer PORT is required\"}" << std::endl;
    return 2;
  }
  std::atomic<int> linkDrops{0}, linkErrors{0}, clients{0};
  std::atomic<bool> linked{false};
  std::atomic<int32_t> linkCode{0};
  std::mutex errorLock;
  std::string linkError;
  auto server = TComponent::Create<TvrxWebSocketServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  if (writeTimeOut > 0) server->Options().WriteTimeOut = writeTimeOut;
  if (maxSendBuffer > 0) server->Options().MaxSendBufferBytes = maxSendBuffer;
  TvrxWSLoadBalancerServer_Options& lb = server->LoadBalancer();
  lb.Enabled = true;
  lb.Host = "127.0.0.1";
  lb.Port = balancerPort;
  lb.Guid = name;
  lb.AutoRegisterBindings = true;
  server->OnConnect = [&](const TvrxWSConnectionPtr&) { ++clients; };
  server->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { --clients; };
  // The link writes with the server's time-out, set on its own thread before the
  // balancer relays anything to it.
  server->OnLoadBalancerConnect = [&](const TvrxWSConnectionPtr& aLink) {
    if (auto link = std::dynamic_pointer_cast<TvrxWSConnection_Base_Indy>(aLink); link && writeTimeOut > 0)
      link->WriteTimeOut = writeTimeOut;
    linked = true;
  };
  server->OnLoadBalancerDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) {
    linkCode = aCode;
    linked = false;
    ++linkDrops;
  };
  server->OnLoadBalancerError = [&](TComponent*, const std::string& aError) {
    std::lock_guard lock(errorLock);
    linkError.clear();
    for (char c : aError)
      if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= ' ') linkError += c;
    ++linkErrors;
  };
  server->SetActive(true);
  std::cout << "{\"port\":" << server->Bindings()[0].Port << ",\"pid\":" << getpid() << "}" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("broadcast ", 0) == 0) {
      const size_t gap = line.find(' ', 10);
      const int count = std::stoi(line.substr(10, gap - 10));
      const size_t size = std::stoul(line.substr(gap + 1));
      for (int i = 0; i < count; ++i) {
        std::string text = std::to_string(i) + "|";
        text.resize(std::max(size, text.size()), 'm');
        server->Broadcast(text, "", "", {}, {});
      }
      std::cout << "sent " << count << std::endl;
    } else if (line == "status") {
      std::cout << "{\"linkDrops\":" << linkDrops << ",\"linkErrors\":" << linkErrors << ",\"clients\":" << clients
                << ",\"linked\":" << (linked ? 1 : 0) << ",\"linkCode\":" << linkCode;
      std::lock_guard lock(errorLock);
      std::cout << ",\"linkError\":\"" << linkError << "\"}" << std::endl;
    } else {
      std::cout << "{\"error\":\"unknown command\"}" << std::endl;
    }
  }
  server->SetActive(false);
  return 0;
}
