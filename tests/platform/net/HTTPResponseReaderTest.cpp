// The HTTP answer reader, sans I/O: a table of answers, each fed whole, byte by byte
// and cut at every point, with the body or the rejection it must give.
#include <gtest/gtest.h>

#include "platform/net/HTTPFraming.h"
#include "platform/net/HTTPResponseReader.h"

#include "HTTPResponseCases.h"

namespace vrx {
namespace http_response_reader_test {
namespace {

using TCase = http_response_cases::TCase;
using http_response_cases::kCases;

// Feeds the input in pieces cut at aCuts; returns the code, or 0 when rejected.
int Feed(const TCase& aCase, const std::vector<size_t>& aCuts, std::string& aBody) {
  TIdHTTPResponseReader reader(aCase.Head, {1024, 4096});
  try {
    size_t from = 0;
    bool done = false;
    for (size_t cut : aCuts) {
      if (!done) done = reader.ReceiveData(std::string_view(aCase.Input).substr(from, cut - from));
      from = cut;
    }
    if (!done) done = reader.ReceiveData(std::string_view(aCase.Input).substr(from));
    if (!done && aCase.Eof) done = reader.ReceiveEof();
    if (!done) return -1;
  } catch (const EIdException&) {
    return 0;
  }
  aBody = reader.Body;
  return reader.Code;
}

TEST(HTTPResponseReader, AnswersGiveTheirBodyOrTheirRejectionWhereverTheInputIsCut) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::string body;
    EXPECT_EQ(Feed(c, {}, body), c.Code);
    EXPECT_EQ(body, c.Body);
    for (size_t cut = 1; cut < c.Input.size(); ++cut) {
      std::string piecewise;
      ASSERT_EQ(Feed(c, {cut}, piecewise), c.Code) << "cut at " << cut;
      ASSERT_EQ(piecewise, c.Body) << "cut at " << cut;
    }
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < c.Input.size(); ++i) everyByte.push_back(i);
    std::string bytewise;
    EXPECT_EQ(Feed(c, everyByte, bytewise), c.Code);
    EXPECT_EQ(bytewise, c.Body);
  }
}

TEST(HTTPResponseReader, EndlessHeadsAndBodiesStopAtTheirLimits) {
  const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
  {
    TIdHTTPResponseReader reader(false, {1024, 4096});
    reader.ReceiveData("HTTP/1.1 200 OK\r\n");
    EXPECT_THROW(for (int i = 0; i < 100; ++i) reader.ReceiveData(filler), EIdHTTPResponseError);
  }
  {
    // one header line that never ends
    TIdHTTPResponseReader reader(false, {1024, 4096});
    reader.ReceiveData("HTTP/1.1 200 OK\r\nX-Long: ");
    EXPECT_THROW(for (int i = 0; i < 100; ++i) reader.ReceiveData(std::string(100, 'l')), EIdHTTPResponseError);
  }
  for (const std::string head : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    TIdHTTPResponseReader reader(false, {1024, 4096});
    reader.ReceiveData(head);
    const bool chunked = head.find("chunked") != std::string::npos;
    EXPECT_THROW(for (int i = 0; i < 100; ++i) reader.ReceiveData(chunked ? "64\r\n" + std::string(100, 'b') + "\r\n"
                                                                         : std::string(100, 'b')),
                 EIdHTTPResponseError);
    EXPECT_LE(reader.Body.size(), 4096u);
  }
}

TEST(HTTPResponseReader, HeaderLinesAndStatusAreKept) {
  TIdHTTPResponseReader reader;
  ASSERT_TRUE(reader.ReceiveData("HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\nX-A: one\r\n"
                                 "  two\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(reader.StatusLine, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(reader.Version, "HTTP/1.0");
  EXPECT_EQ(reader.Reason, "Not Found");
  EXPECT_EQ(reader.Headers.Values("content-type"), "application/json");
  EXPECT_EQ(reader.Headers.Values("X-A"), "one two");
  EXPECT_EQ(reader.Framing(), TIdHTTPResponseReader::bfLength);
}

// The reader and the shared field-section reader (the traffic log's) give every field
// the same value, folded lines and the blanks around them included.
TEST(HTTPResponseReader, FieldValuesAreThoseTheSharedFieldReaderGives) {
  const std::string sections[] = {
      "A: 1\r\nB: 2\r\n\r\n",
      "Set-Cookie: a\r\n\tb \r\n  c\r\n\r\n",
      "X: a \t\r\n b\r\n\r\n",
      "X:  \r\n b \r\n\r\n",
      "X: a\r\n \r\n\r\n",
      "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n",
  };
  for (const std::string& section : sections) {
    SCOPED_TRACE(section);
    TIdHTTPResponseReader reader;
    ASSERT_TRUE(reader.ReceiveData("HTTP/1.1 200 OK\r\n" + section) || reader.ReceiveEof());
    for (const THTTPField& field : HTTPReadFields(section))
      EXPECT_EQ(reader.Headers.Values(field.Name), field.Value) << field.Name;
  }
}

// Many one-byte chunks, fed whole and in blocks of every size around the chunk
// framing, give the body they carry; their cost is measured by the benchmark.
TEST(HTTPResponseReader, ManyOneByteChunksGiveTheirBody) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const char c = char('a' + i % 26);
    answer += std::string("1\r\n") + c + "\r\n";
    expected += c;
  }
  answer += "0\r\n\r\n";
  for (size_t block : {answer.size(), size_t(65536), size_t(4096), size_t(7), size_t(3), size_t(1)}) {
    SCOPED_TRACE(block);
    TIdHTTPResponseReader reader;
    bool done = false;
    for (size_t at = 0; at < answer.size() && !done; at += block)
      done = reader.ReceiveData(std::string_view(answer).substr(at, block));
    EXPECT_TRUE(done);
    EXPECT_EQ(reader.Body, expected);
  }
}

TEST(HTTPResponseReader, ANothingAnswerIsAClosedConnection) {
  TIdHTTPResponseReader reader;
  EXPECT_THROW(reader.ReceiveEof(), EIdConnClosedGracefully);
}

}  // namespace
}  // namespace http_response_reader_test
}  // namespace vrx
