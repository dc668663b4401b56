// Runs a peer program (a Python fixture, a Node script) for one test and stops it when
// the object goes: closing its standard input ends it. The program prints one JSON
// line with what the test needs (ports, paths) before it serves; Port and Text read
// its members.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrx::test {

class TPeerProcess {
public:
  // aCommand runs under /bin/sh; paths below tests/ are given relative to VRX_TEST_DATA
  // by the callers.
  explicit TPeerProcess(const std::string& aCommand) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string command = "exec " + aCommand;
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    FStdout = fdopen(out[0], "r");
    char line[4096];
    if (!fgets(line, sizeof line, FStdout)) {
      Stop();
      throw std::runtime_error("the peer did not start: " + aCommand);
    }
    FInfo = line;
  }
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // A Python fixture below tests/, run with Debian's interpreter.
  static std::string Python(const std::string& aScript, const std::string& aArgs = "") {
    return "/usr/bin/python3 " + std::string(VRX_TEST_DATA) + "/" + aScript + " " + aArgs;
  }

  int Port(const std::string& aName) const { return std::stoi(Value(aName)); }
  std::string Text(const std::string& aName) const { return Value(aName); }
  std::string ReadFile(const std::string& aName) const {
    std::ifstream in(Value(aName));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  void Stop() {
    if (FPid <= 0) return;
    if (FStdin >= 0) close(FStdin);
    FStdin = -1;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(FPid, nullptr, WNOHANG) == FPid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FStdout) fclose(FStdout);
    FStdout = nullptr;
    FPid = -1;
  }

  std::string Value(const std::string& aName) const {
    std::smatch m;
    const std::regex number("\"" + aName + "\": ?([0-9]+)");
    const std::regex text("\"" + aName + "\": ?\"([^\"]*)\"");
    if (std::regex_search(FInfo, m, number) || std::regex_search(FInfo, m, text)) return m[1];
    throw std::runtime_error("no peer value " + aName);
  }

  pid_t FPid = -1;
  int FStdin = -1;
  FILE* FStdout = nullptr;
  std::string FInfo;
};

// Polls aDone every few milliseconds until it holds or aTimeoutMs passed.
template <class F>
bool WaitUntil(F&& aDone, int aTimeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= end) return aDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vrx::test
