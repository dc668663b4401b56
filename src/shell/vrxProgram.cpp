#include "shell/vrxProgram.h"

#include <csignal>
#include <exception>
#include <string>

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
  WriteConsoleLine("   Start with -server to accept commands over WebSocket, HTTP and TCP as well.");
}

// Reads one line without its end-of-line characters; false at the end of the input.
bool ReadLine(std::istream& aInput, std::string& aLine) {
  if (!std::getline(aInput, aLine)) return false;
  if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
  return true;
}

void ReadLoop(std::istream& aInput) {
  std::string line;
  while (ReadLine(aInput, line)) {
    std::string upper = UpperCase(line);
    if (upper == "EXIT") break;
    if (upper == "HELP")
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
  try {
    WriteBanner();
    GetCommandLog().Initialize();
    ReadLoop(aInput);
  } catch (const Exception& e) {
    WriteGuardLine(std::string(e.ClassName()) + ": " + e.Message());
  } catch (const std::exception& e) {
    WriteGuardLine(std::string("Exception: ") + e.what());
  }
  FreeCommandLog();
  return 0;
}

}  // namespace vrx
