// What a traffic log redacts at once: the units of a direction of traffic, read
// whatever way the bytes are cut, and the secret values a log hides wherever they
// stand.
#include "core/socket/vrxSocket_LogUnits.h"

#include "core/base/vrxBase_Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrx {
namespace log_units_test {
namespace {

std::vector<std::string> ReadAll(TvrxLogUnitReader& aReader, std::string_view aBytes, size_t aCut) {
  std::vector<std::string> units;
  for (size_t at = 0; at < aBytes.size(); at += aCut)
    for (std::string& unit : aReader.Feed(aBytes.substr(at, aCut))) units.push_back(std::move(unit));
  for (std::string& unit : aReader.Finish()) units.push_back(std::move(unit));
  return units;
}

TEST(LogUnitReader, GivesHeadsAndWholeBodiesWhateverTheReadsAre) {
  const std::string form = "code=c0de&grant_type=authorization_code";
  const struct {
    const char* Name;
    bool DropSwitched;
    bool NoBody;  // the request was a HEAD or a CONNECT
    std::string Bytes;
    std::vector<std::string> Units;
    std::string Tail = {};  // written as the reads bring it, after the units
  } cases[] = {
      {"request with a body, then one without", true, false,
       "POST /t HTTP/1.1\r\nContent-Length: 39\r\n\r\n" + form + "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       {"POST /t HTTP/1.1\r\nContent-Length: 39\r\n\r\n", form, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"}},
      {"answers: interim, sized, empty, no content", false, false,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length:  5\r\n\r\nhelloHTTP/1.1 200 OK\r\n"
       "Content-Length: 0\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\ncontent-length:  5\r\n\r\n", "hello",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}},
      {"chunked answer: chunks joined, written at line ends and at its end", false, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n9;ext=1\r\n\"b\"}\ndata\r\n3\r\n: x\r\n0\r\n"
       "Trailer: t\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "{\"a\":\"b\"}\n", "data: x",
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"}},
      {"answer without a length ends with the connection", false, false,
       "HTTP/1.0 200 OK\r\n\r\nevent: a\ndata: 1\n\nrest",
       {"HTTP/1.0 200 OK\r\n\r\n"},
       "event: a\ndata: 1\n\nrest"},
      {"answer to a HEAD or CONNECT has no body", false, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nHTTP/1.1 101 Switching\r\n\r\n\x81\x02hi",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "HTTP/1.1 101 Switching\r\n\r\n"},
       "\x81\x02hi"},
      {"a WebSocket log drops what follows a switch", true, false,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x05hello",
       {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"}},
      {"an upgrade request: frames follow", true, false,
       "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n\x81\x85\x01\x02\x03\x04" "abcde",
       {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"}},
      {"no HTTP at all: written as it comes, or dropped", false, false, "hello\nworld", {}, "hello\nworld"},
      {"no HTTP, WebSocket log", true, false, "\x81\x05hello", {}},
      {"a head cut short by the end", false, false, "HTTP/1.1 200 OK\r\nSet-Cookie: a", {"HTTP/1.1 200 OK\r\nSet-Cookie: a"}},
  };
  for (const auto& c : cases) {
    for (size_t cut : {size_t(1), size_t(2), size_t(5), size_t(13), c.Bytes.size()}) {
      SCOPED_TRACE(std::string(c.Name) + ", reads of " + std::to_string(cut));
      TvrxLogUnitReader reader(c.DropSwitched);
      if (c.NoBody) reader.ExpectNoBody();
      std::vector<std::string> units = ReadAll(reader, c.Bytes, cut);
      std::string tail;
      while (units.size() > c.Units.size()) {
        tail.insert(0, units.back());
        units.pop_back();
      }
      EXPECT_EQ(units, c.Units);
      EXPECT_EQ(tail, c.Tail);
    }
  }
}

TEST(LogUnitReader, ALongBodyGoesOutAtLineEndsAndAnOverlongHeadAsItStands) {
  TvrxLogUnitReader reader;
  const std::string line(1000, 'x');
  std::string body;
  while (body.size() <= kMaxLogUnitBytes) body += line + "\n";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::vector<std::string> units = reader.Feed(head);
  ASSERT_EQ(units, std::vector<std::string>{head});
  size_t written = 0;
  for (size_t at = 0; at < body.size(); at += 65536)
    for (const std::string& unit : reader.Feed(std::string_view(body).substr(at, 65536))) {
      EXPECT_EQ(unit.back(), '\n') << "cut at a line end";
      written += unit.size();
    }
  EXPECT_EQ(written, body.size());
  TvrxLogUnitReader headless;
  EXPECT_TRUE(headless.Feed("GET / HTTP/1.1\r\nX: " + std::string(kMaxLogHeadBytes, 'a')).size() == 1);
}

TEST(LogSecrets, HidesEveryValueWhereverItStandsLongestFirst) {
  TvrxLogSecrets secrets;
  secrets.Add("short");  // too short to be told from ordinary text
  secrets.Add("abcdef123");
  secrets.Add("abcdef123456");
  secrets.Add("a b/c+d&e");
  EXPECT_EQ(secrets.Hide("x=abcdef123456;y=abcdef123 short"), "x=***;y=*** short");
  // A form or query carries it percent-encoded.
  ASSERT_NE(vrxURLEncode("a b/c+d&e"), "a b/c+d&e");
  EXPECT_EQ(secrets.Hide("q=" + vrxURLEncode("a b/c+d&e") + "&r=a b/c+d&e"), "q=***&r=***");
  EXPECT_EQ(secrets.Hide("abcdef123abcdef123"), "******");
  // The oldest values go first once the table is full.
  for (size_t i = 0; i < TvrxLogSecrets::kMaxLogSecrets; ++i) secrets.Add("value-" + std::to_string(1000000 + i));
  EXPECT_EQ(secrets.Hide("abcdef123456 value-1000000 value-1001023"), "abcdef123456 *** ***");
}

}  // namespace
}  // namespace log_units_test
}  // namespace vrx
