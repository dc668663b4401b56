#include "shell/vrxProgram.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/wire/vrxWebSocket_FrameReader.h"
#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxCommand_SignalRCore.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {

namespace {

void WriteBanner() {
  WriteConsoleLine("vrx-console - drives WebSocket, TCP and SignalR Core connections with JSON commands");
  WriteConsoleLine("version 2023.1.0");
  WriteConsoleLine("   Type HELP for the list of commands and EXIT to quit.");
  WriteConsoleLine("   Each command is one JSON object on one line; each event comes back as one line.");
  WriteConsoleLine("   Start with -server to accept commands over WebSocket and plain TCP as well.");
}

// A console line is one command, held to the size of one message.
constexpr size_t kMaxLineBytes = kwsDefaultMaxMessageBytes;

enum class TLineRead { Line, TooLong, End, Woken };

// Standard input, read from its descriptor so that the wait for a line also ends when
// the program is woken (ConsoleWakeHandle: standard output failed, or a stop signal).
class TConsoleInput {
public:
  explicit TConsoleInput(int aHandle) : FHandle(aHandle), FBuffer(64 * 1024) {}

  // Reads one line without its end-of-line characters (LF, or CR LF). A line longer
  // than aMaxBytes is read to its end but not kept (TooLong), so that no input can fill
  // the memory; the next line is read as usual. A last line without its LF counts.
  TLineRead ReadLine(std::string& aLine, size_t aMaxBytes) {
    aLine.clear();
    size_t length = 0;  // of the whole line, kept or not
    for (;;) {
      const int c = Next();
      if (c == kWoken) return TLineRead::Woken;
      if (c == kEnd) {
        if (length == 0) return TLineRead::End;
        break;
      }
      if (c == '\n') break;
      // One byte beyond the limit is kept for a CR that ends the line.
      if (++length <= aMaxBytes + 1) aLine += char(c);
    }
    if (length <= aMaxBytes + 1 && !aLine.empty() && aLine.back() == '\r') {
      aLine.pop_back();
      --length;
    }
    if (length > aMaxBytes) {
      aLine = std::string();  // give the memory back
      return TLineRead::TooLong;
    }
    return TLineRead::Line;
  }

private:
  static constexpr int kEnd = -1;
  static constexpr int kWoken = -2;

  int Next() {
    if (FPos == FEnd && !Fill()) return FWoken ? kWoken : kEnd;
    return static_cast<unsigned char>(FBuffer[FPos++]);
  }

  // Waits for input or a wake; false at the end of input (or a read error) or when woken.
  bool Fill() {
    FPos = FEnd = 0;
    pollfd wait[2] = {{FHandle, POLLIN, 0}, {ConsoleWakeHandle(), POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(wait, wait[1].fd >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (wait[1].revents != 0) {
        FWoken = true;
        return false;
      }
      if (wait[0].revents == 0) continue;
      const ssize_t n = ::read(FHandle, FBuffer.data(), FBuffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      FEnd = size_t(n);
      return true;
    }
  }

  int FHandle;
  std::vector<char> FBuffer;
  size_t FPos = 0;
  size_t FEnd = 0;
  bool FWoken = false;
};

// How long the end that a stop signal asks for may take before the process ends
// without it, and the exit status then: standard output that nobody reads holds the
// lines of that end, and every thread that prints, for ever.
constexpr int64_t kStopBoundMs = 10000;
constexpr int kStopBoundStatus = 1;

// Takes the stop signals for the whole process: the first wakes the main thread, which
// ends as on "EXIT"; a second one ends the process at once, by that signal; without
// one, the end is cut short after kStopBoundMs.
void TakeStopSignals(sigset_t aSignals) {
  int signal = 0;
  while (::sigwait(&aSignals, &signal) != 0) {
  }
  WakeConsole();
  const int64_t deadline = vrxMonotonicMs() + kStopBoundMs;
  for (int64_t left; (left = deadline - vrxMonotonicMs()) > 0;) {
    const timespec wait{time_t(left / 1000), long(left % 1000) * 1000000L};
    const int again = ::sigtimedwait(&aSignals, nullptr, &wait);
    if (again <= 0) continue;  // the time is up, or an interruption
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, again);
    std::signal(again, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(again);
  }
  ::_exit(kStopBoundStatus);
}

// SIGINT, SIGTERM and SIGHUP are blocked before any other thread starts (each thread
// inherits the mask of the thread that makes it) and taken by one thread of their own:
// no system call of another thread is ever interrupted by them.
void StartStopSignalThread() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread(TakeStopSignals, signals).detach();
  } catch (const std::system_error&) {
    // No thread to take them: they keep their default action rather than go unheard.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

// At the end of standard input a server keeps serving its clients (the program may
// run without a terminal) until a stop signal, or until standard output fails; the
// program then ends as on "EXIT".
void ServeUntilStopped() {
  const int wake = ConsoleWakeHandle();
  if (wake < 0) return;
  pollfd wait{wake, POLLIN, 0};
  while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

// Raised on the main thread once standard output failed: the program ends as on an
// error, after its connections are closed.
void CheckOutput() {
  if (ConsoleOutputFailed()) throw EInOutError("Standard output failed");
}

void ReadLoop(TConsoleInput& aInput) {
  std::string line;
  for (;;) {
    CheckOutput();
    const TLineRead read = aInput.ReadLine(line, kMaxLineBytes);
    if (read == TLineRead::Woken) break;
    if (read == TLineRead::End) {
      if (vrxReadServerSwitches().Enabled) ServeUntilStopped();
      break;
    }
    if (read == TLineRead::TooLong) {
      GetCommandLog().DoLog(R"({"event": "error", "description": "Line of more than )" +
                            std::to_string(kMaxLineBytes) + R"( bytes skipped"})");
      continue;
    }
    // A byte-order mark (a UTF-8 file piped in, a Windows editor) is no part of the
    // command, as in a client's binary message.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (SameText(line, "EXIT")) break;
    if (SameText(line, "HELP"))
      GetCommandLog().DoHelp();
    else
      GetCommandLog().DoJSON(line);
  }
}

// When standard output itself failed there is nowhere left to report it.
void WriteGuardLine(std::string_view aLine) { TryWriteConsoleLine(aLine); }

}  // namespace

int RunConsole(int argc, const char* const* argv, int aInput) {
  // Writes to a closed pipe or socket must fail with an error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  SetCommandLine(argc, argv);
  // Made before any thread may need to wake the main thread.
  ConsoleWakeHandle();
  StartStopSignalThread();
  TConsoleInput input(aInput);
  // A program that ends on an error (a server that could not start, a command value
  // that does not convert, an output that failed) ends with a failure status, so that
  // a script or a service manager does not take it for a clean end.
  int status = 0;
  try {
    WriteBanner();
    GetCommandLog().Initialize();
    ReadLoop(input);
  } catch (const Exception& e) {
    WriteGuardLine(std::string(e.ClassName()) + ": " + e.Message());
    status = 1;
  } catch (const std::exception& e) {
    WriteGuardLine(std::string("Exception: ") + e.what());
    status = 1;
  }
  // Closes the connections; the lines their ends print may fail like any other.
  try {
    FreeCommandLog();
  } catch (...) {
    status = 1;
  }
  if (ConsoleOutputFailed()) status = 1;
  return status;
}

}  // namespace vrx
