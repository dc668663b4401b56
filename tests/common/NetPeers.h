// Starts tests/common/net_peers.py (real HTTP, HTTPS, proxy and SOCKS peers on
// 127.0.0.1) for one test and stops it when the object goes: closing the script's
// standard input ends it, and it removes what it made. Ports and paths come from the
// one JSON line it prints.
#pragma once

#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrx::test {

class TNetPeers {
public:
  explicit TNetPeers(const std::string& aOptions = "")
      : FProcess(TPeerProcess::Python("common/net_peers.py", aOptions + CADirOption())) {}

  // A loopback port that was free a moment ago (nothing listens on it).
  struct TFreePort {
    TFreePort() {
      const int h = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      bind(h, reinterpret_cast<sockaddr*>(&a), len);
      getsockname(h, reinterpret_cast<sockaddr*>(&a), &len);
      Port = ntohs(a.sin_port);
      close(h);
    }
    int Port = 0;
  };

  int Port(const std::string& aName) const { return FProcess.Port(aName); }
  std::string Text(const std::string& aName) const { return FProcess.Text(aName); }
  std::string Url(const std::string& aPath, const std::string& aServer = "http") const {
    const bool tls = aServer.rfind("https", 0) == 0;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port(aServer)) + aPath;
  }
  std::string ReadFile(const std::string& aName) const { return FProcess.ReadFile(aName); }

private:
  // The build tree's test CA folder (made once for every test), when the build names it.
  static std::string CADirOption() {
#ifdef VRX_TEST_CA_DIR
    return std::string(" --ca-dir ") + VRX_TEST_CA_DIR;
#else
    return {};
#endif
  }

  TPeerProcess FProcess;
};

}  // namespace vrx::test
