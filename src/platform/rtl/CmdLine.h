// The command line and the run-time library's switch look-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// Stores the program's parameters (argv[1..]); called once by main.
void SetCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& CommandLineParams();

// A switch is a parameter that begins with "-"; the name after it is compared with
// aSwitch, letter case ignored. The first form needs the exact name.
bool FindCmdLineSwitch(std::string_view aSwitch);
// Value switches match a parameter that begins with "-" and the name. The value is
// the rest of that parameter (one ":" right after the name is skipped:
// "-server.port:4000", "-server.port4000"); when nothing follows the name, it is the
// next parameter unless that one begins with "-", else the empty text.
bool FindCmdLineSwitch(std::string_view aSwitch, std::string& aValue);

}  // namespace vrx
