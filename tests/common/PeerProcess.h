// Runs a peer program (a Python fixture, a Node script) for one test and stops it when
// the object goes: closing its standard input ends it. The program prints one JSON
// line with what the test needs (ports, paths) before it serves; Port and Text read
// its members. A program that takes commands on its standard input (the service
// fixtures) answers each with one line: Command sends a line and returns the answer.
#pragma once

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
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
    // Close-on-exec: a program started later must not hold this one's standard input
    // open, or closing it would not end this one.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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
    FStdout = out[0];
    if (!ReadLine(FInfo, kStartMs)) {
      Stop();
      throw std::runtime_error("the peer did not start: " + aCommand);
    }
  }
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // A Python fixture below tests/, run with Debian's interpreter.
  static std::string Python(const std::string& aScript, const std::string& aArgs = "") {
    return "/usr/bin/python3 " + std::string(VRX_TEST_DATA) + "/" + aScript + " " + aArgs;
  }

  // Writes aLine (without its line end) to the program and returns the line it
  // answers (without the line end). Raises when the program is gone or gives no
  // answer within aTimeoutMs.
  std::string Command(const std::string& aLine, int aTimeoutMs = 30000) {
    std::lock_guard lock(FCommandLock);
    const std::string line = aLine + "\n";
    // A program that ended must fail the test, not end it with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(FStdin, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the peer is gone (writing \"" + aLine + "\")");
      done += size_t(n);
    }
    std::string answer;
    if (!ReadLine(answer, aTimeoutMs)) throw std::runtime_error("no answer from the peer to \"" + aLine + "\"");
    return answer;
  }

  // The first line the program printed.
  const std::string& Info() const { return FInfo; }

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
    if (FStdout >= 0) close(FStdout);
    FStdout = -1;
    FPid = -1;
  }

  // One line of the program's output into aLine (without the line end); false at its
  // end or when aTimeoutMs passed first.
  bool ReadLine(std::string& aLine, int aTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      const size_t eol = FPending.find('\n');
      if (eol != std::string::npos) {
        aLine = FPending.substr(0, eol);
        FPending.erase(0, eol + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{FStdout, POLLIN, 0};
      const int ready = poll(&p, 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[65536];
      const ssize_t n = read(FStdout, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      FPending.append(buffer, size_t(n));
    }
  }

  std::string Value(const std::string& aName) const {
    std::smatch m;
    const std::regex number("\"" + aName + "\": ?([0-9]+)");
    const std::regex text("\"" + aName + "\": ?\"([^\"]*)\"");
    if (std::regex_search(FInfo, m, number) || std::regex_search(FInfo, m, text)) return m[1];
    throw std::runtime_error("no peer value " + aName);
  }

  // How long a program may take to print its first line (a loaded machine, a test CA
  // made on the way).
  static constexpr int kStartMs = 60000;

  pid_t FPid = -1;
  int FStdin = -1;
  int FStdout = -1;
  std::string FInfo;
  std::string FPending;
  std::mutex FCommandLock;
};

}  // namespace vrx::test
