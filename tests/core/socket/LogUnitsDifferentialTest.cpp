// The traffic log's unit reader against the readers whose bytes it logs: the HTTP
// answer reader and the handshake's head scanner. Both readers' test tables and fuzz
// corpora, answers with folded field lines and over-long chunk lines (and each input
// again with bare LF line ends) go to the log with its reads cut at every byte; wherever a reader ends a head, the log must end a unit there,
// and the log's body units must hold the body the reader gave, ending where the
// answer ends. A log that ended units elsewhere would split a secret between entries,
// where no redaction could see it whole.
#include "core/log/vrxSocket_LogUnits.h"
#include "core/wire/vrxWebSocket_HTTPHead.h"
#include "platform/net/HTTPResponseReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/wire/HTTPHeadCases.h"
#include "../../platform/net/HTTPResponseCases.h"

namespace vrx {
namespace log_units_differential_test {
namespace {

namespace fs = std::filesystem;

// The ways a test cuts its input into reads: whole, in two at every point, and one
// byte at a time.
std::vector<std::vector<size_t>> WaysToCut(size_t aSize) {
  std::vector<std::vector<size_t>> ways{{}};
  for (size_t at = 1; at < aSize; ++at) ways.push_back({at});
  std::vector<size_t> everyByte;
  for (size_t at = 1; at < aSize; ++at) everyByte.push_back(at);
  ways.push_back(std::move(everyByte));
  return ways;
}

std::vector<std::string> LogUnits(TvrxLogUnitReader& aLog, std::string_view aBytes, const std::vector<size_t>& aCuts,
                                  bool aFinish) {
  std::vector<std::string> units;
  size_t from = 0;
  auto feed = [&](size_t aTo) {
    for (std::string& unit : aLog.Feed(aBytes.substr(from, aTo - from))) units.push_back(std::move(unit));
    from = aTo;
  };
  for (size_t cut : aCuts) feed(cut);
  feed(aBytes.size());
  if (aFinish)
    for (std::string& unit : aLog.Finish()) units.push_back(std::move(unit));
  return units;
}

std::string WithBareLF(std::string aText) {
  for (size_t at = aText.find("\r\n"); at != std::string::npos; at = aText.find("\r\n", at)) aText.erase(at, 1);
  return aText;
}

std::vector<std::string> Corpus(const std::string& aTarget) {
  std::vector<std::string> inputs;
  const fs::path dir = fs::path(VRX_TEST_DATA) / ".." / "fuzz" / "corpus" / aTarget;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    inputs.push_back(bytes.str());
  }
  EXPECT_FALSE(inputs.empty()) << dir;
  return inputs;
}

// ---- answers ----

struct TAnswer {
  std::string Name;
  std::string Bytes;
  bool Head = false;  // the answer to a HEAD request
  bool Eof = false;   // the connection ends after the bytes
  TIdHTTPResponseReader::TLimits Limits;
};

// Where the answer reader, fed one byte at a time, ends the final head and the
// answer, and the body it gives; Accepted false when it refuses the answer or does
// not complete it.
struct TReaderView {
  bool Accepted = false;
  int Code = 0;
  size_t HeadEnd = 0;
  size_t End = 0;  // the connection's end, for a body that ends with it
  bool EndsWithClose = false;
  std::string Body;
};

TReaderView ReadAnswer(const TAnswer& aAnswer) {
  TReaderView view;
  TIdHTTPResponseReader reader(aAnswer.Head, aAnswer.Limits);
  try {
    bool done = false;
    for (size_t at = 0; at < aAnswer.Bytes.size() && !done; ++at) {
      done = reader.ReceiveData(std::string_view(aAnswer.Bytes).substr(at, 1));
      if (reader.HeadDone() && view.HeadEnd == 0) view.HeadEnd = at + 1;
      view.End = at + 1;
    }
    if (!done && aAnswer.Eof) {
      done = reader.ReceiveEof();
      view.EndsWithClose = true;
    }
    view.Accepted = done;
  } catch (const EIdException&) {
    return {};
  }
  view.Code = reader.Code;
  view.Body = reader.Body;
  return view;
}

// An answer that must follow whatever the log took for the end of the one before.
const std::string kNextAnswer = "HTTP/1.1 204 No Content\r\nX-Next: 1\r\n\r\n";

void CheckAnswer(const TAnswer& aAnswer) {
  const TReaderView view = ReadAnswer(aAnswer);
  if (!view.Accepted) return;
  SCOPED_TRACE(aAnswer.Name);
  const std::string_view answer = std::string_view(aAnswer.Bytes).substr(0, view.End);
  // After a 101 the bytes are another protocol's: a WebSocket log drops them.
  const bool switched = view.Code == 101;
  const std::string input = std::string(answer) + (view.EndsWithClose || switched ? "" : kNextAnswer);
  for (const std::vector<size_t>& cuts : WaysToCut(input.size())) {
    SCOPED_TRACE(::testing::Message() << "reads cut at " << ::testing::PrintToString(cuts));
    TvrxLogUnitReader log(switched);
    if (aAnswer.Head) log.ExpectNoBody();
    std::vector<std::string> units = LogUnits(log, input, cuts, view.EndsWithClose);
    // The heads: units that end exactly where the reader's final head ends.
    size_t at = 0, unit = 0;
    while (unit < units.size() && at < view.HeadEnd) at += units[unit++].size();
    ASSERT_EQ(at, view.HeadEnd) << "no unit ends where the head ends";
    EXPECT_EQ(std::string_view(input).substr(0, at), [&] {
      std::string heads;
      for (size_t i = 0; i < unit; ++i) heads += units[i];
      return heads;
    }());
    if (switched) {
      EXPECT_EQ(unit, units.size()) << "bytes after the switch were written";
      continue;
    }
    if (!view.EndsWithClose) {
      ASSERT_GT(units.size(), unit) << "the next answer is missing";
      EXPECT_EQ(units.back(), kNextAnswer) << "the answer did not end where the reader ended it";
      units.pop_back();
    }
    std::string body;
    for (size_t i = unit; i < units.size(); ++i) body += units[i];
    EXPECT_EQ(body, view.Body);
  }
}

// A chunked body of the pieces, each a chunk.
std::string Chunked(const std::vector<std::string>& aChunks, const std::string& aExtension = "") {
  std::string body;
  for (const std::string& chunk : aChunks) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    body += size + aExtension + "\r\n" + chunk + "\r\n";
  }
  return body + "0\r\n";
}

// Fields every reader must read alike: folded lines (the transfer coding and the
// length among them), and chunk lines and trailers longer than the log keeps of a line.
std::vector<TAnswer> FoldedAndLongLines() {
  const std::string token = Chunked({"{\"access_token\":", "\"t0k3n\"}"});
  const std::string longExtension = ";e=" + std::string(1500, 'e');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a folded transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + token + "\r\n"},
      {"a transfer coding folded twice by HTAB",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding:\r\n\t\r\n\tchunked \r\n\r\n" + token + "\r\n"},
      {"a folded length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 2\r\n\r\nok"},
      {"a folded cookie before the length",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n Path=/\r\nContent-Length: 2\r\n\r\nok"},
      {"a folded line that looks like a field",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\n Content-Length: 5\r\nContent-Length: 2\r\n\r\nok"},
      {"a chunk extension longer than a KiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked({"{\"access_token\":", "\"t0k3n\"}"}, longExtension) + "\r\n"},
      // Chunk-size lines the reader takes up to its head bound: leading zeros and
      // blanks before an extension (RFC 9112 7.1.1).
      {"a chunk size after 1100 leading zeros",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"access_token\":\r\n" +
           std::string(1100, '0') + "8\r\n\"t0k3n\"}\r\n0\r\n\r\n"},
      {"1100 blanks before a chunk extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"access_token\":\r\n8" +
           std::string(1100, ' ') + ";x=1\r\n\"t0k3n\"}\r\n0\r\n\r\n"},
      {"a trailer longer than a KiB",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + token + "X-T: " + std::string(1500, 't') +
           "\r\n\r\n"},
  };
  std::vector<TAnswer> answers;
  for (const auto& [name, bytes] : cases) {
    TAnswer answer;
    answer.Name = name;
    answer.Bytes = bytes;
    answers.push_back(std::move(answer));
  }
  return answers;
}

std::vector<TAnswer> Answers() {
  std::vector<TAnswer> answers = FoldedAndLongLines();
  for (const auto& c : http_response_cases::kCases)
    answers.push_back({c.Name, c.Input, c.Head, c.Eof, {1024, 4096}});
  for (const std::string& input : Corpus("http_response")) {
    if (input.size() < 2) continue;
    // A mode byte (bit 0: a HEAD; bit 1: small limits; bit 2: the connection ends
    // after the bytes) and a cut seed, then the answer.
    const uint8_t mode = uint8_t(input[0]);
    TIdHTTPResponseReader::TLimits limits;
    if (mode & 0x02) limits = {300, 1000};
    answers.push_back({"corpus", input.substr(2), bool(mode & 0x01), bool(mode & 0x04), limits});
  }
  const size_t count = answers.size();
  for (size_t i = 0; i < count; ++i) {
    TAnswer bare = answers[i];
    bare.Name += ", bare LF";
    bare.Bytes = WithBareLF(bare.Bytes);
    answers.push_back(std::move(bare));
  }
  return answers;
}

TEST(LogUnitsAgainstTheAnswerReader, HeadsAndBodiesEndWhereTheReaderEndsThem) {
  for (const TAnswer& answer : FoldedAndLongLines()) ASSERT_TRUE(ReadAnswer(answer).Accepted) << answer.Name;
  size_t accepted = 0;
  for (const TAnswer& answer : Answers()) {
    accepted += ReadAnswer(answer).Accepted;
    CheckAnswer(answer);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(accepted, 20u) << "the tables hardly reach the log";
}

// ---- handshake heads ----

struct THandshakeHead {
  std::string Name;
  std::string Bytes;
  TvrxHTTPHeadKind Kind;
};

bool IsRequestLine(std::string_view aLine) {
  size_t i = 0;
  while (i < aLine.size() && aLine[i] >= 'A' && aLine[i] <= 'Z') ++i;
  return i > 0 && i < aLine.size() && aLine[i] == ' ';
}

void CheckHandshakeHead(const THandshakeHead& aHead) {
  TvrxHTTPHeadScanner scanner(kvrxMaxHTTPHeadBytes, aHead.Kind);
  const size_t taken = scanner.ReceiveData(aHead.Bytes);
  // Only heads the handshake goes on with: the others end the connection.
  if (!scanner.Complete() || scanner.Lines().empty()) return;
  const std::string& first = scanner.Lines().front();
  if (aHead.Kind == TvrxHTTPHeadKind::Answer ? vrxParseHTTPStatusCode(first) < 0 : !IsRequestLine(first)) return;
  SCOPED_TRACE(aHead.Name);
  // Empty lines before a request line belong to no head.
  const size_t skipped = aHead.Bytes.find_first_not_of("\r\n");
  const std::string head = aHead.Bytes.substr(skipped, taken - skipped);
  for (const std::vector<size_t>& cuts : WaysToCut(aHead.Bytes.size())) {
    SCOPED_TRACE(::testing::Message() << "reads cut at " << ::testing::PrintToString(cuts));
    TvrxLogUnitReader log(true);
    const std::vector<std::string> units = LogUnits(log, aHead.Bytes, cuts, true);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front(), head) << "the log ends the head elsewhere than the scanner";
  }
}

std::vector<THandshakeHead> HandshakeHeads() {
  std::vector<THandshakeHead> heads;
  // What follows a head: a frame whose first bytes would end a line.
  const std::string after = "\r\n\x81\x05Hello";
  for (const auto& c : http_head_cases::kHeads) heads.push_back({c.Name, c.Head + after, c.Kind});
  for (const std::string& input : Corpus("client_handshake")) {
    if (input.empty()) continue;
    // A mode byte, then the server's bytes, "{accept}" standing for the accept key.
    std::string bytes = input.substr(1);
    for (size_t at = bytes.find("{accept}"); at != std::string::npos; at = bytes.find("{accept}"))
      bytes.replace(at, 8, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    heads.push_back({"client handshake corpus", bytes, TvrxHTTPHeadKind::Answer});
  }
  for (const std::string& input : Corpus("server_handshake"))
    if (input.size() >= 2) heads.push_back({"server handshake corpus", input.substr(2), TvrxHTTPHeadKind::Request});
  const size_t count = heads.size();
  for (size_t i = 0; i < count; ++i) heads.push_back({heads[i].Name + ", bare LF", WithBareLF(heads[i].Bytes), heads[i].Kind});
  return heads;
}

TEST(LogUnitsAgainstTheHandshake, HeadsEndWhereTheHeadScannerEndsThem) {
  for (const THandshakeHead& head : HandshakeHeads()) {
    CheckHandshakeHead(head);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace log_units_differential_test
}  // namespace vrx
