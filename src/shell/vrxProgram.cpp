#include "shell/vrxProgram.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <istream>
#include <string>
#include <unistd.h>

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

enum class TLineRead { Line, TooLong, End };

// Reads one line without its end-of-line characters (LF, or CR LF). A line longer
// than aMaxBytes is read to its end but not kept (TooLong), so that no input can fill
// the memory; the next line is read as usual.
TLineRead ReadLine(std::istream& aInput, std::string& aLine, size_t aMaxBytes) {
  aLine.clear();
  const std::istream::sentry ready(aInput, true);
  if (!ready) return TLineRead::End;
  std::streambuf& input = *aInput.rdbuf();
  size_t length = 0;  // of the whole line, kept or not
  for (;;) {
    const int c = input.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      aInput.setstate(length == 0 ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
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

// Written by the stop signals' handler, read by the main thread.
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char stop = 0;
  // Only async-signal-safe calls here; a full pipe already holds a stop.
  const ssize_t written = ::write(gStopPipe[1], &stop, 1);
  (void)written;
}

// At the end of standard input a server keeps serving its clients (the program may
// run without a terminal) until SIGINT or SIGTERM; the program then ends as on "EXIT".
// The signal may reach any thread, so its handler only wakes the main thread.
void ServeUntilStopped() {
  if (::pipe2(gStopPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  ::sigaction(SIGINT, &action, &oldInt);
  ::sigaction(SIGTERM, &action, &oldTerm);
  char stop = 0;
  while (::read(gStopPipe[0], &stop, 1) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::close(gStopPipe[0]);
  ::close(gStopPipe[1]);
  gStopPipe[0] = gStopPipe[1] = -1;
}

void ReadLoop(std::istream& aInput) {
  std::string line;
  for (;;) {
    const TLineRead read = ReadLine(aInput, line, kMaxLineBytes);
    if (read == TLineRead::End) {
      if (vrxReadServerSwitches().Enabled) ServeUntilStopped();
      break;
    }
    if (read == TLineRead::TooLong) {
      GetCommandLog().DoLog(R"({"event": "error", "description": "Line of more than )" +
                            std::to_string(kMaxLineBytes) + R"( bytes skipped"})");
      continue;
    }
    if (SameText(line, "EXIT")) break;
    if (SameText(line, "HELP"))
      GetCommandLog().DoHelp();
    else
      GetCommandLog().DoJSON(line);
  }
}

void WriteGuardLine(std::string_view aLine) {
  try {
    WriteConsoleLine(aLine);
  } catch (const std::exception&) {
    // Standard output itself failed; there is nowhere left to report it.
  }
}

}  // namespace

int RunConsole(int argc, const char* const* argv, std::istream& aInput) {
  // Writes to a closed pipe or socket must fail with an error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  SetCommandLine(argc, argv);
  // A program that ends on an error (a server that could not start, a command value
  // that does not convert, an output that failed) ends with a failure status, so that
  // a script or a service manager does not take it for a clean end.
  int status = 0;
  try {
    WriteBanner();
    GetCommandLog().Initialize();
    ReadLoop(aInput);
  } catch (const Exception& e) {
    WriteGuardLine(std::string(e.ClassName()) + ": " + e.Message());
    status = 1;
  } catch (const std::exception& e) {
    WriteGuardLine(std::string("Exception: ") + e.what());
    status = 1;
  }
  FreeCommandLog();
  return status;
}

}  // namespace vrx
