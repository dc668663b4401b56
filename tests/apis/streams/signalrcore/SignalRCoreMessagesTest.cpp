// The hub records without I/O: writers, values, the argument array, the record reader
// and the negotiation answers and URLs.
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Messages.h"
#include "apis/streams/signalrcore/vrxWebSocket_API_SignalRCore_Negotiate.h"

#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vrx {
namespace signal_r_core_messages_test {
namespace {

// Each writer must produce the exact JSON record text shown, including field order and escaping.
TEST(SignalRCoreWriters, EachMessageIsTheRecordAHubExpects) {
  struct Case {
    const char* Name;
    std::function<std::string()> Write;
    const char* Expected;
  };
  // Empty arguments become "arguments":[]. The target and id are always JSON strings, escaped,
  // even when they look like JSON. A close without an error text omits the "error" field.
  const Case cases[] = {
      {"handshake", [] { return vrxSignalRCoreHandshakeText(srcpJSON, srcv1_0); }, R"({"protocol":"json","version":1})"},
      // A hub refuses an invocation without "arguments": an empty list goes out.
      {"invocation, no arguments, no id", [] { return vrxSignalRCoreInvocationText("Send", "", "", false); },
       R"({"type":1,"target":"Send","arguments":[]})"},
      {"invocation with id", [] { return vrxSignalRCoreInvocationText("Add", "[1, 2]", "7", false); },
       R"({"type":1,"target":"Add","arguments":[1, 2],"invocationId":"7"})"},
      {"target and id escaped",
       [] { return vrxSignalRCoreInvocationText("a\"b\\c", "[]", "i\"d", false); },
       R"({"type":1,"target":"a\"b\\c","arguments":[],"invocationId":"i\"d"})"},
      {"target that looks like JSON stays a string",
       [] { return vrxSignalRCoreInvocationText("[x", "", "", false); },
       R"({"type":1,"target":"[x","arguments":[]})"},
      {"stream invocation", [] { return vrxSignalRCoreInvocationText("Counter", "", "s1", true); },
       R"({"type":4,"target":"Counter","arguments":[],"invocationId":"s1"})"},
      {"stream item", [] { return vrxSignalRCoreStreamItemText("s1", "5"); },
       R"({"type":2,"invocationId":"s1","item":5})"},
      {"completion result", [] { return vrxSignalRCoreCompletionResultText("c1", R"({"a":1})"); },
       R"({"type":3,"invocationId":"c1","result":{"a":1}})"},
      {"completion error", [] { return vrxSignalRCoreCompletionErrorText("c1", "say \"no\""); },
       R"({"type":3,"invocationId":"c1","error":"say \"no\""})"},
      {"cancel", [] { return vrxSignalRCoreCancelInvocationText("s1"); }, R"({"type":5,"invocationId":"s1"})"},
      {"ping", [] { return vrxSignalRCorePingText(); }, R"({"type":6})"},
      {"close without error", [] { return vrxSignalRCoreCloseText(""); }, R"({"type":7})"},
      {"close with error", [] { return vrxSignalRCoreCloseText("bye\n"); }, R"({"type":7,"error":"bye\n"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Write(), c.Expected) << c.Name;
}

// Records a hub would reject are refused here with EArgumentException. This covers empty ids on
// records that need one, and arguments that are not exactly one JSON array.
TEST(SignalRCoreWriters, RecordsAHubWouldCloseTheConnectionOverAreRefusedLocally) {
  struct Case {
    const char* Name;
    std::function<void()> Write;
  };
  const Case cases[] = {
      {"stream invocation with empty id", [] { vrxSignalRCoreInvocationText("Counter", "", "", true); }},
      {"stream item with empty id", [] { vrxSignalRCoreStreamItemText("", "1"); }},
      {"completion with empty id", [] { vrxSignalRCoreCompletionResultText("", "1"); }},
      {"completion error with empty id", [] { vrxSignalRCoreCompletionErrorText("", "e"); }},
      {"cancel with empty id", [] { vrxSignalRCoreCancelInvocationText(""); }},
      {"arguments an object", [] { vrxSignalRCoreInvocationText("Send", R"({"a":1})", "", false); }},
      {"arguments a number", [] { vrxSignalRCoreInvocationText("Send", "5", "", false); }},
      {"arguments not JSON", [] { vrxSignalRCoreInvocationText("Send", "[1,,2]", "", false); }},
      {"arguments with text after the array", [] { vrxSignalRCoreInvocationText("Send", "[1] x", "", false); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.Write(), EArgumentException) << c.Name;
}

TEST(SignalRCoreValues, ValuesKeepTheirJSONKind) {
  struct Case {
    const char* Text;
    TvrxJSONtype Type;
    const char* Expected;  // nullptr: EConvertError
  };
  // Typed values must be valid JSON of that kind. NaN, Infinity, 1e999 and "05" are all refused as
  // numbers, even though JSON's grammar allows 1e999. Strings are quoted and escaped, Null ignores
  // the text, and untyped text is raw only when it is exactly one object or array; otherwise it is
  // quoted.
  const Case cases[] = {
      {"5", vrxJSONNumber, "5"},
      {"-1.5e3", vrxJSONNumber, "-1.5e3"},
      {"5", vrxJSONString, R"("5")"},
      {"say \"hi\" \\ \xC3\xA9", vrxJSONString, R"("say \"hi\" \\ \u00E9")"},
      {"true", vrxJSONBoolean, "true"},
      {"", vrxJSONNull, "null"},
      {R"({"a":[1,"x"]})", vrxJSONObject, R"({"a":[1,"x"]})"},
      {"[1,2]", vrxJSONList, "[1,2]"},
      // Untyped text: raw only when it is an object or array by the letter of JSON.
      {R"({"a":1})", vrxJSONUndefined, R"({"a":1})"},
      {"[1,2]", vrxJSONUndefined, "[1,2]"},
      {"[not json", vrxJSONUndefined, R"("[not json")"},
      {"{\"a\":1} tail", vrxJSONUndefined, R"("{\"a\":1} tail")"},
      {"5", vrxJSONUndefined, R"("5")"},
      {"NaN", vrxJSONNumber, nullptr},
      {"Infinity", vrxJSONNumber, nullptr},
      {"1e999", vrxJSONNumber, nullptr},
      {"05", vrxJSONNumber, nullptr},
      {"abc", vrxJSONNumber, nullptr},
      {"yes", vrxJSONBoolean, nullptr},
      {"[1]", vrxJSONObject, nullptr},
      {"{\"a\":}", vrxJSONObject, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Expected) {
      // The case carries an expected text, so the value must convert to exactly that text.
      EXPECT_EQ(vrxSignalRCoreValueJSON(c.Text, c.Type), c.Expected);
    } else {
      EXPECT_THROW(vrxSignalRCoreValueJSON(c.Text, c.Type), EConvertError);
    }
  }
}

TEST(SignalRCoreValues, ArgumentArraysAreValidJSONForEveryKind) {
  // Integers, booleans and texts keep their JSON kind inside one array.
  EXPECT_EQ(GetArgumentsJSON({Variant(int32_t(10)), Variant(true), Variant("First")}), R"([10,true,"First"])");
  EXPECT_EQ(GetArgumentsJSON({Variant(1.5)}), "[1.5]");
  // An int64 above 2^53 is written digit for digit. A double could not hold 9007199254740993
  // exactly.
  EXPECT_EQ(GetArgumentsJSON({Variant(int64_t(9007199254740993))}), "[9007199254740993]");
  // An empty list gives an empty string, not "[]". The invocation writer then turns that into
  // "arguments":[].
  EXPECT_EQ(GetArgumentsJSON({}), "");
  // Texts are escaped inside their quotes, whatever they start or end with.
  EXPECT_EQ(GetArgumentsJSON({Variant("\"quoted\""), Variant("back\\slash")}), R"(["\"quoted\"","back\\slash"])");
  // A single NaN makes the whole array fail with EConvertError, even after a valid first value.
  EXPECT_THROW(GetArgumentsJSON({Variant(1), Variant(std::nan(""))}), EConvertError);
  EXPECT_THROW(GetArgumentsJSON({Variant(std::numeric_limits<double>::infinity())}), EConvertError);
  // This round trip checks that the writer's output, tab escape included, parses as one JSON list.
  const std::string text = GetArgumentsJSON({Variant(1), Variant("x\ty"), Variant(-0.25), Variant(false)});
  TvrxJSONtype kind;
  EXPECT_TRUE(vrxSignalRCoreIsJSONValue(text, &kind)) << text;
  EXPECT_EQ(kind, vrxJSONList);
}

// The text holds three records separated by the 0x1e byte, with an empty record between two
// separators that must yield nothing.
TEST(SignalRCoreRecordReader, RecordsComeOutWholeWhereverTheTextIsCut) {
  const std::string text = "{}\x1e{\"type\":6}\x1e\x1e{\"type\":1,\"target\":\"a\"}\x1e";
  const std::vector<std::string> expected = {"{}", "{\"type\":6}", "{\"type\":1,\"target\":\"a\"}"};
  // Every pair of cut points splits the text into three pieces, empty ones included. The records
  // and the empty remainder must come out the same each time.
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
      TvrxSignalRCoreRecordReader reader;
      std::vector<std::string> got;
      std::string record;
      for (auto piece : {text.substr(0, cut1), text.substr(cut1, cut2 - cut1), text.substr(cut2)}) {
        reader.Feed(piece);
        while (reader.Next(record)) got.push_back(record);
      }
      ASSERT_EQ(got, expected) << cut1 << "," << cut2;
      EXPECT_EQ(reader.PendingBytes(), 0u);
    }
  }
}

TEST(SignalRCoreRecordReader, APieceWithoutItsSeparatorWaits) {
  TvrxSignalRCoreRecordReader reader;
  std::string record;
  // The second record lacks its separator, so it must stay buffered.
  reader.Feed("{\"type\":6}\x1e{\"type\"");
  ASSERT_TRUE(reader.Next(record));
  EXPECT_FALSE(reader.Next(record));
  // The buffered 7 bytes are {"type" : the brace, two quotes and four letters.
  EXPECT_EQ(reader.PendingBytes(), 7u);
  reader.Feed(":6}\x1e");
  ASSERT_TRUE(reader.Next(record));
  EXPECT_EQ(record, "{\"type\":6}");
}

// A record is complete only when it is one whole JSON object. Surrounding whitespace is allowed,
// and brackets or escaped quotes inside strings are ignored.
TEST(SignalRCoreRecordReader, OnlyAWholeObjectIsARecord) {
  const struct {
    const char* Record;
    bool Complete;
  } cases[] = {
      {"{}", true},
      {" {\"type\":1,\"target\":\"a}]\\\"{\",\"arguments\":[[1],{\"b\":[]}]}\r\n", true},
      {"{\"type\":1,\"arguments\":[\"x", false},
      {"{\"type\":1,\"arguments\":[\"x\\", false},
      {"y\"]}", false},
      {"{\"a\":[}", false},
      {"{\"a\":1}}", false},
      {"{\"a\":1} x", false},
      {"[1]", false},
      {"", false},
      {"not json", false},
  };
  // The cases fail on an open string, an escape at the end, an unbalanced or extra brace, trailing
  // text, an array and empty input.
  for (const auto& c : cases) EXPECT_EQ(vrxSignalRCoreRecordComplete(c.Record), c.Complete) << c.Record;
}

// A missing type, 0 or 8 reads as srcmUndefined but stays valid. A string or fractional type makes
// the record invalid. Per the table, text that is not JSON is also valid with srcmUndefined.
TEST(SignalRCoreRecordReader, TheTypeIsAWholeNumberFromOneToSevenOrZero) {
  struct Case {
    const char* Record;
    bool Valid;
    TwsSignalRCoreMessages Type;
  };
  const Case cases[] = {
      {"{}", true, srcmUndefined},          {R"({"type":3})", true, srcmCompletion},
      {R"({"type":7})", true, srcmClose},   {R"({"type":8})", true, srcmUndefined},
      {R"({"type":0})", true, srcmUndefined}, {R"({"type":"abc"})", false, srcmUndefined},
      {R"({"type":1.5})", false, srcmUndefined}, {"not json", true, srcmUndefined},
  };
  for (const Case& c : cases) {
    TvrxJSON doc;
    doc.Read(c.Record);
    TwsSignalRCoreMessages type;
    std::string text;
    EXPECT_EQ(vrxSignalRCoreMessageType(doc, type, text), c.Valid) << c.Record;
    EXPECT_EQ(type, c.Type) << c.Record;
  }
}

TEST(SignalRCoreNegotiation, AnswersAreReadByTheirKind) {
  const auto v0 = vrxSignalRCoreReadNegotiation(
      R"({"connectionId":"abc","availableTransports":[{"transport":"WebSockets","transferFormats":["Text"]}]})");
  EXPECT_TRUE(v0.IsJSON);
  EXPECT_EQ(v0.WebSocketId(), "abc");
  EXPECT_TRUE(v0.OffersWebSockets);

  const auto v1 = vrxSignalRCoreReadNegotiation(
      R"({"negotiateVersion":1,"connectionId":"abc","connectionToken":"t\u002bk","availableTransports":)"
      R"([{"transport":"LongPolling"},{"transport":"WebSockets"}]})");
  EXPECT_EQ(v1.NegotiateVersion, 1);
  EXPECT_EQ(v1.WebSocketId(), "t+k");  // the token of version 1, decoded

  const auto redirect = vrxSignalRCoreReadNegotiation(R"({"url":"http://h/hub?x=1","accessToken":"tok"})");
  EXPECT_EQ(redirect.Url, "http://h/hub?x=1");
  EXPECT_EQ(redirect.AccessToken, "tok");

  const auto error = vrxSignalRCoreReadNegotiation(R"({"error":"No \"chat\" here"})");
  EXPECT_TRUE(error.HasError);
  EXPECT_EQ(error.Error, "No \"chat\" here");

  // A transport list without WebSockets clears OffersWebSockets. Non-JSON text or a trailing comma
  // clears IsJSON.
  EXPECT_FALSE(vrxSignalRCoreReadNegotiation(R"({"connectionId":"a","availableTransports":[{"transport":"ServerSentEvents"}]})")
                   .OffersWebSockets);
  EXPECT_FALSE(vrxSignalRCoreReadNegotiation("<html>Bad gateway</html>").IsJSON);
  EXPECT_FALSE(vrxSignalRCoreReadNegotiation(R"({"connectionId":"a",})").IsJSON);
}

// The message drops the user info, the query and the fragment from the URL. Each status adds its
// own hint, and 500 adds none.
TEST(SignalRCoreNegotiation, AFailedRequestNamesItselfWithoutTheSecretsOfItsURL) {
  struct Case {
    const char* Name;
    bool TokenRequest;
    const char* URL;
    int32_t Status;
    const char* StatusLine;
    const char* Text;
  };
  const Case cases[] = {
      {"no hub", false, "http://h:1/chatt/negotiate?negotiateVersion=1", 404, "HTTP/1.1 404 Not Found",
       "Hub negotiation failed: POST http://h:1/chatt/negotiate was answered HTTP/1.1 404 Not Found. "
       "No hub at this path: check the hub path."},
      {"refused", false, "https://u:pw@h/chat/negotiate?key=s3cret#f", 403, "HTTP/1.1 403 Forbidden",
       "Hub negotiation failed: POST https://h/chat/negotiate was answered HTTP/1.1 403 Forbidden. "
       "Check the hub's authentication settings."},
      {"a failing hub", false, "http://[::1]:5/chat/negotiate", 500, "HTTP/1.1 500 Internal Server Error",
       "Hub negotiation failed: POST http://[::1]:5/chat/negotiate was answered HTTP/1.1 500 Internal Server Error."},
      {"bad credentials", true, "http://h/token", 401, "HTTP/1.1 401 Unauthorized",
       "Hub token request failed: POST http://h/token was answered HTTP/1.1 401 Unauthorized. "
       "Check the user name and password."},
      {"an @ in the path is no user", true, "http://h/a@b/token", 404, "HTTP/1.1 404 Not Found",
       "Hub token request failed: POST http://h/a@b/token was answered HTTP/1.1 404 Not Found. "
       "Check the token request URL."},
      {"parameters in the path", false, "http://h/hub;access_token=s3cret/negotiate", 500,
       "HTTP/1.1 500 Internal Server Error",
       "Hub negotiation failed: POST http://h/hub... was answered HTTP/1.1 500 Internal Server Error."},
      {"an encoded query in the path", false, "http://h/hub%3faccess_token%3Ds3cret/negotiate", 404,
       "HTTP/1.1 404 Not Found",
       "Hub negotiation failed: POST http://h/hub... was answered HTTP/1.1 404 Not Found. "
       "No hub at this path: check the hub path."},
      {"a redirect not followed", false, "http://h/chat/negotiate", 302, "Too many redirects (more than 5).",
       "Hub negotiation failed: POST http://h/chat/negotiate: Too many redirects (more than 5)."},
      {"a redirect refused", false, "http://h/chat/negotiate", 302, "Redirect refused: no scheme.",
       "Hub negotiation failed: POST http://h/chat/negotiate: Redirect refused: no scheme."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(vrxSignalRCoreRequestFailure(c.TokenRequest, c.URL, c.Status, c.StatusLine), c.Text);
  }
}

TEST(SignalRCoreNegotiation, URLsOfTheHub) {
  // The hub path gains a leading "/" and keeps a trailing one. "#" is percent-encoded so it cannot
  // start a fragment.
  EXPECT_EQ(vrxSignalRCoreHubPath("chat"), "/chat");
  EXPECT_EQ(vrxSignalRCoreHubPath("/chat/"), "/chat/");
  EXPECT_EQ(vrxSignalRCoreHubPath("/chat#x"), "/chat%23x");
  // "negotiate" is added as a path segment before any query. negotiateVersion joins the query with
  // "&" when one exists, and version 0 adds nothing.
  EXPECT_EQ(vrxSignalRCoreNegotiateURL("http://h:80" + vrxSignalRCoreHubPath("c#h"), 1),
            "http://h:80/c%23h/negotiate?negotiateVersion=1");
  EXPECT_EQ(vrxSignalRCoreNegotiateURL("http://h:80/chat", 0), "http://h:80/chat/negotiate");
  EXPECT_EQ(vrxSignalRCoreNegotiateURL("http://h:80/chat/", 1), "http://h:80/chat/negotiate?negotiateVersion=1");
  EXPECT_EQ(vrxSignalRCoreNegotiateURL("https://h/client/?hub=chat", 1),
            "https://h/client/negotiate?hub=chat&negotiateVersion=1");
  EXPECT_EQ(vrxSignalRCoreHTTPURL(false, "127.0.0.1", 5000, "/chat"), "http://127.0.0.1:5000/chat");
  // An IPv6 host is wrapped in brackets so its colons are not read as a port separator.
  EXPECT_EQ(vrxSignalRCoreHTTPURL(true, "::1", 443, "/chat"), "https://[::1]:443/chat");
  // Ids and tokens are percent-encoded: "+" would read as a blank, "&" start a field.
  EXPECT_EQ(vrxSignalRCoreWebSocketURL("http://h:1/chat", "a+b/c=", true, "access_token", "t&k \xC3\xA9"),
            "ws://h:1/chat?id=a%2Bb%2Fc%3D&access_token=t%26k%20%C3%A9");
  // An empty id drops the id field, while an empty token still names access_token. With the flag
  // false, no token field is added.
  EXPECT_EQ(vrxSignalRCoreWebSocketURL("https://h/client/?hub=chat", "", true, "access_token", ""),
            "wss://h/client/?hub=chat&access_token=");
  EXPECT_EQ(vrxSignalRCoreWebSocketURL("http://h:1/chat", "", false, "access_token", "x"), "ws://h:1/chat");
  // The token in the hub's URL never reaches a traffic log.
  const std::string line = "GET " + vrxSignalRCoreWebSocketURL("http://h:1/chat", "i", true, "access_token", "s3cret") +
                           " HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n";
  EXPECT_EQ(vrxRedactLogSecrets(line).find("s3cret"), std::string::npos) << vrxRedactLogSecrets(line);
  // Nor the connection token it carries as "id", wherever "id" stands in a GET target;
  // other names, and ids elsewhere, stay.
  EXPECT_EQ(vrxSignalRCoreRedactConnectionToken("Sent t: GET /chat?id=a%2Bb&access_token=*** HTTP/1.1\r\nHost: h"),
            "Sent t: GET /chat?id=***&access_token=*** HTTP/1.1\r\nHost: h");
  EXPECT_EQ(vrxSignalRCoreRedactConnectionToken("GET /c/?hub=chat&id=x&userid=u&id=yz HTTP/1.1"),
            "GET /c/?hub=chat&id=***&userid=u&id=*** HTTP/1.1");
  // An empty id at the end of a line has no value to mask. The POST line and the JSON body stay
  // unchanged.
  EXPECT_EQ(vrxSignalRCoreRedactConnectionToken("GET /chat?id=\r\nPOST /x?id=1 HTTP/1.1 {\"id\":\"2\"}"),
            "GET /chat?id=\r\nPOST /x?id=1 HTTP/1.1 {\"id\":\"2\"}");
  EXPECT_TRUE(vrxSignalRCoreHasControlChars("tok\r\nX-Evil: 1"));
  // The length 3 is passed so that the embedded NUL stays in the string and is counted as a
  // control character.
  EXPECT_TRUE(vrxSignalRCoreHasControlChars(std::string("a\0b", 3)));
  EXPECT_FALSE(vrxSignalRCoreHasControlChars("eyJ.abc-_~"));
}

}  // namespace
}  // namespace signal_r_core_messages_test
}  // namespace vrx
