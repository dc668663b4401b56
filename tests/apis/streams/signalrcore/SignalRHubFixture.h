// Starts the SignalR Core hub fixture (tests/interop/signalr_hub_fixture.mjs, Node) on
// 127.0.0.1 for one test and stops it when the object goes (closing its standard
// input ends it). The fixture's log of negotiations and connections is read over
// HTTP.
#pragma once

#include "http/vrxHTTP_Client.h"
#include "../../../common/NetPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrx::test {

class TSignalRHubFixture {
public:
  explicit TSignalRHubFixture(const std::string& aOptions = "")
      : FProcess("/usr/bin/node " + std::string(VRX_TEST_DATA) +
                 "/interop/signalr_hub_fixture.mjs --lifetime-s 120 " + aOptions),
        Port(FProcess.Port("port")) {}

  std::string Url(const std::string& aPath) const { return "http://127.0.0.1:" + std::to_string(Port) + aPath; }
  // The fixture's log as JSON text.
  std::string Log() const {
    TvrxIdHTTP http;
    return http.Get(Url("/_fixture/log"));
  }

private:
  TPeerProcess FProcess;

public:
  const int Port;
};

// tinyproxy on 127.0.0.1 that tunnels (HTTP CONNECT) to one port only, for one test.
class TTinyProxy {
public:
  explicit TTinyProxy(int aTargetPort) {
    char dir[] = "/tmp/vrxtinyproxyXXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    FDir = dir;
    Port = TNetPeers::TFreePort().Port;
    const std::string conf = FDir + "/tp.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + conf);
    fprintf(f, "Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 8\nLogFile \"%s/tp.log\"\n"
               "LogLevel Connect\nDisableViaHeader Yes\nConnectPort %d\n",
            Port, FDir.c_str(), aTargetPort);
    fclose(f);
    FPid = fork();
    if (FPid == 0) {
      execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TTinyProxy() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    std::system(("rm -rf " + FDir).c_str());
  }
  TTinyProxy(const TTinyProxy&) = delete;
  TTinyProxy& operator=(const TTinyProxy&) = delete;

  // What tinyproxy wrote about the connections it made.
  std::string LogText() const {
    std::string out;
    if (FILE* f = fopen((FDir + "/tp.log").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      fclose(f);
    }
    return out;
  }

  int Port = 0;

private:
  bool Listening() const {
    const int h = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Port));
    const bool ok = connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(h);
    return ok;
  }

  std::string FDir;
  pid_t FPid = -1;
};

}  // namespace vrx::test
