// Starts tests/common/net_peers.py (real HTTP, HTTPS, proxy and SOCKS peers on
// 127.0.0.1) for one test and stops it when the object goes: closing the script's
// standard input ends it, and it removes what it made. Ports and paths come from the
// one JSON line it prints.
#pragma once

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
  explicit TNetPeers(const std::string& aOptions = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string script = std::string(VRX_TEST_DATA) + "/common/net_peers.py";
      std::string command = "exec /usr/bin/python3 " + script + " " + aOptions;
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    FStdout = fdopen(out[0], "r");
    char line[4096];
    if (!fgets(line, sizeof line, FStdout)) throw std::runtime_error("the peers did not start");
    FInfo = line;
  }
  ~TNetPeers() {
    close(FStdin);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        fclose(FStdout);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    fclose(FStdout);
  }
  TNetPeers(const TNetPeers&) = delete;
  TNetPeers& operator=(const TNetPeers&) = delete;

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

  int Port(const std::string& aName) const { return std::stoi(Value(aName)); }
  std::string Text(const std::string& aName) const { return Value(aName); }
  std::string Url(const std::string& aPath, const std::string& aServer = "http") const {
    const bool tls = aServer.rfind("https", 0) == 0;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port(aServer)) + aPath;
  }
  std::string ReadFile(const std::string& aName) const {
    std::ifstream in(Value(aName));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::string Value(const std::string& aName) const {
    std::smatch m;
    const std::regex number("\"" + aName + "\": ([0-9]+)");
    const std::regex text("\"" + aName + "\": \"([^\"]*)\"");
    if (std::regex_search(FInfo, m, number) || std::regex_search(FInfo, m, text)) return m[1];
    throw std::runtime_error("no peer value " + aName);
  }

  pid_t FPid = -1;
  int FStdin = -1;
  FILE* FStdout = nullptr;
  std::string FInfo;
};

}  // namespace vrx::test
