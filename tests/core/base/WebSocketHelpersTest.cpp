/*
 * Tests the request-header and stream helpers of the web-socket code. Each header test builds a
 * TvrxHeaderLines whose first line is the request line and whose later lines are fields, then
 * checks how the helpers classify it or take it apart. Other tests cover mask matching,
 * Content-Length parsing, ten-digit length prefixes on streams, host and URL parsing, comma lists,
 * and running methods on the main thread. The tests share no state; only the last one needs a
 * MainThreadPump to serve queued and synchronised calls.
 */
#include "core/base/vrxWebSocket_Helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../platform/rtl/MainThreadPump.h"
#include "core/base/vrxBase_Helpers.h"

namespace vrx {
namespace web_socket_helpers_test {
namespace {

#include "KnownAnswers.inc"

using H = TvrxHeaderLines;

// Field names are matched without letter case ("upgrade: WebSocket"), only GET counts, and
// HTTP/1.0 passes like 1.1. A request line without a version token fails both
// vrxIsWebSocketUpgrade and vrxIsHTTP1Request.
TEST(HeaderTestsTest, ClassifyRequests) {
  const H upgrade{"GET /chat HTTP/1.1", "Host: x", "upgrade: WebSocket"};
  const H postUpgrade{"POST /chat HTTP/1.1", "Upgrade: websocket"};
  // "Upgrade" here stands inside another field's value, so the helper must look at the field name
  // at the start of a line, not search the text.
  const H mentionOnly{"GET /chat HTTP/1.1", "X-Note: Upgrade: websocket"};
  const H http10{"GET / HTTP/1.0", "Upgrade:websocket"};
  const H notHttp{"GET /chat", "Upgrade: websocket"};
  const H empty{};
  EXPECT_TRUE(vrxIsWebSocketUpgrade(upgrade));
  EXPECT_TRUE(vrxIsWebSocketUpgrade(http10));
  EXPECT_FALSE(vrxIsWebSocketUpgrade(postUpgrade));
  EXPECT_FALSE(vrxIsWebSocketUpgrade(mentionOnly));
  EXPECT_FALSE(vrxIsWebSocketUpgrade(notHttp));
  EXPECT_FALSE(vrxIsWebSocketUpgrade(empty));
  EXPECT_TRUE(vrxIsHTTP1Request(http10));
  EXPECT_FALSE(vrxIsHTTP1Request(notHttp));
  EXPECT_FALSE(vrxIsHTTP1Request(H{"GET / HTTP/2"}));
}

// RFC 6455 4.2.1: the Upgrade field "containing the value websocket", compared
// without letter case; other protocols may stand beside it in the list.
TEST(HeaderTestsTest, UpgradeIsFoundInsideATokenList) {
  // Each Upgrade line is paired with its verdict. Blanks around a token, a missing blank after the
  // comma and capitals all pass. "websockets", "websocket/13" and "xwebsocket" fail, so the token
  // must match whole.
  const struct {
    const char* Upgrade;
    bool IsUpgrade;
  } cases[] = {
      {"Upgrade: websocket, h2c", true},
      {"Upgrade: h2c, WebSocket", true},
      {"Upgrade: h2c,websocket ", true},
      {"UPGRADE: WEBSOCKET", true},
      {"Upgrade: h2c", false},
      {"Upgrade: websockets", false},
      {"Upgrade: websocket/13", false},
      {"Upgrade: xwebsocket, h2c", false},
      {"Upgrade:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Upgrade);
    EXPECT_EQ(vrxIsWebSocketUpgrade(H{"GET /chat HTTP/1.1", c.Upgrade}), c.IsUpgrade);
  }
}

// Only a field named Authorization counts, in any letter case; "Proxy-Authorization" and a value
// that quotes the name do not. "Basicx" still counts as authorization but not as Basic. With two
// Authorization fields, the Basic one after a Digest one is found, so every field is searched, not
// just the first.
TEST(HeaderTestsTest, AuthorizationFieldIsRecognisedByItsName) {
  struct Case {
    H Headers;
    bool Has, HasBasic;
    std::string Credentials, Bearer;
  } cases[] = {
      {{"GET / HTTP/1.1", "authorization: basic " + vrxEncodeBase64("user:p\xC3\xA4ss")}, true, true,
       "user:p\xC3\xA4ss", ""},
      {{"GET / HTTP/1.1", "Authorization: Bearer abc.def"}, true, false, "", "abc.def"},
      {{"GET / HTTP/1.1", "Proxy-Authorization: Basic " + vrxEncodeBase64("proxy:pw")}, false, false, "", ""},
      {{"GET / HTTP/1.1", "X-Echo: Authorization: Bearer forged"}, false, false, "", ""},
      {{"GET / HTTP/1.1", "Authorization: Basicx"}, true, false, "", ""},
      {{"GET / HTTP/1.1", "Authorization: Digest x", "Authorization: Basic " + vrxEncodeBase64("a:b")}, true, true,
       "a:b", ""},
      {{}, false, false, "", ""},
  };
  for (const auto& c : cases) {
    // back() names the varying last line; the empty case needs its own label because back() on an
    // empty list is undefined.
    SCOPED_TRACE(c.Headers.empty() ? "(empty)" : c.Headers.back());
    EXPECT_EQ(vrxHasAuthorization(c.Headers), c.Has);
    EXPECT_EQ(vrxHasBasicAuthorization(c.Headers), c.HasBasic);
    EXPECT_EQ(vrxGetBasicCredentials(c.Headers), c.Credentials);
    EXPECT_EQ(vrxGetBearerToken(c.Headers), c.Bearer);
  }
}

TEST(HeaderTestsTest, SpecialPaths) {
  const H sessionReq{"GET /vrx/req/auth/session/u/p HTTP/1.1"};
  // A lower-case method and an upper-case path still match, so the session path test ignores
  // letter case on both.
  const H sessionGet{"get /VRX/auth/session/abc HTTP/1.1"};
  const H urlAuth{"GET /vrx/auth/url/u/p HTTP/1.1"};
  EXPECT_TRUE(vrxIsAuthSessionRequest(sessionReq));
  EXPECT_FALSE(vrxIsAuthSessionGet(sessionReq));
  EXPECT_TRUE(vrxIsAuthSessionGet(sessionGet));
  EXPECT_TRUE(vrxIsAuthURLRequest(urlAuth));
  EXPECT_FALSE(vrxIsAuthURLRequest(H{"POST /vrx/auth/url/u/p HTTP/1.1"}));

  EXPECT_TRUE(vrxIsPolicyFileRequest(H{"<policy-file-request/>"}));
  // The policy-file request, unlike the paths, is compared with its exact letter case.
  EXPECT_FALSE(vrxIsPolicyFileRequest(H{"<POLICY-file-request/>"}));

  // The Accept field as clients write it: any letter case and blanks, a list, parameters.
  for (const char* accept : {"accept: TEXT/event-stream", "Accept:text/event-stream", "Accept: text/event-stream, */*",
                             "Accept: text/html ,text/event-stream;q=0.9", "ACCEPT:\ttext/event-stream \t",
                             "Accept: text/event-stream;q=0.001", "Accept: text/event-stream; charset=x ; Q = 1",
                             "Accept: text/event-stream;q=0, text/event-stream;q=0.5"})
    EXPECT_TRUE(vrxIsEventStreamRequest(H{"GET /sse HTTP/1.1", "Host: a", accept})) << accept;
  // A weight of 0 says the client does not accept the type (RFC 9110 12.4.2).
  for (const char* accept : {"Accept: text/event-stream;q=0", "Accept: text/event-stream; Q=0.000",
                             "Accept: text/html, text/event-stream ; q = 0.0"})
    EXPECT_FALSE(vrxIsEventStreamRequest(H{"GET /sse HTTP/1.1", "Host: a", accept})) << accept;
  // No match for a wildcard, a longer type name, or a field whose name only ends in Accept. An
  // Accept line standing first counts as the request line, and one after the empty line that ends
  // the fields counts as body.
  for (const H& request : {H{"GET /sse HTTP/1.1", "Accept: */*"}, H{"GET /sse HTTP/1.1", "Accept: text/event-streams"},
                           H{"GET /sse HTTP/1.1", "X-Accept: text/event-stream"},
                           H{"Accept: text/event-stream"},  // a request line is no field
                           H{"POST /x HTTP/1.1", "", "Accept: text/event-stream"}})  // nor is a body line
    EXPECT_FALSE(vrxIsEventStreamRequest(request)) << request.back();

  // Only POST makes an XHR request; the same path under GET does not.
  EXPECT_TRUE(vrxIsXHRRequest(H{"POST /vrx/xhr/123 HTTP/1.1"}));
  EXPECT_FALSE(vrxIsXHRRequest(H{"GET /vrx/xhr/123 HTTP/1.1"}));
  EXPECT_TRUE(vrxIsProtocolPOST(H{"POST /vrx/protocol/send HTTP/1.1"}));

  // vrxFirstLineMatches looks at the first line only, which is why the "/chat" in a later field on
  // the next line is not found.
  EXPECT_TRUE(vrxFirstLineMatches(H{"GET /app/chat HTTP/1.1"}, "chat"));
  EXPECT_FALSE(vrxFirstLineMatches(H{"GET /app HTTP/1.1", "X: /chat"}, "chat"));
  // The request line is found even when it is not the first line, but the method must come before
  // the path.
  EXPECT_TRUE(vrxHeaderMatches(H{"Host: a", "DELETE /items/7 HTTP/1.1"}, "/items", "DELETE"));
  EXPECT_FALSE(vrxHeaderMatches(H{"/items DELETE"}, "/items", "DELETE"));  // method comes first
}

// The path is the text between the method and the version; without a version token it is empty.
// vrxGetGETDocument keeps what follows the last slash up to the version, query included.
TEST(HeaderTestsTest, ExtractRequestParts) {
  const H get{"GET /js/app.js?v=2 HTTP/1.1"};
  EXPECT_EQ(vrxGetGETLine(get), get[0]);
  EXPECT_EQ(vrxGetGETPath(get), "/js/app.js?v=2");
  EXPECT_EQ(vrxGetGETQuery(get), "v=2");
  EXPECT_EQ(vrxGetGETDocument("GET /js/app.js HTTP/1.1"), "app.js");
  EXPECT_EQ(vrxGetGETDocument("GET /js/app.js?v=2 HTTP/1.1"), "app.js?v=2");
  EXPECT_EQ(vrxGetGETDocument("GET /js/app.js"), "");
  EXPECT_EQ(vrxGetPOSTPath(H{"POST /upload HTTP/1.1"}), "/upload");
  // A GET request yields no POST path or POST line.
  EXPECT_EQ(vrxGetPOSTPath(get), "");
  EXPECT_EQ(vrxGetPOSTLine(get), "");
  EXPECT_EQ(vrxGetGETPath(H{"GET /no-version"}), "");
  EXPECT_EQ(vrxGetGETQuery(H{"GET /a HTTP/1.1"}), "");
  EXPECT_EQ(vrxGetRequestPath(H{"DELETE /items/7 HTTP/1.1"}), "/items/7");
  EXPECT_EQ(vrxGetRequestPath(H{"DELETE /items/7"}), "");
  // "GET HTTP/1.1" has no path token between method and version, so the path is empty.
  EXPECT_EQ(vrxGetRequestPath(H{"GET HTTP/1.1"}), "");
  EXPECT_EQ(vrxGetRequestPath(H{}), "");
  EXPECT_EQ(vrxGetGETPath(H{"GET"}), "");
}

// Repeated slashes and "." segments collapse, and a trailing slash stays. ".." as a segment, a
// backslash, a relative path and the empty text are refused, while "..b" and "c.." are ordinary
// names.
TEST(HeaderTestsTest, DocumentsHaveOneCanonicalPathOrNone) {
  // (document, canonical path; nullptr: none)
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/a/b.txt", "/a/b.txt"},
      {"//a/b.txt", "/a/b.txt"},
      {"/./a/./b.txt", "/a/b.txt"},
      {"/a//b.txt", "/a/b.txt"},
      {"/a/", "/a/"},
      {"/a/.", "/a/"},
      {"//", "/"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"/a/../b", nullptr},
      {"/..", nullptr},
      {"/a\\b", nullptr},
      {"a/b", nullptr},
      {"", nullptr},
  };
  for (const auto& [document, canonical] : cases) {
    SCOPED_TRACE(document);
    // The output starts as "x" so that each refusal is seen to clear it to an empty string.
    std::string path = "x";
    EXPECT_EQ(vrxCanonicalDocument(document, path), canonical != nullptr);
    EXPECT_EQ(path, canonical ? canonical : "");
  }
  std::string path;
  // The view's length of 4 keeps the NUL inside the text, and a NUL in a document is refused.
  EXPECT_FALSE(vrxCanonicalDocument(std::string_view("/a\0b", 4), path));
}

// Masks ignore letter case. "?" takes one character, "[...]" a set or range, and "[!...]" its
// negation; an unclosed "[" is matched literally. The last case holds no "c", so its eight stars
// over forty-one bytes must fail, whatever splits they try.
TEST(MaskTest, Rules) {
  struct Case {
    const char* Text;
    const char* Mask;
    bool Matches;
  } cases[] = {
      {"GET /x HTTP/1.1", "GET *", true},  {"get /x", "GET *", true},       {"GETX", "GET *", false},
      {"", "*", true},                      {"", "?", false},                {"abc", "a?c", true},
      {"ac", "a?c", false},                 {"abc", "a[bx]c", true},         {"aXc", "a[b-z]c", true},
      {"a1c", "a[!0-9]c", false},           {"a[c", "a[c", true},            {"abcabd", "*abd", true},
      {"\xC3\xA9t\xC3\xA9", "?t?", true},  // one character, not one byte
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vrxMatchesMask(c.Text, c.Mask), c.Matches) << c.Text << " ~ " << c.Mask;
  // vrxStartsText ignores letter case and fails when the text is shorter than the prefix.
  EXPECT_TRUE(vrxStartsText("Upgrade: x", "UPGRADE"));
  EXPECT_FALSE(vrxStartsText("Up", "Upgrade"));
}

// A missing field, an empty value or a field whose name only ends in Content-Length give -1.
// Thirteen digits exceed 32 bits, so the result is 64-bit. Trailing non-digits throw
// EConvertError.
TEST(ContentLengthTest, ValuesAndErrors) {
  EXPECT_EQ(vrxGetContentLength(H{"Host: x"}), -1);
  EXPECT_EQ(vrxGetContentLength(H{"content-length: 1234567890123"}), 1234567890123LL);
  EXPECT_EQ(vrxGetContentLength(H{"Content-Length:"}), -1);
  EXPECT_EQ(vrxGetContentLength(H{"X-Content-Length: 5"}), -1);
  EXPECT_THROW(vrxGetContentLength(H{"Content-Length: 12x"}), EConvertError);
  // The value is decimal digits only: a sign or a hexadecimal form is no length, and a
  // negative one would pass for "missing" or a huge size further on.
  for (const char* line : {"Content-Length: -5", "Content-Length: +5", "Content-Length: 0x10",
                           "Content-Length: $10", "Content-Length: 1 2"})
    EXPECT_THROW(vrxGetContentLength(H{line}), EConvertError) << line;
}

// The prefix is ten zero-padded decimal digits inserted at position 0 before the existing "XY",
// and the position stays 0. Reading removes the prefix and the counted text, leaving "XY".
TEST(LengthPrefixTest, WriteThenReadRoundTrips) {
  TvrxStringStream s("XY");
  vrxWriteLengthPrefix("abc", s);
  EXPECT_EQ(s.DataString(), "0000000003abcXY");
  EXPECT_EQ(s.Position(), 0);
  std::string text;
  vrxReadLengthPrefix(s, text);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(s.DataString(), "XY");
  EXPECT_EQ(s.Position(), 0);

  TvrxBytesStream u;
  // The character is two UTF-8 bytes, so the prefix reads 0000000002.
  vrxWriteLengthPrefix("\xC3\xA9", u);  // the count is of UTF-8 bytes
  EXPECT_EQ(vrxStreamToString(u), "0000000002\xC3\xA9");
}

// A zero count or ten non-digits give empty text and leave the content alone, but the position
// moves past the ten-character prefix.
TEST(LengthPrefixTest, ZeroOrNoDigitsLeaveTheStream) {
  for (std::string content : {"0000000000payload", "abcdefghijpayload"}) {
    TvrxStringStream s(content);
    std::string text = "old";
    vrxReadLengthPrefix(s, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(s.DataString(), content);
    EXPECT_EQ(s.Position(), 10);
  }
}

// "short" has fewer than ten bytes, and the other two announce more bytes than follow. Each throws
// EReadError and leaves the content unchanged.
TEST(LengthPrefixTest, CountBeyondTheDataRaisesWithoutChangingTheStream) {
  for (std::string content : {"short", "0000000004abc", "9999999999x"}) {
    TvrxStringStream s(content);
    std::string text;
    EXPECT_THROW(vrxReadLengthPrefix(s, text), EReadError) << content;
    EXPECT_EQ(s.DataString(), content);
  }
}

TEST(ParseHostURLTest, ServerKeys) {
  struct Case {
    std::string Text;
    bool Result;
    std::string Host;
    int Port;
    bool Secure;
  } cases[] = {
      {"wss:myhost:443", true, "myhost", 443, true},
      {"WS:myhost:80", true, "myhost", 80, false},
      {"wss://myhost:443", true, "myhost", 443, true},
      {"ws:host", false, "", 0, false},
      {"a:b:c:d", false, "", 0, false},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    bool secure = false;
    EXPECT_EQ(vrxParseHostURL(c.Text, host, port, secure), c.Result) << c.Text;
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(secure, c.Secure);
  }
  std::string host;
  int port;
  bool secure;
  EXPECT_THROW(vrxParseHostURL("ws:h:eighty", host, port, secure), EConvertError);
}

// Every row of kURLSplitCases gives the scheme, host, port, path and query the row expects.
TEST(ParseURLTest, AgreesWithPythonUrlsplit) {
  for (const auto& c : kURLSplitCases) {
    SCOPED_TRACE(c.URL);
    std::string protocol, host, port, path, query;
    vrxParseURL(c.URL, protocol, host, port, path, query);
    EXPECT_EQ(protocol, c.Scheme);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(query, c.Query);
  }
}

// A strict list splits only at commas, keeps blanks and empty items, and DelimitedText rebuilds
// exactly the text read. A loose list also splits at blanks.
TEST(DelimitedStringListTest, StrictDelimiting) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a, b ,c", {"a", " b ", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) {
    TvrxDelimitedStringList list;
    list.SetDelimitedText(c.Text);
    EXPECT_EQ(list.Strings, c.Items) << c.Text;
    EXPECT_EQ(list.DelimitedText(), c.Text);
  }
  TvrxDelimitedStringList loose;
  loose.StrictDelimiter = false;
  loose.SetDelimitedText("a b,c");
  EXPECT_EQ(loose.Strings, (std::vector<std::string>{"a", "b", "c"}));
}

// Field values as HTTP lists: blanks and tabs around items are not part of them, empty
// items count for nothing, tokens compare without letter case.
TEST(HeaderValueTest, CommaListsOfTokens) {
  const struct {
    const char* Value;
    std::vector<std::string> Items;
  } lists[] = {
      {"", {}},
      {" , ,\t", {}},
      {"chat", {"chat"}},
      {" chat ,\tsuper chat,, x", {"chat", "super chat", "x"}},
  };
  // Items are trimmed of blanks and tabs, and empty ones are dropped, but blanks inside an item
  // ("super chat") stay.
  for (const auto& c : lists) EXPECT_EQ(vrxSplitHeaderList(c.Value), c.Items) << c.Value;

  EXPECT_TRUE(vrxHeaderValueHasToken("keep-alive, Upgrade", "upgrade"));
  EXPECT_TRUE(vrxHeaderValueHasToken("UPGRADE", "upgrade"));
  EXPECT_TRUE(vrxHeaderValueHasToken("a,\tupgrade\t", "upgrade"));
  // The token must match whole, so "Upgrade2" and "up grade" fail.
  EXPECT_FALSE(vrxHeaderValueHasToken("Upgrade2", "upgrade"));
  EXPECT_FALSE(vrxHeaderValueHasToken("up grade", "upgrade"));
  EXPECT_FALSE(vrxHeaderValueHasToken("", "upgrade"));
}

// A worker thread posts one queued and one synchronised method, and both must run on the pump's
// thread. syncedOn can only be checked right after join if vrxSynchronizeMethod returns after its
// method has run. A default std::thread::id names no thread, so an unrun method shows as a
// mismatch.
TEST(MainThreadMethodsTest, QueueAndSynchronizeReachTheMainThread) {
  test::MainThreadPump pump;
  std::atomic<std::thread::id> queuedOn{}, syncedOn{};
  std::thread worker([&] {
    vrxQueueMethod([&] { queuedOn = std::this_thread::get_id(); });
    vrxSynchronizeMethod([&] { syncedOn = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_EQ(syncedOn.load(), pump.Id());
  EXPECT_EQ(queuedOn.load(), pump.Id());  // queued first, so it ran before the synchronised one
}

}  // namespace
}  // namespace web_socket_helpers_test
}  // namespace vrx
