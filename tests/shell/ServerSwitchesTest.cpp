/*
 * Checks that vrxReadServerSwitches reads the server switches from a command line set with
 * SetCommandLine, and that vrxServerPortOf turns the port text into a number or raises
 * EConvertError or ERangeError. A second test checks which address texts count as loopback and the
 * exact warning vrxServerExposedWarning builds for the others. Each case replaces the whole
 * command line, and the fixture clears it after the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxCommand.h"

namespace vrx {
namespace server_switches_test {
namespace {

// The three outcomes of converting a port text: a number, EConvertError or ERangeError.
enum class TPortResult { Port, ConvertError, RangeError };

// One command line and what reading it must give: the enabled flag, the address, the port text as
// typed and the outcome of converting that text.
struct TSwitchCase {
  std::vector<const char*> Params;
  bool Enabled;
  std::string Address;
  std::string PortText;
  TPortResult Result;
  int32_t Port;  // when Result is Port
};

class ServerSwitches : public ::testing::Test {
protected:
  // Leaves no command line behind, so the parameters of the last case reach no later test that
  // reads the switches.
  void TearDown() override { SetCommandLine(0, nullptr); }
};

TEST_F(ServerSwitches, AddressAndPortComeFromTheSwitchesInEveryFormAndThePortIsCheckedBeforeUse) {
  const std::vector<TSwitchCase> cases = {
      {{"-server"}, true, "127.0.0.1", "8080", TPortResult::Port, 8080},
      {{"-server", "-server.port", "4000"}, true, "127.0.0.1", "4000", TPortResult::Port, 4000},
      {{"-server", "-server.port:4000"}, true, "127.0.0.1", "4000", TPortResult::Port, 4000},
      {{"-server", "-server.port4000"}, true, "127.0.0.1", "4000", TPortResult::Port, 4000},
      {{"-Server", "-SERVER.PORT", "4000"}, true, "127.0.0.1", "4000", TPortResult::Port, 4000},
      {{"-server", "-server.ip", "127.0.0.1", "-server.port", "5000"}, true, "127.0.0.1", "5000", TPortResult::Port,
       5000},
      {{"-server.port", "5000", "-server", "-server.ip:::1"}, true, "::1", "5000", TPortResult::Port, 5000},
      // The run-time library's integer forms; the listening line shows the text as typed.
      {{"-server", "-server.port", "0x1F90"}, true, "127.0.0.1", "0x1F90", TPortResult::Port, 8080},
      {{"-server", "-server.port", " 81"}, true, "127.0.0.1", " 81", TPortResult::Port, 81},
      {{"-server", "-server.port", "65535"}, true, "127.0.0.1", "65535", TPortResult::Port, 65535},
      // A value switch without a value: the next parameter is a switch, not its value.
      {{"-server", "-server.port", "-server.ip", "127.0.0.1"}, true, "127.0.0.1", "", TPortResult::ConvertError, 0},
      // Every interface only when asked for.
      {{"-server", "-server.ip", "*"}, true, "*", "8080", TPortResult::Port, 8080},
      {{"-server", "-server.ip"}, true, "", "8080", TPortResult::Port, 8080},
      {{"-server", "-server.port", "abc"}, true, "127.0.0.1", "abc", TPortResult::ConvertError, 0},
      {{"-server", "-server.port", "4000x"}, true, "127.0.0.1", "4000x", TPortResult::ConvertError, 0},
      {{"-server", "-server.port", "70000"}, true, "127.0.0.1", "70000", TPortResult::RangeError, 0},
      {{"-server", "-server.port", "0"}, true, "127.0.0.1", "0", TPortResult::RangeError, 0},
      {{"-server", "-server.port:-80"}, true, "127.0.0.1", "-80", TPortResult::RangeError, 0},
      {{"-server", "-server.port", "4294975376"}, true, "127.0.0.1", "4294975376", TPortResult::ConvertError, 0},
      // Without "-server" nothing is read.
      {{"-server.port", "4000"}, false, "127.0.0.1", "8080", TPortResult::Port, 8080},
      {{"-serverx"}, false, "127.0.0.1", "8080", TPortResult::Port, 8080},
  };
  for (const TSwitchCase& c : cases) {
    // The program name comes first, so the case's parameters start at argv[1] as on a real command
    // line.
    std::vector<const char*> argv = {"vrx-console"};
    argv.insert(argv.end(), c.Params.begin(), c.Params.end());
    SetCommandLine(int(argv.size()), argv.data());
    std::string typed;
    for (const char* p : c.Params) typed += std::string(p) + " ";
    // Labels any failure with the parameters as typed, for example "-server -server.port 4000 ".
    SCOPED_TRACE(typed);
    const TvrxServerSwitches switches = vrxReadServerSwitches();
    EXPECT_EQ(switches.Enabled, c.Enabled);
    EXPECT_EQ(switches.Address, c.Address);
    // The port is compared as text, so "0x1F90" stays "0x1F90" here even though converting it
    // gives 8080 (1×4096 + 15×256 + 9×16).
    EXPECT_EQ(switches.Port, c.PortText);
    // Reading never checks the port; only the conversion does. "70000", "0" and "-80" give
    // ERangeError. "4294975376" is 2^32 + 8080, so a conversion that wrapped to 32 bits would give
    // the default port; the case expects EConvertError instead.
    switch (c.Result) {
      case TPortResult::Port: EXPECT_EQ(vrxServerPortOf(switches.Port), c.Port); break;
      case TPortResult::ConvertError: EXPECT_THROW(vrxServerPortOf(switches.Port), EConvertError); break;
      case TPortResult::RangeError: EXPECT_THROW(vrxServerPortOf(switches.Port), ERangeError); break;
    }
  }
}

// Whether the server is open to other machines, and so the listening line is followed
// by the warning.
TEST(ServerAddress, OnlyLoopbackAddressesCountAsThisMachineOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},  {"127.1.2.3", true},       {"::1", true},        {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.1", true}, {"*", false}, {"", false},
      {"0.0.0.0", false},   {"::", false},           {"192.168.1.1", false}, {"10.127.0.1", false},
      {"::ffff:10.0.0.1", false},
  };
  for (const auto& [address, loopback] : cases) EXPECT_EQ(vrxIsLoopbackAddressText(address), loopback) << address;
  // (address, how the warning shows it before its port)
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"*", "*"}, {"0.0.0.0", "0.0.0.0"}, {"::", "[::]"}, {"[::]", "[::]"}, {"fe80::1", "[fe80::1]"}};
  // IPv6 addresses are bracketed before ":8080" unless they already are, so "::" and "[::]" both
  // show as "[::]". "*" and IPv4 addresses are shown as given.
  for (const auto& [address, text] : shown)
    EXPECT_EQ(vrxServerExposedWarning(address, "8080"),
              "Warning: anyone who can reach " + text +
                  ":8080 runs commands on this console (no authentication, no encryption); "
                  "use -server.ip 127.0.0.1 to accept this machine only")
        << address;
}

}  // namespace
}  // namespace server_switches_test
}  // namespace vrx
