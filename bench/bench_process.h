// What the side-by-side load benchmarks need of processes: a peer program driven over
// pipes, the CPU time of this process and of another one, and medians.
//
// CPU times are user plus system time. This process's comes from getrusage; another
// process's from /proc/<pid>/stat, in clock ticks (10 ms here), so only runs of a
// second or more read it well.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vrx::bench {

// CPU seconds this process has used.
inline double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process has used, from /proc.
inline double ProcessCpuSeconds(pid_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The value at fraction aAt (0..1) of the sorted values, by nearest rank.
inline double Median(std::vector<double> aValues, double aAt = 0.5) {
  std::sort(aValues.begin(), aValues.end());
  const size_t i = size_t(aAt * double(aValues.size() - 1) + 0.5);
  return aValues[std::min(i, aValues.size() - 1)];
}

inline bool Exists(const std::string& aPath) {
  struct stat s{};
  return stat(aPath.c_str(), &s) == 0;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg shows them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A child program with its standard input and output on pipes (run by /bin/sh in
// aDirectory when one is given); closing its input ends it.
class TChild {
public:
  explicit TChild(const std::string& aCommand, const std::string& aDirectory = std::string()) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (!aDirectory.empty() && chdir(aDirectory.c_str()) != 0) _exit(127);
      execl("/bin/sh", "sh", "-c", ("exec " + aCommand).c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = fdopen(out[0], "r");
  }
  ~TChild() {
    close(FIn);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        fclose(FOut);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    fclose(FOut);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  void Send(const std::string& aLine) {
    const std::string line = aLine + "\n";
    if (write(FIn, line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("pipe write failed");
  }
  pid_t Pid() const { return FPid; }
  // The next line the child wrote, without its line end.
  std::string Line() {
    char buffer[4096];
    if (!fgets(buffer, sizeof buffer, FOut)) throw std::runtime_error("the child ended");
    std::string s(buffer);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

private:
  pid_t FPid = -1;
  int FIn = -1;
  FILE* FOut = nullptr;
};

}  // namespace vrx::bench
