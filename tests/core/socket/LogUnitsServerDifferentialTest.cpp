// The traffic log's unit reader against the HTTP server's request reader: each request
// stream of the server's table goes to the log with its reads cut at every byte, and
// wherever the server took a request the log must have ended a head unit holding the
// same lines, and then a body unit holding the same body. A log that read a bare LF
// (or a CR) inside a field value otherwise than the server would end a unit inside
// the next request, and a secret there would reach the log in two pieces.
#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/log/vrxSocket_LogUnits.h"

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

// The requests a server whose head bound was raised serves from aBytes.
TReading ReadWithRaisedServer(std::string_view aBytes, const std::vector<size_t>& aCuts, size_t aMaxHeaderBytes) {
  auto source = std::make_shared<TPiecesSource>(Pieces(aBytes, aCuts));
  TIdContext context(std::make_shared<TIdTCPConnection>(source), TIdSocketHandle{});
  TIdHTTPServerCore core;
  core.KeepAlive = true;
  core.MaxHeaderBytes = aMaxHeaderBytes;
  TReading reading;
  core.OnCommandGet = core.OnCommandOther = [&](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo&) {
    TMessage message;
    message.Lines.emplace_back(aRequest.RawHeadText.substr(0, aRequest.RawHeadText.find("\r\n")));
    reading.Requests.push_back(std::move(message));
  };
  int32_t status = 0;
  while (core.DoExecuteHTTP(context, &status)) {
  }
  return reading;
}

// A server's head bound is a public setting. Found by sending heads between the log's
// old fixed bound and a raised server bound: an attacker's head past the log's bound
// hid its length from the log, its body shaped as a head of its own, and that head's
// length ended the next user's request where the value of its Authorization line
// begins. The log that mirrors the server's bound frames both requests as the server
// does; a log with a smaller bound hides the rest of the connection; neither shows
// the token.
TEST(LogUnitsAgainstTheServer, AHeadWithinARaisedServerBoundHidesNoLengthFromTheLog) {
  const std::string victim = "GET /v HTTP/1.1\r\nAuthorization: Bearer VICTIMTOKEN42\r\nHost: h\r\n\r\n";
  const size_t valueAt = victim.find("VICTIM");
  const std::string shaped = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(valueAt) + "\r\n\r\n";
  const std::string attacker = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(shaped.size()) +
                               "\r\nX-Pad: " + std::string(67000, 'p') + "\r\n\r\n" + shaped;
  const std::string stream = attacker + victim;
  const size_t serverBound = 128 * 1024;
  std::vector<std::vector<size_t>> plans{{}};
  for (size_t read : {size_t(1000), size_t(4096), size_t(65536)}) {
    plans.emplace_back();
    for (size_t at = read; at < stream.size(); at += read) plans.back().push_back(at);
  }
  for (size_t at = attacker.size() - 3; at < attacker.size() + valueAt + 3; ++at) plans.push_back({at});
  for (const std::vector<size_t>& cuts : plans) {
    SCOPED_TRACE(::testing::Message() << "reads cut at " << ::testing::PrintToString(cuts).substr(0, 60));
    const TReading served = ReadWithRaisedServer(stream, cuts, serverBound);
    ASSERT_EQ(served.Requests.size(), 2u);
    EXPECT_EQ(served.Requests[1].Lines.front(), "GET /v HTTP/1.1");
    for (const size_t logBound : {serverBound + 4, kMaxLogHeadBytes}) {
      TvrxLogUnitReader log;
      log.SetMaxHeadBytes(logBound);
      std::vector<std::string> units;
      for (const std::string& piece : Pieces(stream, cuts))
        for (std::string& unit : log.Feed(piece)) units.push_back(std::move(unit));
      for (std::string& unit : log.Finish()) units.push_back(std::move(unit));
      for (const std::string& unit : units)
        EXPECT_EQ(vrxRedactLogSecrets(unit).find("VICTIM"), std::string::npos) << "log bound " << logBound;
      if (logBound > kMaxLogHeadBytes) {
        EXPECT_EQ(units, (std::vector<std::string>{attacker.substr(0, attacker.size() - shaped.size()), shaped, victim}));
      }
    }
  }
}

}  // namespace
}  // namespace log_units_server_differential_test
}  // namespace vrx
