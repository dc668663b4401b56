// Hixie-76 frames, raw TCP message cutting, HTTP answers and Server-Sent Events.
#include <gtest/gtest.h>

#include "core/wire/vrxWebSocket_HTTPAnswers.h"
#include "core/wire/vrxWebSocket_Transports.h"

namespace vrx {
namespace web_socket_transports_test {
namespace {

using namespace std::string_literals;

TEST(Hixie76Reader, ReadsTextsAndTheClosingFrame) {
  // A text frame is 0x00, payload, 0xFF. Bytes between frames ("zz") are skipped. FF 00 is the
  // closing frame, and FF followed by any other byte is neither a close nor a message.
  const struct { const char* Name; std::string Input; std::vector<std::string> Messages; bool Close; } cases[] = {
      {"text", "\x00Hi\xFF"s, {"Hi"}, false},
      {"empty text", "\x00\xFF"s, {""}, false},
      {"two texts and noise between", "\x00" "a\xFF" "zz\x00" "b\xFF"s, {"a", "b"}, false},
      {"closing frame", "\xFF\x00"s, {}, true},
      {"FF then another byte", "\xFF\x41"s, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is read twice: piece 0 gives the whole input as one read, piece 1 gives one byte
    // per read, so a frame split over reads must come out the same as a frame read whole. For
    // example, "\x00Hi\xFF" becomes four reads, and "Hi" should appear only on the fourth.
    for (size_t piece : {size_t(0), size_t(1)}) {
      TvrxHixie76Reader reader;
      std::vector<std::string> messages;
      bool close = false;
      for (size_t pos = 0; pos < c.Input.size();) {
        const size_t n = piece ? piece : c.Input.size();
        auto result = reader.ReceiveData(std::string_view(c.Input).substr(pos, n));
        pos += n;
        messages.insert(messages.end(), result.Messages.begin(), result.Messages.end());
        // The flag is ORed so that a close reported by any read, not only the last, is counted.
        close = close || result.CloseReceived;
      }
      EXPECT_EQ(messages, c.Messages);
      EXPECT_EQ(close, c.Close);
    }
  }
  // The encoders wrap bytes exactly as the reader expects: text between 00 and FF, and the close
  // as FF 00.
  EXPECT_EQ(EncodeHixie76Text("Hi"), "\x00Hi\xFF"s);
  EXPECT_EQ(EncodeHixie76Close(), "\xFF\x00"s);
}

TEST(Hixie76Reader, RefusesATextOverTheLimit) {
  // Limit 4: a four-byte text passes. On the same reader, five payload bytes with no closing FF
  // yet are already too big, so the limit is applied to gathered bytes before the frame ends.
  TvrxHixie76Reader reader(4);
  EXPECT_FALSE(reader.ReceiveData("\x00" "abcd\xFF"s).TooBig);
  EXPECT_TRUE(reader.ReceiveData("\x00" "abcde"s).TooBig);
}

// A hixie-76 frame carries UTF-8 text; a frame that is not is refused whole and
// nothing after it is read (the connection drops the link).
TEST(Hixie76Reader, RefusesTextThatIsNotUTF8) {
  TvrxHixie76Reader reader;
  // A single read holds three frames. The middle one carries C3 28 (a lead byte then a
  // non-continuation byte), so only "ok" is delivered and "late" is dropped.
  auto result = reader.ReceiveData("\x00" "ok\xFF" "\x00\xC3\x28\xFF" "\x00" "late\xFF"s);
  EXPECT_EQ(result.Messages, std::vector<std::string>{"ok"});
  EXPECT_TRUE(result.InvalidUTF8);
  EXPECT_TRUE(reader.ReceiveData("\x00" "more\xFF"s).Messages.empty()) << "input ends at the bad frame";
  TvrxHixie76Reader cut;
  // A lead byte at the end of a read is an open sequence, not an error; A9 in the next read
  // completes é.
  EXPECT_FALSE(cut.ReceiveData("\x00\xC3"s).InvalidUTF8) << "a sequence may go on in the next read";
  result = cut.ReceiveData("\xA9\xFF"s);
  EXPECT_FALSE(result.InvalidUTF8);
  EXPECT_EQ(result.Messages, std::vector<std::string>{"\xC3\xA9"});
}

// Collects every message from the reads in order. The overflow flag is ignored here; the limit
// test calls ReceiveData directly.
std::vector<std::string> Feed(TvrxTCPMessageScanner& aScanner, std::vector<std::string> aReads) {
  std::vector<std::string> all;
  for (const auto& read : aReads) {
    bool overflow;
    for (auto& m : aScanner.ReceiveData(read, overflow)) all.push_back(m);
  }
  return all;
}

TEST(TCPMessageScanner, CutsByTheScanMode) {
  using V = std::vector<std::string>;
  const struct {
    const char* Name;
    TwsEndOfMessageScan Scan;
    std::string Marker;
    V Reads, Messages;
    // Pending counts bytes kept after the last read while waiting for a marker. In "rest completed
    // later", "a\r\nb\r\nc" yields two messages and keeps "c", then "d\r" makes "cd\r": 3 bytes,
    // since a lone \r is only half the marker.
    size_t Pending;
  } cases[] = {
      {"none: every read is a message", TwsEndOfMessageScan::None, "\r\n", {"a\r\nb\r\n", "c"}, {"a\r\nb\r\n", "c"}, 0},
      {"all bytes: every marker", TwsEndOfMessageScan::AllBytes, "\r\n", {"a\r\nb\r\nc"}, {"a\r\n", "b\r\n"}, 1},
      {"all bytes: rest completed later", TwsEndOfMessageScan::AllBytes, "\r\n", {"a\r\nb\r\nc", "d\r"}, {"a\r\n", "b\r\n"}, 3},
      {"all bytes: marker split across reads", TwsEndOfMessageScan::AllBytes, "\r\n", {"ab\r", "\ncd"}, {"ab\r\n"}, 2},
      {"all bytes: long marker split", TwsEndOfMessageScan::AllBytes, "<END>", {"x<E", "N", "D>y<END>"}, {"x<END>", "y<END>"}, 0},
      {"latest bytes: read ending in the marker", TwsEndOfMessageScan::LatestBytes, "\n", {"a\nb", "c\n"}, {"a\nbc\n"}, 0},
      {"latest bytes: not at the end", TwsEndOfMessageScan::LatestBytes, "\n", {"a\nb"}, {}, 3},
      {"empty marker, all bytes", TwsEndOfMessageScan::AllBytes, "", {"a\r\n"}, {}, 3},
      {"empty marker, latest bytes", TwsEndOfMessageScan::LatestBytes, "", {"a\r\n"}, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxTCPMessageScanner scanner(c.Scan, c.Marker);
    EXPECT_EQ(Feed(scanner, c.Reads), c.Messages);
    EXPECT_EQ(scanner.PendingBytes(), c.Pending);
  }
}

// A rule changed between reads cuts the next read and what was gathered before it.
TEST(TCPMessageScanner, ARuleChangedBetweenReadsAppliesFromTheNextRead) {
  using V = std::vector<std::string>;
  using S = TwsEndOfMessageScan;
  const struct {
    const char* Name;
    S FirstScan;
    std::string FirstMarker;
    std::string FirstRead;
    S Scan;
    std::string Marker;
    V Reads, Messages;  // after the change
    // Messages and Pending count only what follows SetRule. In "another marker", "a\nb|c" gives
    // "a\n" under the first rule and keeps "b|c". Under "|", reading "d|e" makes "b|cd|e", which
    // yields "b|" and "cd|" and keeps "e": 1.
    size_t Pending;
  } cases[] = {
      {"another marker", S::AllBytes, "\n", "a\nb|c", S::AllBytes, "|", {"d|e"}, {"b|", "cd|"}, 1},
      {"a longer marker over gathered bytes", S::AllBytes, "\n", "x<E", S::AllBytes, "<END>", {"ND>y"}, {"x<END>"}, 1},
      {"all bytes to none", S::AllBytes, "\n", "a\nbc", S::None, "\n", {"d"}, {"bcd"}, 0},
      {"none to all bytes", S::None, "\n", "a\nb", S::AllBytes, "\n", {"c\nd"}, {"c\n"}, 1},
      {"latest bytes to all bytes", S::LatestBytes, "\n", "a\nb", S::AllBytes, "\n", {"c"}, {"a\n"}, 2},
      {"all bytes to latest bytes", S::AllBytes, "\n", "a\nb", S::LatestBytes, "\n", {"c\nd", "\n"}, {"bc\nd\n"}, 0},
      {"the marker cleared", S::AllBytes, "\n", "a\nb", S::AllBytes, "", {"c\n"}, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvrxTCPMessageScanner scanner(c.FirstScan, c.FirstMarker);
    Feed(scanner, {c.FirstRead});
    scanner.SetRule(c.Scan, c.Marker);
    EXPECT_EQ(Feed(scanner, c.Reads), c.Messages);
    EXPECT_EQ(scanner.PendingBytes(), c.Pending);
  }
  // What one mode scanned is scanned again under the next.
  TvrxTCPMessageScanner scanner(S::AllBytes, "\n");
  // "abc" waits under AllBytes. After switching to LatestBytes, a read of "\n" ends with the
  // marker and delivers the gathered bytes as "abc\n". Back under AllBytes, "x\ny" delivers "x\n"
  // and keeps "y".
  Feed(scanner, {"abc"});
  scanner.SetRule(S::LatestBytes, "\n");
  EXPECT_EQ(Feed(scanner, {"\n"}), V{"abc\n"});
  scanner.SetRule(S::AllBytes, "\n");
  EXPECT_EQ(Feed(scanner, {"x\ny"}), V{"x\n"});
}

TEST(TCPMessageScanner, DropsUndeliveredBytesOverTheLimit) {
  // Limit 8: eight undelivered bytes fit. The ninth sets overflow, and the gathered bytes are
  // dropped, which leaves nothing pending.
  TvrxTCPMessageScanner scanner(TwsEndOfMessageScan::AllBytes, "\n", 8);
  bool overflow;
  scanner.ReceiveData("12345678", overflow);
  EXPECT_FALSE(overflow);
  scanner.ReceiveData("9", overflow);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(scanner.PendingBytes(), 0u);
}

TEST(HTTPAnswers, WritesStatusLinesHeadersAndLength) {
  // Head order: status, Cache-Control, Content-Type, the extra header string only when it is not
  // empty, the caller's lines, Server, then Content-Length taken from the body size (5 for
  // "Hello").
  EXPECT_EQ(BuildResponseHTTP("Hello", "text/plain", "", {}),
            "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/plain\r\n"
            "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 5\r\n\r\nHello");
  EXPECT_EQ(BuildResponseHTTP("", "text/html", "Alt-Svc: h2=\":443\"", {"X-A: 1"}),
            "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/html\r\nAlt-Svc: h2=\":443\"\r\n"
            "X-A: 1\r\nServer: vrxWebSockets 2023.2.0\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(BuildResponseHTTPStatus(404, "Not Found", {}), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // A caller line named content-length, even in lower case, keeps the built Content-Length out, so
  // the head never carries two lengths.
  EXPECT_EQ(BuildResponseHTTPStatus(401, "Unauthorized", {"WWW-Authenticate: Basic", "content-length: 0"}),
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\ncontent-length: 0\r\n\r\n");
  // The redirect puts Connection: close and Location ahead of the Server line.
  EXPECT_EQ(BuildResponseHTTPRedirect("/x", {}),
            "HTTP/1.1 302 Moved Temporarily\r\nConnection: close\r\nLocation: /x\r\n"
            "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 0\r\n\r\n");
}

// Content answers add Connection: close after the length. A caller line holding CR LF is dropped
// whole while the others stay, and a 204 carries neither the body nor a length.
TEST(HTTPAnswers, ContentAnswersOfAnyStatusCloseTheConnectionAndKeepTheHeadWhole) {
  // 27 is the byte count of the JSON body.
  EXPECT_EQ(BuildResponseHTTPContent(400, "Bad Request", R"({"error":"invalid_request"})", "application/json",
                                     {"Cache-Control: no-store"}),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
            R"({"error":"invalid_request"})");
  // A line that carries a line break would add lines of its own to the head.
  EXPECT_EQ(BuildResponseHTTPContent(204, "No Content", "body", "text/plain", {"X-A: 1\r\nSet-Cookie: a=b", "X-B: 2"}),
            "HTTP/1.1 204 No Content\r\nX-B: 2\r\nServer: vrxWebSockets 2023.2.0\r\nConnection: close\r\n\r\n");
}

// RFC 9110 8.6: "A server MUST NOT send a Content-Length header field in any
// response with a status code of 1xx (Informational) or 204 (No Content)"; a 304
// may carry one only with the length a 200 would have had, which is not known here.
TEST(HTTPAnswers, NoLengthOnInformationalNoContentAndNotModified) {
  // 101 and 199 stand for the whole 1xx range. These codes get only the status line and the
  // caller's lines.
  for (int code : {100, 101, 199, 204, 304}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(BuildResponseHTTPStatus(code, "X", {"X-A: 1"}), "HTTP/1.1 " + std::to_string(code) + " X\r\nX-A: 1\r\n\r\n");
  }
  // The neighbours of each excluded code still get Content-Length: 0.
  for (int code : {200, 203, 205, 300, 303, 305, 400})
    EXPECT_NE(BuildResponseHTTPStatus(code, "X", {}).find("Content-Length: 0\r\n"), std::string::npos) << code;
}

TEST(ServerSentEvents, FramesEachEventWithABlankLine) {
  // The event-stream head carries no Content-Length and closes the connection when done.
  EXPECT_EQ(BuildSSEHeader(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
            "Expires: Fri, 01 Jan 1990 00:00:00 GMT\r\nPragma: no-cache\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(BuildSSEEvent("hello"), "data: hello\r\n\r\n");
  // Each of \n and \r\n ends a line, each line becomes its own data line ending in CR LF, and a
  // blank line closes the event.
  EXPECT_EQ(BuildSSEEvent("a\nb\r\nc"), "data: a\r\ndata: b\r\ndata: c\r\n\r\n");
  EXPECT_EQ(BuildSSEPing("7"), "event: Ping\r\ndata: 7\r\n\r\n");
  // The retry field gives the reconnection time in milliseconds.
  EXPECT_EQ(BuildSSERetry(3000), "retry: 3000\r\n\r\n");
}

// A peer's text that looks like event-stream fields stays data: each of its lines,
// whatever ends it, is one data line, so it can neither end the event nor name an
// event, an id or a reconnection time.
TEST(ServerSentEvents, PeerTextNeverBecomesAField) {
  const struct {
    const char* Text;
    // A lone \r also ends a line, so "a\rid: 1\r\rb" gives four data lines, including an empty one
    // between the two \r. Empty text still gives one empty data line.
    const char* Event;
  } cases[] = {
      {"id: 7", "data: id: 7\r\n\r\n"},
      {"DATA:x", "data: DATA:x\r\n\r\n"},
      {"retry: 1", "data: retry: 1\r\n\r\n"},
      {"event: Ping\ndata: x", "data: event: Ping\r\ndata: data: x\r\n\r\n"},
      {"data: hi\r\n\r\nevent: Ping\r\ndata: FORGED\r\nid: 666\r\nretry: 1",
       "data: data: hi\r\ndata: \r\ndata: event: Ping\r\ndata: data: FORGED\r\ndata: id: 666\r\n"
       "data: retry: 1\r\n\r\n"},
      {"a\rid: 1\r\rb", "data: a\r\ndata: id: 1\r\ndata: \r\ndata: b\r\n\r\n"},
      {"", "data: \r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildSSEEvent(c.Text), c.Event) << c.Text;
  // Ping data is split in the same way, so a line break in it cannot add a retry field.
  EXPECT_EQ(BuildSSEPing("x\r\nretry: 1"), "event: Ping\r\ndata: x\r\ndata: retry: 1\r\n\r\n");
}

}  // namespace
}  // namespace web_socket_transports_test
}  // namespace vrx
