// What a traffic log redacts at once: the units of a direction of traffic, read
// whatever way the bytes are cut, and the secret values a log hides wherever they
// stand.
#include "core/log/vrxSocket_LogUnits.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include "core/base/vrxBase_Encoding.h"

#include "../../common/SecretEncodings.h"

#include <gtest/gtest.h>

#include <memory>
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

TEST(LogUnitReader, ALongBodyGoesOutAtLineEnds) {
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
}

// An array open at a forced cut hides the rest of the stretch until it closes, its
// items on any number of lines: a member's name before the cut may put its value on
// any line below. What follows the array goes out again; an array that never closes
// hides the rest of the body.
TEST(LogUnitReader, AnArrayOpenAtACutIsHiddenUntilItCloses) {
  const std::string line = "\"" + std::string(998, 'x') + "\",\n";
  std::string array = "[\n";
  while (array.size() <= kMaxLogUnitBytes + 3 * line.size()) array += line;
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "the array closes" : "the array never closes");
    const std::string body = array + (closes ? "\"last\"]\n{\"after\":1}\n" : "\"last\"\n{\"after\":1}\n");
    TvrxLogUnitReader reader;
    std::vector<std::string> units = reader.Feed("HTTP/1.1 200 OK\r\n\r\n");
    ASSERT_EQ(units.size(), 1u);
    units.clear();
    for (size_t at = 0; at < body.size(); at += 1 << 20)
      for (std::string& unit : reader.Feed(std::string_view(body).substr(at, 1 << 20))) units.push_back(std::move(unit));
    for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
    ASSERT_GE(units.size(), 1u);
    EXPECT_EQ(units[0].size(), kMaxLogUnitBytes + 3);
    EXPECT_EQ(units[0].substr(units[0].size() - 3), "***");
    std::string rest;
    for (size_t i = 1; i < units.size(); ++i) rest += units[i];
    EXPECT_EQ(rest, closes ? "\n{\"after\":1}\n" : "") << "what the array held after the cut was written";
  }
}

// A stretch cut where a unit's length says may close, in its hidden part, what was
// open at the cut: the line ends after it are cut points again, and an event stream's
// next events go out as they come, not when the connection ends.
TEST(LogUnitReader, LinesAfterAHiddenPartThatClosedEverythingGoOutAsTheyCome) {
  const std::string body = "{\"d\":\"" + std::string(kMaxLogUnitBytes + 10, 'a') + "\"}\n";
  TvrxLogUnitReader reader;
  reader.Feed("HTTP/1.1 200 OK\r\n\r\n");
  for (size_t at = 0; at < body.size(); at += 1 << 20) reader.Feed(std::string_view(body).substr(at, 1 << 20));
  EXPECT_EQ(reader.Feed("{\"e\":1}\n"), std::vector<std::string>{"{\"e\":1}\n"});
}

// Where the log cannot place a unit (a body longer than its length says, an upgrade
// the server ignored, an answer that is no HTTP) the bytes still go out cut at line
// ends only, whatever the reads: the next head's credential line stays whole, and
// the redaction hides its value.
TEST(LogUnitReader, BytesItCannotPlaceAreNeverCutInsideALine) {
  const std::string next = "GET /next HTTP/1.1\r\nAuthorization: Bearer tok_7f3a9c\r\nHost: h\r\n\r\n";
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"a body longer than its length", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nokEXTRA\n" + next},
      {"an ignored upgrade", "GET /a HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n" + next},
      {"no HTTP first", "\x16\x03\x01 hello\n" + next},
  };
  for (const auto& c : cases) {
    for (size_t cut = 1; cut <= c.Bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.Name) + ", reads of " + std::to_string(cut));
      TvrxLogUnitReader reader;
      std::vector<std::string> units;
      for (size_t at = 0; at < c.Bytes.size(); at += cut)
        for (std::string& unit : reader.Feed(std::string_view(c.Bytes).substr(at, cut))) units.push_back(std::move(unit));
      for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
      std::string all;
      for (const std::string& unit : units) {
        all += unit;
        // Each entry ends at a line end of the bytes the log could not place.
        if (all.size() > c.Bytes.size() - next.size() && all.size() < c.Bytes.size()) {
          EXPECT_EQ(all.back(), '\n') << "a line cut across entries: " << unit;
        }
        EXPECT_EQ(vrxRedactLogSecrets(unit).find("tok_"), std::string::npos) << unit;
      }
      EXPECT_EQ(all, c.Bytes);
    }
  }
}

// An answer to a CONNECT has no body when it is 2xx (the tunnel follows); any other
// carries the body its head announces, and the next answer's head is a unit of its
// own.
TEST(LogUnitReader, OnlyA2xxAnswerToAConnectHasNoBody) {
  const std::string refused = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 11\r\n\r\n";
  const std::string retried = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (size_t cut : {size_t(1), size_t(7), refused.size() + 20}) {
    SCOPED_TRACE(cut);
    TvrxLogUnitReader reader;
    reader.ExpectConnectAnswer();
    const std::string bytes = refused + "no entry!\r\n" + retried;
    std::vector<std::string> units;
    for (size_t at = 0; at < bytes.size(); at += cut) {
      if (at >= refused.size() + 11) reader.ExpectConnectAnswer();
      for (std::string& unit : reader.Feed(std::string_view(bytes).substr(at, cut))) units.push_back(std::move(unit));
    }
    EXPECT_EQ(units, (std::vector<std::string>{refused, "no entry!\r\n", retried}));
  }
}

// A head longer than the readers take is refused by them, and the log cannot tell
// where its body ends (its length may stand past the bound): the field lines before
// the bound go out, cut at a field's start, then "***", and the rest of the direction
// is hidden until the connection ends. The bound is the reader's: a raised one lets
// the log frame the head and the requests after it.
TEST(LogUnitReader, AHeadPastTheBoundHidesTheRestOfTheDirection) {
  std::string head = "HTTP/1.1 200 OK\n";
  while (head.size() <= 2 * kMaxLogHeadBytes) head += "X-Filler: " + std::string(100, 'f') + "\n";
  head += "Authorization: Bearer\n " + std::string(kMaxLogHeadBytes, 's') + "\nX-After: 1\n\n";
  const std::string next = "HTTP/1.1 204 No Content\nX-Next: 1\n\n";
  for (size_t cut : {size_t(1000), size_t(4096), size_t(70000), head.size()}) {
    SCOPED_TRACE(cut);
    TvrxLogUnitReader reader;
    std::vector<std::string> units;
    for (size_t at = 0; at < head.size(); at += cut)
      for (std::string& unit : reader.Feed(std::string_view(head).substr(at, cut))) units.push_back(std::move(unit));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_LE(units[0].size(), kMaxLogHeadBytes + 3);
    EXPECT_EQ(units[0].substr(units[0].size() - 4), "\n***");
    EXPECT_EQ(units[0].find("sss"), std::string::npos);
    EXPECT_EQ(reader.Feed(next), std::vector<std::string>{}) << "bytes after a head past the bound were written";
    EXPECT_EQ(reader.Finish(), std::vector<std::string>{});
    EXPECT_EQ(reader.Feed(next), std::vector<std::string>{next}) << "a new connection is not read anew";
  }
  // The same head within a raised bound: framed as the reader frames it.
  TvrxLogUnitReader raised;
  raised.SetMaxHeadBytes(4 * kMaxLogHeadBytes);
  EXPECT_EQ(raised.Feed(head + next), (std::vector<std::string>{head, next}));
}

// A decoded log writes each data message at once, read alone; a peer that relays a
// stream puts each read in a message of its own, and a read may end inside a string,
// between a name and its value, inside a form value or a secret: where the message
// before ended with something open, the start of the next is hidden up to its first
// cut point, and where a registered value may run past a message's end, its open
// tail is hidden. Each row: the messages and the entry each gives at once.
TEST(LogMessageStream, WritesEachMessageAtOnceAndHidesWhatMayContinue) {
  const auto text = [](std::string aPayload, bool aCutShort = false) {
    return TvrxLogMessage{"[text] ", std::move(aPayload), aCutShort};
  };
  const auto binary = [](std::string aPayload) { return TvrxLogMessage{"[binary] ", std::move(aPayload), false}; };
  const struct {
    const char* Name;
    std::vector<TvrxLogMessage> Messages;
    std::vector<std::string> Entries;  // per message
    std::string Secret = {};           // registered with the log
  } rows[] = {
      {"whole JSON messages, blanks after one", {text("{\"a\":1}"), text("[1,2] \r")},
       {"[text] {\"a\":1}", "[text] [1,2] \r"}},
      {"lines, and an empty message", {text("hello\n"), text("")}, {"[text] hello\n", "[text] "}},
      {"a name cut from its value",
       {text("{\"user\":\"alice\",\"pass"), text("word\":\"S3CR"), text("ET\"}"), text("{\"a\":1}\n"), text("ok\n"),
        text("{\"n\":1}")},
       // Read alone, "ET\"}" opens a string the next message may close: it is read on too.
       {"[text] ***", "[text] ***", "[text] ***", "[text] ***", "[text] ***\n", "[text] {\"n\":1}"}},
      {"a form value runs to the line end", {text("user=alice&password=S3C"), text("RET&x=1\nok")},
       {"[text] user=alice&password=S3C", "[text] ***\nok"}},
      {"a field line may go on in the next lines",
       {text("Authorization: Bearer\n"), text(" S3CRET\n"), text(" S3CRET\n"), text("x\ny")},
       {"[text] Authorization: Bearer\n", "[text] ***", "[text] ***", "[text] ***\ny"}},
      {"a JSON name may take its value on the next line",
       {text("\"password\"\n"), text(":\"S3CRET\"\n"), text("{}\n")},
       {"[text] \"password\"\n", "[text] ***", "[text] ***\n"}},
      {"JSON after text on its line may be a value", {text("token={\"a\":1}"), text("S3CRET\nok")},
       {"[text] token={\"a\":1}", "[text] ***\nok"}},
      {"plain text may end in a name's first part: written at once", {text("hello pass")}, {"[text] hello pass"}},
      {"a registered value across the end: the open tail and the rest hidden", {text("[Qx]"), text("7vR2mLp]\n")},
       {"[text] [***", "[text] ***]\n"}, "Qx]7vR2mLp"},
      {"binary messages are read the same way", {binary("{\"pass"), binary("word\":\"S3CRET\"}")},
       {"[binary] ***", "[binary] ***"}},
      {"a message cut short: the next starts afresh",
       {text("{\"pass"), text("word\":\"S3C", true), text("{\"a\":1}")},
       {"[text] ***", "[text] ***", "[text] {\"a\":1}"}},
      {"an open JSON object at the end is hidden (a rule may read a member after it)",
       {text("{\"args\":[\"k\",\"S3CRET\"],\"op\":\"au"), text("th\"}")}, {"[text] ***", "[text] ***"}},
      {"open user information at the end", {text("http://user:S3C")}, {"[text] http://***"}},
      {"an open probe path at the end", {text("GET /0123abcdef")}, {"[text] GET /***"}},
      {"records ended by the record separator",
       {text("{\"protocol\":\"json\",\"version\":1}\x1e"), text("{\"type\":1,\"target\":\"t\",\"arguments\":[1]}\x1e"),
        text("{\"type\":6}\x1e")},
       {"[text] {\"protocol\":\"json\",\"version\":1}\x1e", "[text] {\"type\":1,\"target\":\"t\",\"arguments\":[1]}\x1e",
        "[text] {\"type\":6}\x1e"}},
      {"a record separator ends no value outside JSON", {text("password=S3C\x1e{\"type\":6}\x1e"), text("RET\n")},
       {"[text] password=S3C\x1e{\"type\":6}\x1e", "[text] ***\n"}},
      {"digits before JSON, and digits alone", {text("42[\"event\",{\"a\":1}]"), text("2"), text("3")},
       {"[text] 42[\"event\",{\"a\":1}]", "[text] 2", "[text] 3"}},
      {"plain words that begin no name", {text("hello"), text("ping "), text("listen")},
       {"[text] hello", "[text] ping ", "[text] listen"}},
      {"a word split", {text("hello\npass"), text("word=S3CRET\n")}, {"[text] hello\npass", "[text] ***\n"}},
      {"a name whole before its colon, blanks after it", {text("my_key "), text(": S3CRET\n[1]")},
       {"[text] my_key ", "[text] ***"}},
      {"an exact name's first part", {text("Author"), text("ization: Bearer S3CRET\n[1]")},
       {"[text] Author", "[text] ***"}},
      {"an exact name after a NUL", {text(std::string("id 7\0Cookie", 11)), text(": sid=S3CRET\n")},
       {std::string("[text] id 7\0Cookie", 18), "[text] ***"}},
      {"a name after a bare CR", {text("id 7\rSet-Cookie"), text(": sid=S3CRET\n")},
       {"[text] id 7\rSet-Cookie", "[text] ***"}},
      {"an encoded name", {text("pass%7"), text("7ord=S3CRET\n")}, {"[text] pass%7", "[text] ***\n"}},
      {"an added exact name's first part", {text("ou"), text("id=S3CRET\n")}, {"[text] ou", "[text] ***\n"}},
      {"JSON after a value's start on its line", {text("password=[1] "), text("S3CRET\n")},
       {"[text] password=[1] ", "[text] ***\n"}},
      {"a line after one that may go on, begun with a blank",
       {text("\"token\"\n"), text(" "), text(":\"S3CRET\"\n{}")},
       {"[text] \"token\"\n", "[text] ***", "[text] ***"}},
  };
  // A name no word of the rules holds, added as a service adds its own.
  vrxAddLogSecretNames({"ouid"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TvrxLogSecrets secrets;
    if (!row.Secret.empty()) secrets.Add(row.Secret);
    // What an entry shows once redacted as a log redacts it, its label apart.
    const auto shows = [&](const std::string& aEntry) {
      const std::string shown = vrxRedactLogSecrets(secrets.Hide(aEntry.substr(aEntry.find("] ") + 2)));
      return shown.find("S3C") != std::string::npos || shown.find("RET") != std::string::npos ||
             shown.find("Qx]7") != std::string::npos || shown.find("7vR") != std::string::npos;
    };
    TvrxLogMessageStream stream;
    ASSERT_EQ(row.Messages.size(), row.Entries.size());
    for (size_t i = 0; i < row.Messages.size(); ++i) {
      const std::vector<std::string> entries = stream.Add(row.Messages[i], &secrets);
      ASSERT_EQ(entries.size(), 1u) << "message " << i << " gave no entry at once";
      EXPECT_EQ(entries[0], row.Entries[i]) << "message " << i;
      EXPECT_FALSE(shows(entries[0])) << entries[0].substr(0, 200);
      EXPECT_EQ(stream.Buffered(), 0u) << "payload kept after message " << i;
    }
    EXPECT_EQ(stream.Finish(), std::vector<std::string>{}) << "an entry was held to the end";
  }
  // Without the registered value, the first message of its row hides nothing.
  TvrxLogMessageStream plain;
  EXPECT_EQ(plain.Add({"[text] ", "[Qx]", false}, nullptr), std::vector<std::string>{"[text] [Qx]"});
}

// The way a relayed stream was found to leak: each shape the rules hide a value in,
// read in two and in three messages at every pair of offsets. No entry shows a piece of
// the value, whatever the cut points the stream reads it at.
TEST(LogMessageStream, NoEntryShowsAPieceOfAValueWhereverTheMessagesEnd) {
  const std::string value = "S3CRETVALUE";
  const std::string shapes[] = {
      "{\"user\":\"alice\",\"password\":\"" + value + "\"}\n",
      "user=alice&password=" + value + "&x=1\n",
      "Authorization: Bearer " + value + "\n",
      "Proxy-Authorization : Basic " + value + "\n",
      "my_key : " + value + "\nok\n",
      "X-Token: a\n " + value + "\n",
      "GET /x?access_token=" + value + " HTTP/1.1\n",
      "http://user:" + value + "@host/\n",
      "hello\npassword=" + value + "\n",
      "\"token\"\n :\n\"" + value + "\"\n",
      "\"token\"\r\n\n\t\n:\"" + value + "\"\n",
      "pass%77ord=" + value + "\n",
      "{\"type\":1,\"arguments\":[{\"token\":\"" + value + "\"}]}\x1e",
      "42[\"auth\",{\"password\":\"" + value + "\"}]",
      "code=" + value + "\n",
      "Cookie: " + value + "\n",
      std::string("password\0=", 10) + value + "\n",
      "password#: " + value + "\n",
      "password\x1e=" + value + "\n",
      "WWW-Authenticate: Bearer realm=\"x\", token=\"" + value + "\"\n",
      "Set-Cookie: sid=" + value + "\n",
      "a=1;state=" + value + "\n",
      "{\"op\":\"auth\",\"args\":[\"k\",\"" + value + "\"]}",
      "//user:" + value + "@host\n",
      "http:\\\\user:" + value + "@host\n",
      "x-api-key\t: " + value + "\n",
      "access%5Ftoken=" + value + "\n",
      "access+token=" + value + "\n",
      "GET /vrx/xhr/" + value + " HTTP/1.1\n",
      "WWW-Authenticate: Negotiate " + value + "\n",
      "hello\r\ntoken : " + value + "\r\n",
      "{\"data\":\"{\\\"token\\\":\\\"" + value + "\\\"}\"}",
      "Authorization: Bearer a\r\n\t" + value + "\r\n",
      "{\"passw\\u006frd\":\"" + value + "\"}",
      "\"password\"\n\n:\n\"" + value + "\"",
      "x=1&code=" + value,
      "proxy-authorization:Basic " + value + "\n",
      "{\"a\":1}\ntoken=" + value + "\n",
      "2\n42[\"x\",{\"key\":\"" + value + "\"}]",
      "[1] hello\nkey: " + value + "\n",
  };
  const auto shows = [&](const std::string& aEntry) {
    const std::string shown = vrxRedactLogSecrets(aEntry.substr(aEntry.find("] ") + 2));
    for (size_t at = 0; at + 4 <= value.size(); ++at)
      if (shown.find(value.substr(at, 4)) != std::string::npos) return true;
    return false;
  };
  for (const std::string& shape : shapes) {
    ASSERT_FALSE(shows("[text] " + shape)) << shape;
    for (size_t first = 1; first < shape.size(); ++first) {
      for (size_t second = first; second < shape.size(); ++second) {
        SCOPED_TRACE(::testing::Message() << shape << " read at " << first << " and " << second);
        TvrxLogMessageStream stream;
        std::vector<std::string> entries;
        for (const std::string& piece :
             {shape.substr(0, first), shape.substr(first, second - first), shape.substr(second)}) {
          if (piece.empty()) continue;
          for (std::string& entry : stream.Add({"[text] ", piece, false}, nullptr)) entries.push_back(std::move(entry));
        }
        for (std::string& entry : stream.Finish()) entries.push_back(std::move(entry));
        for (const std::string& entry : entries) ASSERT_FALSE(shows(entry)) << entry;
      }
    }
  }
}

// Message pairs: the first ends in each end state a reading may leave open (a hidden
// name's first part, a word, '=', ':', an open quote, a NUL, a bare CR, open JSON,
// open user information), the second starts with a field line, a form value, JSON or
// the rest of a value, and is itself cut at every offset (a third message then holds
// its rest). Wherever the pair read joined, or the second read alone, hides the value,
// no entry shows a piece of it: a log that joined the two would show what the second
// alone hides ("okCookie: sid=..."), one that read the second alone would show what
// the pair hides ("pass" + "word=...").
TEST(LogMessageStream, NoEntryShowsAValueAfterAnyEndState) {
  const std::string value = "S3CRETVALUE";
  const std::vector<std::string> firsts = {
      "ok",           "hello pass", "x=1&pass", "data",   "a=",          "note:",         "\"",
      "{\"a\":\"",    std::string("id 7\0", 5), "id 7\r", "Author",      "{\"args\":[\"k\",", "http://user:",
      "\"token\"\n",  "X-Token: a\n", "my_key ",  "pass%7", "password\r\n", "{\"op\":\"a"};
  const std::vector<std::string> seconds = {
      "Cookie: sid=" + value + "\n",    "Authorization: Bearer " + value + "\n", "password=" + value + "&x=1\n",
      "{\"token\":\"" + value + "\"}",  value + "\n",                            "=" + value + "\n",
      ":\"" + value + "\"}",            "ization: Bearer " + value + "\n",       " " + value + "\n",
      "word=" + value + "\n",           value + "@host/\n",                      value + "\"],\"op\":\"auth\"}",
      "uth\",\"args\":[\"" + value + "\"]}", "7ord=" + value + "\n",             "\n:\"" + value + "\"\n",
  };
  const auto pieces = [&](const std::string& aShown) {
    for (size_t at = 0; at + 4 <= value.size(); ++at)
      if (aShown.find(value.substr(at, 4)) != std::string::npos) return true;
    return false;
  };
  size_t cases = 0;
  for (const std::string& first : firsts) {
    for (const std::string& second : seconds) {
      // Read joined and read alone: what either hides must stay hidden.
      if (!pieces(vrxRedactLogSecrets(first)) && !pieces(vrxRedactLogSecrets(second)) &&
          pieces(vrxRedactLogSecrets(first + second)))
        continue;  // neither reading hides it: no credential
      if (pieces(vrxRedactLogSecrets(first + second)) && pieces(vrxRedactLogSecrets(second))) continue;
      for (size_t cut = 1; cut <= second.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(first) << " then "
                                          << ::testing::PrintToString(second) << " cut at " << cut);
        TvrxLogMessageStream stream;
        for (const std::string& message : {first, second.substr(0, cut), second.substr(cut)}) {
          if (&message != &first && message.empty()) continue;
          const std::vector<std::string> entries = stream.Add({"[text] ", message, false}, nullptr);
          ASSERT_EQ(entries.size(), 1u);
          ASSERT_FALSE(pieces(vrxRedactLogSecrets(entries[0].substr(7)))) << entries[0];
          ASSERT_EQ(stream.Buffered(), 0u);
        }
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 1000u);
}

// A registered value in every encoding a peer repeats it in, standing across one or
// two message ends at every offset: no entry shows a piece of it, whatever the
// encoded unit the end cuts, and no entry waits for the next message.
TEST(LogMessageStream, ARegisteredValueAcrossMessageEndsIsHiddenInEveryEncoding) {
  const std::string value = "Zq7+Rw/2&Lp9";
  TvrxLogSecrets secrets;
  secrets.Add(value);
  const auto pieces = [&](const std::string& aEntry) {
    const std::string decoded = TvrxSecretMatcher::Decode(secrets.Hide(aEntry));
    for (size_t at = 0; at + 4 <= value.size(); ++at)
      if (decoded.find(value.substr(at, 4)) != std::string::npos) return true;
    return false;
  };
  for (const test::TSecretEncoding& encoding : test::SecretEncodings()) {
    const std::string text = "said " + encoding.Encode(value) + " ok";
    for (size_t first = 1; first < text.size(); ++first) {
      for (size_t second = first; second < text.size(); second += second < first + 4 ? 1 : 11) {
        SCOPED_TRACE(::testing::Message() << encoding.Name << ": " << text << " cut at " << first << ", " << second);
        TvrxLogMessageStream stream;
        for (const std::string& message :
             {text.substr(0, first), text.substr(first, second - first), text.substr(second)}) {
          if (message.empty()) continue;
          const std::vector<std::string> entries = stream.Add({"[text] ", message, false}, &secrets);
          ASSERT_EQ(entries.size(), 1u);
          ASSERT_FALSE(pieces(entries[0])) << entries[0];
        }
      }
    }
  }
}

// A message or a body longer than the bound is cut there. A registered value that
// stands across the cut is hidden back to where it begins, at every offset around the
// cut (a smaller bound stands for kMaxLogUnitBytes).
TEST(LogMessageStream, ACutAtTheBoundHidesAValueThatRunsPastIt) {
  constexpr size_t kBound = 64;
  const std::string value = "Vq8sKx2LmW7pRt4Zn1Yb";
  const auto secrets = std::make_shared<TvrxLogSecrets>();
  secrets->Add(value);
  const auto pieces = [&](const std::string& aText) {
    const std::string shown = secrets->Hide(aText);
    for (size_t at = 0; at + 4 <= value.size(); ++at)
      if (shown.find(value.substr(at, 4)) != std::string::npos) return true;
    return false;
  };
  for (size_t at = kBound - value.size() - 2; at <= kBound + 2; ++at) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, 'a') + value + std::string(kBound, 'b');
    // A message, taken whole and in parts, in a plain run, an open JSON string and object.
    for (const std::string& message : {text, "{\"a\":\"" + text.substr(6) + "\"}", "[\"" + text.substr(2)}) {
      TvrxLogMessageStream stream;
      stream.SetMaxUnitBytes(kBound);
      std::vector<std::string> entries = stream.Add({"[text] ", message, false}, secrets.get());
      stream.Begin("[text] ");
      for (size_t k = 0; k < message.size(); k += 7) stream.Feed(message.substr(k, 7), secrets.get(), entries);
      stream.End(false, secrets.get(), entries);
      ASSERT_GE(entries.size(), 4u);
      for (const std::string& entry : entries) EXPECT_FALSE(pieces(entry)) << entry;
    }
    // A body without a length, cut at the bound.
    TvrxLogUnitReader reader;
    reader.SetMaxUnitBytes(kBound);
    reader.SetSecrets(secrets);
    std::vector<std::string> units = reader.Feed("HTTP/1.1 200 OK\r\n\r\n");
    for (size_t k = 0; k < text.size(); k += 5)
      for (std::string& unit : reader.Feed(text.substr(k, 5))) units.push_back(std::move(unit));
    for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
    ASSERT_GE(units.size(), 2u);
    for (const std::string& unit : units) EXPECT_FALSE(pieces(unit)) << unit;
  }
}

// A peer whose every message leaves a value open (a protocol without line ends:
// "time: 12:00", then ticks): each message still gives its entry at once, and the log
// keeps no payload between messages whatever the peers send.
TEST(LogMessageStream, AnOpenEndHoldsNoPayloadAndDelaysNoEntry) {
  TvrxLogSecrets secrets;
  secrets.Add("eyJ" + std::string(4096, 'k'));
  std::vector<TvrxLogMessageStream> peers(20);
  for (size_t i = 0; i < 2000; ++i) {
    for (TvrxLogMessageStream& peer : peers) {
      const std::string message = i == 0 ? "time: 12:00" : i % 2 ? "tick" + std::to_string(i) : "x eyJ";
      const std::vector<std::string> entries = peer.Add({"[text] ", message, false}, &secrets);
      ASSERT_EQ(entries.size(), 1u) << "message " << i;
      ASSERT_EQ(peer.Buffered(), 0u);
      ASSERT_TRUE(peer.EndsOpen());
    }
  }
  EXPECT_EQ(peers[0].Finish(), std::vector<std::string>{});
}

// The run of name characters a message ends with, and whether a hidden name may go on
// from it into the next message: a word the rules look for held or begun at its end, an
// exact name begun, an encoded run, one too long to check.
TEST(LogMessageStream, ANameRunHoldsWhereItMayBeginAHiddenName) {
  const struct {
    std::string Run;
    bool MayGoOn;
  } rows[] = {
      {"", false},          {"hello", false},     {"ping", false},      {"2", false},
      {"listen", false},    {"bcd", false},       {"pass", true},       {"tok", true},
      {"my_key", true},     {"Author", true},     {"PaSsWoRdX", true},  {"xverifi", true},
      {"a", true},          {"stop", true},       {"Se", true},         {"co", true},
      {"Set-Coo", true},    {"proxy-", true},     {"prox", true},       {"Proxy-Authoriz", true},
      {"www-authen", true}, {"stat", true},       {"pass%7", true},     {"x+y", true},
      {"\x1e", false},     {std::string(kMaxLogNameRunBytes + 1, 'b'), true},
  };
  for (const auto& row : rows) EXPECT_EQ(vrxLogNameMayGoOn(row.Run), row.MayGoOn) << row.Run.substr(0, 20);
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
  // No value pushes out another: one stays until each Add of it is undone.
  for (size_t i = 0; i < 3000; ++i) secrets.Add("value-" + std::to_string(1000000 + i));
  EXPECT_EQ(secrets.Hide("abcdef123 value-1000000 value-1002999"), "*** *** ***");
  secrets.Add("abcdef123");
  secrets.Remove("abcdef123");
  EXPECT_EQ(secrets.Hide("abcdef123"), "***") << "a value added twice went with one Remove";
  secrets.Remove("abcdef123");
  EXPECT_EQ(secrets.Hide("abcdef123 value-1000000"), "abcdef123 ***");
}

}  // namespace
}  // namespace log_units_test
}  // namespace vrx
