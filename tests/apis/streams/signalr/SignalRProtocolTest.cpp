// The classic SignalR protocol texts without a connection: paths, connection data,
// the request queries, the negotiation answer, cookies, invocations, and the hub
// frames read into typed records.
#include "apis/streams/signalr/vrxWebSocket_API_SignalR_Protocol.h"

#include <gtest/gtest.h>

namespace vrx {
namespace signal_r_protocol_test {
namespace {

TEST(SignalRProtocol, TheHubPathIsTheClientsPathEndingInASlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"}, {"", "/"}, {"/app", "/app/"}, {"/app/", "/app/"}, {"app", "/app/"},
      // The query and fragment of a URL are no part of the path the verbs go under.
      {"/app?x=1", "/app/"}, {"/a/b#frag", "/a/b/"}};
  for (const auto& [parameters, path] : cases) EXPECT_EQ(vrxSignalRHubPath(parameters), path) << parameters;
}

TEST(SignalRProtocol, ConnectionDataNamesEveryHubEscapedAndPercentEncoded) {
  EXPECT_EQ(vrxSignalRConnectionData({}), "");
  EXPECT_EQ(vrxSignalRConnectionData({"h1", "h2"}),
            "%5B%7B%22name%22%3A%22h1%22%7D%2C%7B%22name%22%3A%22h2%22%7D%5D");
  // A quotation mark in a name cannot end the name's string.
  EXPECT_EQ(vrxSignalRConnectionData({"a\"b"}), "%5B%7B%22name%22%3A%22a%5C%22b%22%7D%5D");
}

TEST(SignalRProtocol, RequestsCarryTheTokenAndEveryValuePercentEncoded) {
  TvrxSignalRSession s;
  s.ProtocolVersion = "1.5";
  s.ConnectionToken = "ab/c+d=&e";
  s.ConnectionData = vrxSignalRConnectionData({"c3"});
  const std::string common = "&clientProtocol=1.5&connectionToken=ab%2Fc%2Bd%3D%26e&connectionData=" + s.ConnectionData;
  EXPECT_EQ(vrxSignalRNegotiateQuery("1.2"), "clientProtocol=1.2");
  EXPECT_EQ(vrxSignalRConnectQuery(s), "transport=webSockets" + common + "&tid=100");
  EXPECT_EQ(vrxSignalRStartQuery(s, "20240102030405678"), "transport=webSockets" + common + "&_=20240102030405678");
  // Without a message id or groups token a reconnect names neither.
  EXPECT_EQ(vrxSignalRReconnectQuery(s), "transport=webSockets" + common + "&tid=100");
  s.MessageId = "d-1,4|B,0";
  s.GroupsToken = "WyJnMSJd";
  EXPECT_EQ(vrxSignalRReconnectQuery(s),
            "transport=webSockets&groupsToken=WyJnMSJd&messageId=d-1%2C4%7CB%2C0" + common + "&tid=100");
  EXPECT_EQ(vrxSignalRURL("wss", "::1", 443, "/app/", "connect", "x=1"), "wss://[::1]:443/app/signalr/connect?x=1");
  EXPECT_EQ(vrxSignalRURL("http", "hub.test", 80, "/", "negotiate", ""), "http://hub.test:80/signalr/negotiate");
  EXPECT_EQ(vrxSignalRTokenText("a/b+c/"), "a%2Fb%2Bc%2F");
}

TEST(SignalRProtocol, TheApplicationsQueryGoesWithEveryRequest) {
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"/app?key=1", "key=1"}, {"/app?key=a%20b&t=x%2Fy#frag", "key=a%20b&t=x%2Fy"}, {"/app", ""}, {"/app?", ""}};
  for (const auto& [parameters, query] : queries) EXPECT_EQ(vrxSignalRUserQuery(parameters), query) << parameters;

  const TvrxSignalRSession s{
      .ProtocolVersion = "1.5", .ConnectionToken = "T", .ConnectionData = "D", .MessageId = "m",
      .GroupsToken = "", .Query = "key=1&t=x%2Fy"};
  // Where the official client's query string goes: after the protocol.
  const std::string common = "&clientProtocol=1.5&key=1&t=x%2Fy&connectionToken=T&connectionData=D";
  EXPECT_EQ(vrxSignalRNegotiateQuery("1.5", s.Query), "clientProtocol=1.5&key=1&t=x%2Fy");
  EXPECT_EQ(vrxSignalRConnectQuery(s), "transport=webSockets" + common + "&tid=100");
  EXPECT_EQ(vrxSignalRReconnectQuery(s), "transport=webSockets&messageId=m" + common + "&tid=100");
  EXPECT_EQ(vrxSignalRStartQuery(s, "1"), "transport=webSockets" + common + "&_=1");
}

TEST(SignalRProtocol, StartExistsFromVersionOnePointFour) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.2", false}, {"1.3", false}, {"1.4", true}, {"1.5", true}, {"2.0", true}, {"2.1", true}, {"1.10", true},
      {"", false}, {"1", false}, {"1.", false}, {"x.4", false}, {"1.4a", false}, {"-1.5", false}};
  for (const auto& [version, start] : cases) EXPECT_EQ(vrxSignalRHasStart(version), start) << version;
}

TEST(SignalRProtocol, NegotiationAnswersAreReadAsText) {
  const TvrxSignalRNegotiationAnswer n = vrxSignalRReadNegotiation(
      R"({"Url":"/signalr","ConnectionToken":"a\/b+c","ConnectionId":"id","KeepAliveTimeout":20.0,)"
      R"("DisconnectTimeout":30,"TryWebSockets":true,"ProtocolVersion":"1.5","TransportConnectTimeout":5.0})");
  EXPECT_TRUE(n.IsJSON);
  EXPECT_EQ(n.ConnectionToken, "a/b+c");
  EXPECT_EQ(n.KeepAliveTimeout, "20.0");
  EXPECT_EQ(n.DisconnectTimeout, "30");
  EXPECT_EQ(n.LongPollDelay, "");
  EXPECT_TRUE(n.HasTryWebSockets && n.TryWebSockets);
  EXPECT_FALSE(vrxSignalRReadNegotiation(R"({"ProtocolVersion":"1.5"})").HasTryWebSockets);
  EXPECT_TRUE(vrxSignalRReadNegotiation(R"({"TryWebSockets":false})").HasTryWebSockets);
  const TvrxSignalRNegotiationAnswer html = vrxSignalRReadNegotiation("<html>busy</html>");
  EXPECT_FALSE(html.IsJSON);
  EXPECT_EQ(html.ConnectionToken, "");

  const std::vector<std::pair<std::string, int64_t>> seconds = {
      {"20.0", 20000}, {"0.5", 500}, {"30", 30000}, {"", 0}, {"-1", 0}, {"x", 0}, {"1e9", 86400000}, {"nan", 0}};
  for (const auto& [text, ms] : seconds) EXPECT_EQ(vrxSignalRSecondsToMs(text), ms) << text;
}

TEST(SignalRProtocol, CookiesKeepNameAndValueOnly) {
  TvrxSignalRCookies jar;
  vrxSignalRTakeCookies({"ARRAffinity=abc; Path=/; HttpOnly", "b=1", "bad name=x", "c=\x01", "noequals"}, jar);
  EXPECT_EQ(vrxSignalRCookieHeader(jar), "ARRAffinity=abc; b=1");
  vrxSignalRTakeCookies({"b=2", "ARRAffinity=gone; Max-Age=0"}, jar);
  EXPECT_EQ(vrxSignalRCookieHeader(jar), "b=2");
}

TEST(SignalRProtocol, InvocationsEscapeNamesAndTakeOnlyArrays) {
  std::string text;
  ASSERT_TRUE(vrxSignalRInvocationText("chat", "Send", R"(["a",1])", 7, text));
  EXPECT_EQ(text, R"({"H":"chat","M":"Send","A":["a",1],"I":7})");
  ASSERT_TRUE(vrxSignalRInvocationText("c\"3", "x", "", 0, text));
  EXPECT_EQ(text, R"({"H":"c\"3","M":"x","A":[],"I":0})");
  for (const char* bad : {R"({"a":1})", "1", "[1,", R"(["a"],"I":9)"}) {
    text = "unchanged";
    EXPECT_FALSE(vrxSignalRInvocationText("chat", "Send", bad, 1, text)) << bad;
    EXPECT_EQ(text, "unchanged");
  }
}

TEST(SignalRProtocol, FramesAreReadByTheirMembers) {
  struct Case {
    const char* Text;
    TvrxSignalRFrameKind Kind;
    const char* MessageId;
    const char* Data;
    const char* InvocationId;
    const char* Result;
    const char* Error;
  };
  const std::vector<Case> cases = {
      {"{}", srfKeepAlive, "", "", "", "", ""},
      {R"({"C":"d-1,0","S":1,"M":[]})", srfInit, "d-1,0", "[]", "", "", ""},
      // "S" decides over "M"; "I" decides over both: a result may carry hub state in "S".
      {R"({"C":"d-1,1","S":1,"M":[{"H":"h"}]})", srfInit, "d-1,1", R"([{"H":"h"}])", "", "", ""},
      {R"({"I":"3","R":{"n":2},"S":{"n":2}})", srfResult, "", "", "3", R"({"n":2})", ""},
      {R"({"I":"4","M":"x","E":"boom"})", srfResult, "", "", "4", "", "boom"},
      {R"({"I":"5"})", srfResult, "", "", "5", "", ""},
      {R"({"C":"d-1,2","M":[{"H":"chat","M":"addMessage","A":["hi"]}]})", srfMessage, "d-1,2",
       R"([{"H":"chat","M":"addMessage","A":["hi"]}])", "", "", ""},
      {R"({"C":"d-1,3","G":"WyJnMSJd"})", srfOther, "d-1,3", "", "", "", ""},
      {"not json", srfOther, "", "", "", "", ""},
      {R"({"E":"global"})", srfOther, "", "", "", "", ""},
  };
  TvrxJSON doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxSignalRFrame f = vrxSignalRReadFrame(doc, c.Text);
    EXPECT_EQ(f.Kind, c.Kind);
    EXPECT_EQ(f.MessageId, c.MessageId);
    EXPECT_EQ(f.Data, c.Data);
    EXPECT_EQ(f.InvocationId, c.InvocationId);
    EXPECT_EQ(f.Result, c.Result);
    EXPECT_EQ(f.Error, c.Error);
  }
  const TvrxSignalRFrame groups = vrxSignalRReadFrame(doc, R"({"C":"d-1,3","G":"WyJnMSJd","M":[]})");
  EXPECT_TRUE(groups.HasMessageId && groups.HasGroupsToken);
  EXPECT_EQ(groups.GroupsToken, "WyJnMSJd");
}

}  // namespace
}  // namespace signal_r_protocol_test
}  // namespace vrx
