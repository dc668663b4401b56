// The traffic log's unit reader against the HTTP server's request reader: each request
// stream of the server's table goes to the log with its reads cut at every byte, and
// wherever the server took a request the log must have ended a head unit holding the
// same lines, and then a body unit holding the same body. A log that read a bare LF
// (or a CR) inside a field value otherwise than the server would end a unit inside
// the next request, and a secret there would reach the log in two pieces.
#include "core/socket/vrxSocket_LogUnits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/net/HTTPRequestCases.h"

namespace vrx {
namespace log_units_server_differential_test {
namespace {

using namespace http_request_cases;

std::vector<std::string> LogUnits(std::string_view aBytes, const std::vector<size_t>& aCuts) {
  TvrxLogUnitReader log;
  std::vector<std::string> units;
  for (const std::string& piece : Pieces(aBytes, aCuts))
    for (std::string& unit : log.Feed(piece)) units.push_back(std::move(unit));
  return units;
}

TEST(LogUnitsAgainstTheServer, UnitsEndWhereTheServerEndsItsRequests) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TReading served = ReadWithServer(c.Input, {});
    for (const std::vector<size_t>& cuts : WaysToCut(c.Input.size())) {
      const std::vector<std::string> units = LogUnits(c.Input, cuts);
      size_t next = 0;
      bool agree = true;
      for (const TMessage& request : served.Requests) {
        agree = next < units.size() && HeadLines(units[next]) == request.Lines;
        ++next;
        if (agree && !request.Body.empty()) agree = next < units.size() && units[next++] == request.Body;
        if (!agree) break;
      }
      EXPECT_TRUE(agree) << "server " << ::testing::PrintToString(served) << "\nlog "
                         << ::testing::PrintToString(units) << "\ncut at " << (cuts.empty() ? 0 : cuts[0])
                         << " into " << cuts.size() + 1;
      if (!agree) break;
    }
  }
}

}  // namespace
}  // namespace log_units_server_differential_test
}  // namespace vrx
