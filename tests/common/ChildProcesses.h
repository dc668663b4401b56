// Runs this test program again in child processes, each told what to do through one
// environment variable, and checks how each ends: for tests of what a program does
// when it returns from main (threads, queues and sockets still in use at exit).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vrx::test {

class TChildProcesses {
public:
  // Starts the program with aFilter, aEnv set to aSpec, its output in a log of its own.
  void Start(std::string aName, const char* aEnv, const std::string& aSpec, const std::string& aFilter) {
    if (FPath.empty()) {
      char path[4096];
      const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
      if (n <= 0) {
        ADD_FAILURE() << "cannot find this program";
        return;
      }
      FPath.assign(path, size_t(n));
    }
    TChild child;
    child.Name = std::move(aName);
    child.Log = ::testing::TempDir() + "child-" + std::to_string(::getpid()) + "-" +
                std::to_string(FChildren.size()) + ".log";
    child.Pid = ::fork();
    if (child.Pid < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    if (child.Pid == 0) {
      const int log = ::open(child.Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::setenv(aEnv, aSpec.c_str(), 1);
      const std::string filter = "--gtest_filter=" + aFilter;
      ::execl(FPath.c_str(), FPath.c_str(), filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    FChildren.push_back(std::move(child));
  }

  // Waits until every child has ended or aLimit has passed since the first start (a
  // child still running then is killed and fails), then expects of each: status 0 and
  // no sanitizer report in its output.
  void ExpectEachEndsCleanly(std::chrono::seconds aLimit) {
    size_t left = FChildren.size();
    while (left > 0 && std::chrono::steady_clock::now() - FStart < aLimit) {
      for (TChild& c : FChildren) {
        if (c.Done) continue;
        if (::waitpid(c.Pid, &c.Status, WNOHANG) == c.Pid) {
          c.Done = true;
          --left;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (TChild& c : FChildren) {
      SCOPED_TRACE(c.Name);
      if (!c.Done) {
        ::kill(c.Pid, SIGKILL);
        ::waitpid(c.Pid, &c.Status, 0);
        ADD_FAILURE() << "still ending after " << aLimit.count() << " s";
        continue;
      }
      std::string log;
      if (std::FILE* f = std::fopen(c.Log.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, got);
        std::fclose(f);
      }
      std::remove(c.Log.c_str());
      EXPECT_TRUE(WIFEXITED(c.Status) && WEXITSTATUS(c.Status) == 0)
          << "status " << c.Status << "\n" << log.substr(0, 4000);
      EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log.substr(0, 4000);
      EXPECT_EQ(log.find("runtime error"), std::string::npos) << log.substr(0, 4000);
    }
  }

private:
  struct TChild {
    std::string Name;
    pid_t Pid = -1;
    std::string Log;
    int Status = 0;
    bool Done = false;
  };
  std::string FPath;
  std::vector<TChild> FChildren;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

}  // namespace vrx::test
