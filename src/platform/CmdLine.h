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
// aSwitch, letter case ignored. Its value is the next parameter (unless that is a
// switch itself) or is appended to the switch after ":" or "=" ("-server.port:4000").
bool FindCmdLineSwitch(std::string_view aSwitch);
bool FindCmdLineSwitch(std::string_view aSwitch, std::string& aValue);

}  // namespace vrx
