// Secrets in every shape and framing the log meets never reach it, however the reads
// cut the bytes: each case goes through the log's unit reader whole, cut in two at
// every byte and fed a byte at a time, and no redacted unit may show its marker.
// This is how the leaks were found: by driving the log with unusual but readable
// framings and shapes, each cut at every byte.
#include "core/log/vrxSocket_Classes_Indy.h"
#include "core/log/vrxSocket_LogUnits.h"
#include "../../common/ThreadSanitizerSkips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vrx {
namespace log_leak_test {
namespace {

constexpr const char* kMarker = "M4RK3R";

struct TLeakCase {
  const char* Name;
  std::string Bytes;
};

// A chunked body of the pieces, each a chunk.
std::string Chunked(const std::vector<std::string>& aChunks, const std::string& aExtension = "") {
  std::string body;
  for (const std::string& chunk : aChunks) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    body += size + aExtension + "\r\n" + chunk + "\r\n";
  }
  return body + "0\r\n\r\n";
}

// The redacted units of aBytes read with reads ending at aCuts; the first unit that
// shows the marker, or nothing.
std::string LeakedUnit(std::string_view aBytes, const std::vector<size_t>& aCuts) {
  TvrxLogUnitReader reader;
  std::vector<std::string> units;
  size_t from = 0;
  auto feed = [&](size_t aTo) {
    for (std::string& unit : reader.Feed(aBytes.substr(from, aTo - from))) units.push_back(std::move(unit));
    from = aTo;
  };
  for (size_t cut : aCuts) feed(cut);
  feed(aBytes.size());
  for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
  for (const std::string& unit : units) {
    const std::string written = vrxRedactLogSecrets(unit);
    if (written.find(kMarker) != std::string::npos) return written;
  }
  return {};
}

void CheckNoLeak(const TLeakCase& aCase) {
  SCOPED_TRACE(aCase.Name);
  ASSERT_NE(aCase.Bytes.find(kMarker), std::string::npos);
  std::vector<std::vector<size_t>> plans{{}};
  std::vector<size_t> everyByte;
  for (size_t at = 1; at < aCase.Bytes.size(); ++at) {
    plans.push_back({at});
    everyByte.push_back(at);
  }
  plans.push_back(std::move(everyByte));
  for (const std::vector<size_t>& plan : plans) {
    const std::string leaked = LeakedUnit(aCase.Bytes, plan);
    if (!leaked.empty()) {
      ADD_FAILURE() << "reads cut at " << ::testing::PrintToString(plan).substr(0, 200)
                    << "\n  written: " << ::testing::PrintToString(leaked.substr(0, 300));
      return;
    }
  }
}

// Field lines and framings every reader of the bytes reads alike: folded lines, a
// folded transfer coding, chunk lines longer than the log keeps of a line.
TEST(LogLeaks, FoldedFieldsAndChunkFramingKeepEverySecretWithItsName) {
  const std::string token = std::string("\"") + kMarker + "\"}";
  const TLeakCase cases[] = {
      {"a folded cookie", std::string("HTTP/1.1 200 OK\r\nSet-Cookie:\r\n sid=") + kMarker +
                              "\r\nContent-Length: 0\r\n\r\n"},
      {"a cookie folded twice", std::string("HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n\tb=2;\r\n sid=") + kMarker +
                                    "\r\nContent-Length: 0\r\n\r\n"},
      {"a folded Authorization on a request",
       std::string("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer\r\n ") + kMarker + "\r\n\r\n"},
      {"a folded API key line", std::string("GET / HTTP/1.1\r\nX-MBX-APIKEY:\r\n\t") + kMarker + "\r\nHost: h\r\n\r\n"},
      {"a folded transfer coding, a token across chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked({"{\"access_token\":", token})},
      {"a chunk extension over a KiB, a token across chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked({"{\"access_token\":", token}, ";e=" + std::string(1100, 'e'))},
  };
  for (const TLeakCase& c : cases) CheckNoLeak(c);
}

// Chunk-size lines that RFC 9112 allows and the answer reader takes (up to its head
// bound), but longer than the log once kept of a line: leading zeros, blanks before an
// extension. Found by generating answers with such lines around a token; also lines
// past the bound and lines that are no chunk lines, which every reader refuses: the
// log hides what it cannot frame.
TEST(LogLeaks, LongAndUnframableChunkLinesNeverShowTheChunkAfterThem) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string name = "{\"token_type\":\"Bearer\",\"access_token\":\"";
  const std::string value = std::string(kMarker) + "\"}";
  auto hex = [](size_t aSize) {
    char text[20];
    std::snprintf(text, sizeof text, "%zx", aSize);
    return std::string(text);
  };
  auto answer = [&](const std::string& aLine) {
    return head + hex(name.size()) + "\r\n" + name + "\r\n" + aLine + "\r\n" + value + "\r\n0\r\n\r\n";
  };
  const TLeakCase cases[] = {
      {"1100 leading zeros", answer(std::string(1100, '0') + hex(value.size()))},
      {"1100 blanks before an extension", answer(hex(value.size()) + std::string(1100, ' ') + ";x=1")},
      {"a line past the reader's bound", answer(std::string(kMaxLogHeadBytes, '0') + hex(value.size()))},
      {"no chunk line", answer("zz" + hex(value.size()))},
      {"chunk data longer than its size", head + hex(name.size() - 2) + "\r\n" + name + "\r\n" + value},
  };
  for (const TLeakCase& c : cases) {
    if (c.Bytes.size() > 4096) {
      // Too long to cut at every byte: whole, in reads of a few sizes, and cut around
      // the line.
      SCOPED_TRACE(c.Name);
      for (size_t read : {size_t(1), size_t(7), size_t(1000), size_t(65536)}) {
        std::vector<size_t> cuts;
        for (size_t at = read; at < c.Bytes.size(); at += read) cuts.push_back(at);
        EXPECT_EQ(LeakedUnit(c.Bytes, cuts).substr(0, 100), "") << "reads of " << read;
      }
      continue;
    }
    CheckNoLeak(c);
  }
}

// HTTP message of aHead's start line and fields, with aBody and its length.
std::string WithBody(const std::string& aHead, const std::string& aBody) {
  return aHead + "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// Shapes of secrets the name rules alone did not know: heads as readers that differ
// might read them, user information in a target, JSON read as JSON, forms as forms.
TEST(LogLeaks, SecretsInEveryShapeAreHiddenInEveryReadPlan) {
  const std::string m = kMarker;
  const std::string answer = "HTTP/1.1 200 OK";
  const std::string post = "POST /token HTTP/1.1\r\nHost: h";
  const TLeakCase cases[] = {
      {"a head with bare CR line ends", "HTTP/1.1 200 OK\rSet-Cookie: sid=" + m + "\rX: 1\r\r"},
      {"a request head with bare CR line ends", "GET / HTTP/1.1\rAuthorization: Bearer " + m + "\r\r"},
      {"a blank before the colon", "GET / HTTP/1.1\r\nAuthorization : Bearer " + m + "\r\n\r\n"},
      {"a tab before the colon", "GET / HTTP/1.1\r\nX-MBX-APIKEY\t: " + m + "\r\n\r\n"},
      {"a blank before the name", "GET / HTTP/1.1\r\n Authorization: Bearer " + m + "\r\n\r\n"},
      {"a blank before the first field's name", "GET / HTTP/1.1\r\n\tCookie: sid=" + m + "\r\nHost: h\r\n\r\n"},
      {"a CR inside a value", "GET / HTTP/1.1\r\nX: a\rAuthorization: Bearer " + m + "\r\n\r\n"},
      {"a NUL inside a value", std::string("GET / HTTP/1.1\r\nX: a\0Authorization: Bearer ", 43) + m + "\r\n\r\n"},
      {"user information in a request target", "GET http://user:" + m + "@h/p HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a JSON value after a LF", WithBody(answer, "{\"access_token\":\n\"" + m + "\"}")},
      {"a JSON value after CR LF and blanks", WithBody(answer, "{\"access_token\":\r\n  \"" + m + "\"}")},
      {"a JSON name before a line end", WithBody(answer, "{\"access_token\"\r\n:\"" + m + "\"}")},
      {"a JSON array under a credential name", WithBody(answer, "{\"tokens\":[\"" + m + "\"]}")},
      {"a JSON array over lines", WithBody(answer, "{\"tokens\": [\n  \"a\",\n  \"" + m + "\"\n]}")},
      {"a JSON object under a credential name", WithBody(answer, "{\"api_key\":{\"v\":\"" + m + "\"}}")},
      {"an escaped JSON name", WithBody(answer, "{\"passw\\u006frd\":\"" + m + "\"}")},
      {"an escaped JSON name in capitals", WithBody(answer, "{\"\\u0054oken\":\"" + m + "\"}")},
      {"a JSON value after a line end in chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked({"{\"access_token\":\n", "\"" + m + "\"}\n"})},
      {"a form with ';' separators", WithBody(post, "grant_type=x;access_token=" + m + ";a=1")},
      {"a form name with '+'", WithBody(post, "a=1&access+token=" + m)},
      {"a form name percent-encoded", WithBody(post, "a=1&access%5Ftoken=" + m + "&b=2")},
      {"a query name percent-encoded", "GET /a?x=1&client%5fsecret=" + m + " HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const TLeakCase& c : cases) CheckNoLeak(c);
}

// What the shape rules keep: the names, the values that carry no credential, the
// structure around a hidden value.
TEST(LogRedaction, ShapeRulesHideTheValueAndKeepTheRest) {
  const struct {
    std::string In;
    std::string Out;
  } cases[] = {
      {"X: 1\rAuthorization: Bearer t\rY: 2", "X: 1\rAuthorization: ***\rY: 2"},
      {"Authorization\t: Bearer t\r\nY: 2", "Authorization\t: ***\r\nY: 2"},
      {"Set-Cookie: a\r\n b\r\nX: c\r\n d", "Set-Cookie: ***\r\n ***\r\nX: c\r\n d"},
      {"X: a\r\n Api-Key: k\r\n more", "X: a\r\n Api-Key: ***\r\n ***"},
      {"Set-Cookie: a\r\n\r\n body", "Set-Cookie: ***\r\n\r\n body"},
      {"GET http://u:p@h/x?y=a@b HTTP/1.1", "GET http://***@h/x?y=a@b HTTP/1.1"},
      {"{\"access_token\" :\n \"a\\\"b\", \"x\": \"y\"}", "{\"access_token\" :\n \"***\", \"x\": \"y\"}"},
      {"{\"tokens\":[\"a\",{\"b\":\"]\"}],\"n\":[1]}", "{\"tokens\":\"***\",\"n\":[1]}"},
      {"{\"secret\":true,\"key\":null,\"pin_token\":4242}", "{\"secret\":true,\"key\":null,\"pin_token\":\"***\"}"},
      {"{\"t\\u006fken\":\"v\",\"tok\\u0065\":\"w\"}", "{\"t\\u006fken\":\"***\",\"tok\\u0065\":\"w\"}"},
      {"{\"token\":[\"cut", "{\"token\":\"***\""},
      {"{\"token\":\"cut\r\nX: 1", "{\"token\":\"***\r\nX: 1"},
      // A reader that splits at ';' ends the value there, the server's own at '&' only:
      // the longer reading is hidden.
      {"a=1; session_token=s; b=2", "a=1; session_token=***"},
      {"x=1&api%2Dkey=k&access+token=t&y=2", "x=1&api%2Dkey=***&access+token=***&y=2"},
      {"note: a=b, key=c", "note: a=b, key=c"},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxRedactLogSecrets(c.In), c.Out) << ::testing::PrintToString(c.In);
}

// A stretch of a body without a cut point longer than a unit may be is cut where its
// length says, and what follows the cut is hidden: a member across the cut never
// shows its value without its name, whatever the reads.
TEST(LogLeaks, ABodyLongerThanAUnitIsNeverCutBetweenANameAndItsValue) {
  VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN();
  std::string body = "{\"d\":\"" + std::string(kMaxLogUnitBytes - 20, 'a') + "\",";
  const std::string member = std::string("\"access_token\":\"") + kMarker + "\",";
  // Members across the cut at kMaxLogUnitBytes and across the ends of 1 MiB reads.
  while (body.size() < kMaxLogUnitBytes + (2 << 20)) body += member;
  body += "\"e\":1}";
  const std::string longValue = "\"" + std::string(kMaxLogUnitBytes + 10, 'a') + "\"";
  const std::string afterCut = std::string(",\n\"x\":1,\n\"access_token\":\n\"") + kMarker + "\"}";
  const TLeakCase cases[] = {
      {"members across the cut", WithBody("HTTP/1.1 200 OK", body)},
      // The cut falls inside a value and the hidden part ends at that line's end; the
      // object around it is still open, so the line ends after it are no cut points.
      {"a member over lines after the hidden part, a body to the end",
       "HTTP/1.1 200 OK\r\n\r\n{\"d\":" + longValue + afterCut},
      {"the same one level down, the hidden part closing the inner object",
       "HTTP/1.1 200 OK\r\n\r\n{\"o\":{\"d\":" + longValue + "}" + afterCut},
  };
  for (const TLeakCase& c : cases) {
    for (size_t read : {size_t(1) << 20, size_t(1000003)}) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", reads of " << read);
      std::vector<size_t> cuts;
      for (size_t at = read; at < c.Bytes.size(); at += read) cuts.push_back(at);
      EXPECT_EQ(LeakedUnit(c.Bytes, cuts).substr(0, 100), "");
    }
  }
}

// The forced cut at kMaxLogUnitBytes inside an open object: a member's name before the
// cut may put its value lines below it. Found by moving an "access_token" member of a
// pretty-printed answer across the cut a byte at a time: hiding that ended at the
// next line end showed the value two lines down.
TEST(LogLeaks, AForcedCutHidesUntilTheObjectOpenAtItCloses) {
  VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN();
  const std::string member = std::string("\"access_token\"\n  :\n  \"") + kMarker + "\",\n";
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // The filler is one long value, so no line end before the cut is a cut point.
  // Cuts in each part of the member (each costs a 16 MiB body): in the value, its
  // line, the colon's line, the name, and just before the member.
  for (size_t before : {size_t(1), size_t(4), size_t(9), size_t(12), size_t(15), size_t(18), size_t(22), size_t(27),
                        size_t(33), member.size() + 2}) {
    const size_t fill = kMaxLogUnitBytes - before - 12;
    const std::string body = "{\"d\":\"" + std::string(fill, 'a') + "\",\n " + member + "\"e\":1\n}\n{\"next\":2}\n";
    const std::string bytes = head + body;
    SCOPED_TRACE(::testing::Message() << "the cut " << before << " bytes before the member's end");
    TvrxLogUnitReader reader;
    std::vector<std::string> units;
    for (size_t at = 0; at < bytes.size(); at += 1 << 20)
      for (std::string& unit : reader.Feed(std::string_view(bytes).substr(at, 1 << 20))) units.push_back(std::move(unit));
    for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
    ASSERT_GE(units.size(), 2u);
    EXPECT_EQ(units.back(), "\n{\"next\":2}\n") << "the hidden part did not end with the object";
    for (std::string& unit : units) {
      // Only the member's lines can show the marker: the filler before them is not
      // redacted again, which keeps the test quick.
      const size_t from = unit.find("\n \"access_token\"");
      if (from != std::string::npos) unit.erase(0, from);
      else if (unit.size() > 4096) unit.erase(0, unit.size() - 64);
      EXPECT_EQ(vrxRedactLogSecrets(unit).find(kMarker), std::string::npos) << unit.substr(0, 100);
    }
  }
}

// A WebSocket frame: aFirst (FIN, RSV1, opcode) and the payload, masked or not.
std::string Frame(uint8_t aFirst, std::string_view aPayload, bool aMasked) {
  std::string frame(1, char(aFirst));
  const uint8_t mask = aMasked ? 0x80 : 0;
  const size_t size = aPayload.size();
  if (size < 126) {
    frame += char(mask | size);
  } else if (size < 65536) {
    frame += char(mask | 126);
    frame += char(size >> 8);
    frame += char(size & 0xFF);
  } else {
    frame += char(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += char((uint64_t(size) >> shift) & 0xFF);
  }
  const char key[4] = {'\x11', '\x5a', '\x33', '\x7e'};
  if (aMasked) frame.append(key, 4);
  for (size_t i = 0; i < size; ++i) frame += aMasked ? char(aPayload[i] ^ key[i % 4]) : aPayload[i];
  return frame;
}

// The units a reader that reads frames after the switch gives for aFrames, read in
// pieces of aRead bytes.
std::vector<std::string> FrameUnits(const std::string& aFrames, size_t aRead, bool aStream) {
  TvrxLogUnitReader reader(TvrxLogSwitched::Frames);
  if (aStream) reader.SetMessagesAsStream();
  std::vector<std::string> units = reader.Feed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
  for (size_t at = 0; at < aFrames.size(); at += aRead)
    for (std::string& unit : reader.Feed(std::string_view(aFrames).substr(at, aRead))) units.push_back(std::move(unit));
  for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
  return units;
}

// The frames a WebSocket peer sends are read as messages, each whole: the payloads of
// its frames joined (and unmasked), its frame headers and the control frames between
// them apart. Found with a token sent in 7-byte fragments, each logged alone, and a
// server log that wrote the frame bytes, headers inside the text.
TEST(LogLeaks, SentFramesAreLoggedAsWholeMessages) {
  const std::string message = std::string("{\"user\":\"alice\",\"password\":\"") + kMarker + "\"}";
  for (const bool masked : {false, true}) {
    for (size_t size = 1; size <= message.size(); ++size) {
      SCOPED_TRACE(::testing::Message() << (masked ? "masked" : "unmasked") << " fragments of " << size);
      std::string frames;
      for (size_t at = 0; at < message.size(); at += size) {
        const bool last = at + size >= message.size();
        frames += Frame(uint8_t((last ? 0x80 : 0) | (at == 0 ? 0x1 : 0x0)), message.substr(at, size), masked);
        if (at == 0) frames += Frame(0x89, "ping", masked);
      }
      for (size_t read : {size_t(1), size_t(7), frames.size()}) {
        const std::vector<std::string> units = FrameUnits(frames, read, false);
        // The ping follows the first frame: before the message when that frame is not
        // its last.
        const bool one = size == message.size();
        ASSERT_EQ(units.size(), 3u) << ::testing::PrintToString(units);
        EXPECT_EQ(units[one ? 2 : 1], "[ping] ping");
        EXPECT_EQ(units[one ? 1 : 2], "[text] " + message);
        for (const std::string& unit : units) EXPECT_EQ(vrxRedactLogSecrets(unit).find(kMarker), std::string::npos);
      }
    }
  }
  // What the log cannot read is hidden: a compressed message, bytes that are no frames.
  EXPECT_EQ(FrameUnits(Frame(0xC1, message, false), 5, false).back(), "[text] ***");
  EXPECT_EQ(FrameUnits(Frame(0x80, message, false) + Frame(0x81, message, false), 5, false).back(), "***");
}

// A relay sends each read of its TCP target as a message of its own: the log reads
// the messages as the one stream they carry. Found with a target whose reads cut a
// member between its name and its value. A log that does not know its messages carry
// a stream (the other end of a relay, any peer's messages) writes each message at
// once, hiding the start of one that may continue what the one before left open.
TEST(LogLeaks, ARelayedStreamIsReadAsOneStreamWhereverItsReadsEnd) {
  const std::string stream = std::string("{\"user\":\"alice\",\"pass") + "word\":\n \"" + kMarker + "\"}\n{\"n\":1}\n";
  for (const bool known : {true, false}) {
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "the stream read in two at " << cut << (known ? "" : ", not known as one"));
      const std::string frames = Frame(0x82, stream.substr(0, cut), false) + Frame(0x82, stream.substr(cut), false);
      for (size_t read : {size_t(3), frames.size()}) {
        const std::vector<std::string> units = FrameUnits(frames, read, known);
        std::string all;
        for (size_t i = 1; i < units.size(); ++i) {
          all += units[i];
          EXPECT_EQ(vrxRedactLogSecrets(units[i]).find(kMarker), std::string::npos) << units[i];
        }
        if (known) EXPECT_EQ(all, stream);
        else EXPECT_EQ(units.size(), 3u) << "each message gives its entry at once";
      }
    }
  }
}

// A message longer than the bound is cut there and hidden on, and a peer may carry a
// stream in its messages: the message after it may hold the rest of a value begun
// past the cut. Each way a decoded log takes messages (received whole, sent as frames
// the server log reads, sent as parts the client log joins) hides on until what was
// open at the cut closes, as a body cut at the bound does. Found with the server's
// and the client's sent messages, which started afresh after the cut.
TEST(LogLeaks, AMessagePastTheBoundHidesOnIntoTheNextAsLongAsItsValueIsOpen) {
  VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN();
  const std::string value = "S3CRETVALUE";
  const std::string pad(kMaxLogUnitBytes, 'a');
  const struct {
    const char* Name;
    std::string First, Second;
  } shapes[] = {
      {"a JSON value", "{\"pad\":\"" + pad + "\",\"password\":\"" + value.substr(0, 4),
       value.substr(4) + "\"}\n{\"n\":1}\n{\"n\":2}\n"},
      {"a JSON name", "{\"pad\":\"" + pad + "\",\"pass", "word\":\n\"" + value + "\"}\n{\"n\":1}\n{\"n\":2}\n"},
  };
  const auto viaReceived = [](const std::string& aFirst, const std::string& aSecond) {
    TvrxLogMessageStream stream;
    std::vector<std::string> entries = stream.Add({"[text] ", aFirst, false}, nullptr);
    for (std::string& entry : stream.Add({"[text] ", aSecond, false}, nullptr)) entries.push_back(std::move(entry));
    for (std::string& entry : stream.Finish()) entries.push_back(std::move(entry));
    return entries;
  };
  const auto viaSentFrames = [](const std::string& aFirst, const std::string& aSecond) {
    std::vector<std::string> units = FrameUnits(Frame(0x81, aFirst, true) + Frame(0x81, aSecond, true), 1 << 20, false);
    units.erase(units.begin());  // the switch's head
    return units;
  };
  const auto viaSentParts = [](const std::string& aFirst, const std::string& aSecond) {
    TvrxLogMessageStream stream;
    std::vector<std::string> entries;
    for (const std::string* message : {&aFirst, &aSecond}) {
      const size_t part = 1 << 20;
      for (size_t at = 0; at < message->size(); at += part)
        stream.AddPart("[text] ", std::string_view(*message).substr(at, part), at == 0, at + part >= message->size(),
                       nullptr, entries);
    }
    for (std::string& entry : stream.Finish()) entries.push_back(std::move(entry));
    return entries;
  };
  const struct {
    const char* Name;
    std::function<std::vector<std::string>(const std::string&, const std::string&)> Log;
  } ways[] = {{"received", viaReceived}, {"sent frames", viaSentFrames}, {"sent parts", viaSentParts}};
  for (const auto& shape : shapes) {
    for (const auto& way : ways) {
      SCOPED_TRACE(::testing::Message() << shape.Name << ", " << way.Name);
      const std::vector<std::string> entries = way.Log(shape.First, shape.Second);
      ASSERT_FALSE(entries.empty());
      for (const std::string& entry : entries) {
        const std::string tail = entry.size() > 4096 ? entry.substr(entry.size() - 64) : entry;
        for (size_t at = 0; at + 4 <= value.size(); ++at)
          EXPECT_EQ(vrxRedactLogSecrets(tail).find(value.substr(at, 4)), std::string::npos) << tail;
      }
      // Once the object open at the cut closes (in the reading on and in the message
      // read alone), what follows is shown again.
      EXPECT_EQ(entries.back(), "[text] ***\n{\"n\":2}\n");
    }
  }
}

}  // namespace
}  // namespace log_leak_test
}  // namespace vrx
