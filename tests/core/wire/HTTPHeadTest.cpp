// Reading an HTTP head to its empty line without taking a byte of what follows, and
// the status line and header line tests.
#include <gtest/gtest.h>

#include "core/wire/vrxWebSocket_HTTPHead.h"

#include "HTTPHeadCases.h"

namespace vrx {
namespace http_head_test {
namespace {

using http_head_cases::kHeads;
using http_head_cases::kRequest;

// What follows the head: a WebSocket frame the scanner must leave alone, starting
// with bytes that would end a line.
const std::string kAfter = "\r\n\x81\x05Hello";

TEST(HTTPHeadScanner, StopsAtTheEmptyLineWhereverTheInputIsCut) {
  for (const auto& c : kHeads) {
    SCOPED_TRACE(c.Name);
    const std::string input = c.Head + kAfter;
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      SCOPED_TRACE(cut);
      TvrxHTTPHeadScanner scanner{kvrxMaxHTTPHeadBytes, c.Kind};
      size_t taken = scanner.ReceiveData(std::string_view(input).substr(0, cut));
      if (!scanner.Complete()) taken += scanner.ReceiveData(std::string_view(input).substr(taken));
      ASSERT_TRUE(scanner.Complete());
      EXPECT_EQ(taken, c.Head.size());
      EXPECT_EQ(scanner.Lines(), c.Expected);
    }
  }
}

TEST(HTTPHeadScanner, BytesWantedNeverReachesPastTheHead) {
  // A source without look-ahead hands over exactly what BytesWanted allows.
  for (const auto& c : kHeads) {
    SCOPED_TRACE(c.Name);
    const std::string input = c.Head + kAfter;
    TvrxHTTPHeadScanner scanner{kvrxMaxHTTPHeadBytes, c.Kind};
    size_t pos = 0;
    while (size_t wanted = scanner.BytesWanted()) {
      ASSERT_LT(pos, input.size());
      const std::string_view chunk = std::string_view(input).substr(pos, wanted);
      ASSERT_EQ(scanner.ReceiveData(chunk), chunk.size()) << "took less than it asked for at " << pos;
      pos += chunk.size();
    }
    EXPECT_TRUE(scanner.Complete());
    EXPECT_EQ(pos, c.Head.size());
  }
}

TEST(HTTPHeadScanner, RefusesAHeadOverItsCapAndAcceptsOneExactlyAtIt) {
  const std::string head = "HTTP/1.1 101 OK\r\nA: b\r\n\r\n";
  TvrxHTTPHeadScanner exact(head.size());
  exact.ReceiveData(head + kAfter);
  EXPECT_TRUE(exact.Complete());
  EXPECT_FALSE(exact.TooLarge());

  TvrxHTTPHeadScanner over(head.size() - 1);
  EXPECT_EQ(over.ReceiveData(head), head.size() - 1);
  EXPECT_TRUE(over.TooLarge());
  EXPECT_FALSE(over.Complete());
  EXPECT_EQ(over.BytesWanted(), 0u);

  TvrxHTTPHeadScanner big;  // default cap: 16 KiB
  const std::string huge = "HTTP/1.1 101 OK\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  EXPECT_EQ(big.ReceiveData(huge), kvrxMaxHTTPHeadBytes);
  EXPECT_TRUE(big.TooLarge());

  // Empty lines before a request line are bytes of the head too: endless ones are
  // refused at the cap like any other head.
  TvrxHTTPHeadScanner blank(100, kRequest);
  EXPECT_EQ(blank.ReceiveData(std::string(1000, '\n')), 100u);
  EXPECT_TRUE(blank.TooLarge());
  EXPECT_TRUE(blank.Lines().empty());
}

TEST(HTTPHead, StatusCodeIsExactlyThreeDigits) {
  const struct { const char* Line; int Code; } cases[] = {
      {"HTTP/1.1 101 Switching Protocols", 101},
      {"HTTP/1.0 301", 301},
      {"http/1.1 200 OK", 200},
      {"HTTP/1.1 200 OK 101", 200},
      {"HTTP/1.1 1010 x", -1},
      {"HTTP/1.1 10", -1},
      {"HTTP/1.1 10x Ok", -1},
      {"HTTP/1.1  101 x", -1},
      {"HTTP/11 101 x", -1},
      {"XTTP/1.1 101 x", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxParseHTTPStatusCode(c.Line), c.Code) << c.Line;
}

TEST(HTTPHead, HeaderLinesSplitAtTheFirstColon) {
  const struct { const char* Line; bool Ok; const char* Name; const char* Value; } cases[] = {
      {"Sec-WebSocket-Accept: abc=", true, "Sec-WebSocket-Accept", "abc="},
      {"Sec-WebSocket-Accept:abc=", true, "Sec-WebSocket-Accept", "abc="},
      {"Location: http://h:81/p \t", true, "Location", "http://h:81/p"},
      {"X-Empty:", true, "X-Empty", ""},
      {"no colon", false, "", ""},
      {": value", false, "", ""},
      // Lines that are no field lines to the other readers of the same bytes (the
      // answer reader, the traffic log): a continuation, a blank before the colon, a
      // CR inside, a name that is no token.
      {" Sec-WebSocket-Accept: abc=", false, "", ""},
      {"\tAuthorization: Basic x", false, "", ""},
      {"Sec-WebSocket-Accept : abc=", false, "", ""},
      {"X: a\rSec-WebSocket-Accept: abc=", false, "", ""},
      {"Sec WebSocket Accept: abc=", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string name, value;
    EXPECT_EQ(vrxSplitHeaderLine(c.Line, name, value), c.Ok) << c.Line;
    if (!c.Ok) continue;
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(value, c.Value);
  }
}

}  // namespace
}  // namespace http_head_test
}  // namespace vrx
