// Our load balancer with two back-ends of ours, for the interop tests that play
// independent clients (curl, python3-websockets) against them. Everything listens on
// loopback. It prints one JSON line with the ports once both back-ends are linked
// and ready ({"balancer":N,"A":N,"B":N}), then one line per balancer event, and runs
// until its standard input closes.
//
// Options: --policy random|connections --secret TEXT (the balancer's and the
// back-ends' secret).
// Each back-end answers a client's "whoami" with its name and turns a client's
// "broadcast:TEXT" into its own Broadcast(TEXT). The input line "stop B" (or "stop A")
// stops and frees that back-end.
#include "connections/vrxWebSocket.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace vrx;

namespace {

std::mutex gOutLock;

void Out(const std::string& aLine) {
  std::lock_guard lock(gOutLock);
  std::cout << aLine << std::endl;
}

TComponentPtr<TvrxWebSocketServer> BackEnd(const std::string& aName, int aBalancerPort, const std::string& aSecret) {
  auto server = TComponent::Create<TvrxWebSocketServer>();
  server->SetPort(0);
  server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  TvrxWSLoadBalancerServer_Options& lb = server->LoadBalancer();
  lb.Enabled = true;
  lb.Host = "127.0.0.1";
  lb.Port = aBalancerPort;
  lb.Guid = aName;
  lb.Secret = aSecret;
  lb.AutoRegisterBindings = true;
  TvrxWebSocketServer* self = server.get();
  server->OnMessage = [self, aName](const TvrxWSConnectionPtr& c, const std::string& t) {
    if (t == "whoami")
      c->WriteData(aName);
    else if (t.rfind("broadcast:", 0) == 0)
      self->Broadcast(t.substr(10), "", "", {}, {});
  };
  server->OnLoadBalancerError = [aName](TComponent*, const std::string& e) {
    Out("{\"event\":\"backend-error\",\"backend\":\"" + aName + "\"}");
  };
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  std::string policy = "random", secret;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--policy") policy = argv[i + 1];
    if (name == "--secret") secret = argv[i + 1];
  }
  auto balancer = TComponent::Create<TvrxWebSocketLoadBalancerServer>();
  balancer->SetPort(0);
  balancer->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  balancer->LoadBalancer().LoadBalancing = policy == "connections" ? lbConnections : lbRandom;
  balancer->LoadBalancer().Secret = secret;
  std::atomic<int> ready{0};
  balancer->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
  balancer->OnClientConnect = [](const TvrxWSConnectionPtr&, const TvrxWSLoadBalancerClientConnection& c) {
    Out("{\"event\":\"client-connect\"}");
  };
  balancer->OnClientDisconnect = [](const TvrxWSConnectionPtr&, const TvrxWSLoadBalancerClientConnection& c) {
    Out("{\"event\":\"client-disconnect\"}");
  };
  balancer->OnServerDisconnect = [](const TvrxWSConnectionPtr&, int32_t) { Out("{\"event\":\"server-disconnect\"}"); };
  balancer->OnError = [](const TvrxWSConnectionPtr&, const std::string&) { Out("{\"event\":\"refused\"}"); };
  balancer->SetActive(true);
  const int port = balancer->Bindings()[0].Port;

  std::map<std::string, TComponentPtr<TvrxWebSocketServer>> backEnds;
  backEnds["A"] = BackEnd("A", port, secret);
  backEnds["B"] = BackEnd("B", port, secret);
  for (auto& [name, server] : backEnds) server->SetActive(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ready < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ready < 2) {
    Out("{\"error\":\"the back-ends did not link\"}");
    return 1;
  }
  Out("{\"balancer\":" + std::to_string(port) + ",\"A\":" + std::to_string(backEnds["A"]->Bindings()[0].Port) +
      ",\"B\":" + std::to_string(backEnds["B"]->Bindings()[0].Port) + "}");

  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("stop ", 0) == 0) backEnds.erase(line.substr(5));
  }
  backEnds.clear();
  balancer.reset();
  return 0;
}
