/*
 * Keeps the program's parameters, without argv[0], in one function-local vector; SetCommandLine
 * must run first, and until then every look-up finds nothing. Both FindCmdLineSwitch forms scan
 * the parameters in order and stop at the first match.
 */
#include "platform/rtl/CmdLine.h"

#include "platform/rtl/SysUtils.h"

namespace vrx {

namespace {
std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}
}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  // If argc is 0, the range is empty and so is the list.
  Params().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const std::vector<std::string>& CommandLineParams() { return Params(); }

bool FindCmdLineSwitch(std::string_view aSwitch) {
  // A lone "-" is never a switch.
  for (const std::string& p : Params())
    if (p.size() > 1 && p[0] == '-' && SameText(std::string_view(p).substr(1), aSwitch)) return true;
  return false;
}

bool FindCmdLineSwitch(std::string_view aSwitch, std::string& aValue) {
  const auto& params = Params();
  for (size_t i = 0; i < params.size(); ++i) {
    std::string_view p = params[i];
    if (p.size() < 2 || p[0] != '-') continue;
    std::string_view name = p.substr(1);
    // Only a prefix has to match, so "-portal" matches the switch "port" and gives the value "al".
    if (name.size() < aSwitch.size() || !SameText(name.substr(0, aSwitch.size()), aSwitch)) continue;
    std::string_view rest = name.substr(aSwitch.size());
    if (!rest.empty()) {
      // Appended value: "-port:4000" or "-port4000".
      if (rest.front() == ':') rest.remove_prefix(1);
      aValue = std::string(rest);
    } else if (i + 1 < params.size() && (params[i + 1].empty() || params[i + 1][0] != '-')) {
      aValue = params[i + 1];
    } else {
      aValue.clear();
    }
    return true;
  }
  return false;
}

}  // namespace vrx
