// The Kraken stream APIs on an in-memory client: which event each service message
// raises, what the APIs write for their operations and keep-alive, the hooks before
// a connect, the private-channel token fetched through the spot REST client (against
// the Kraken REST fixture) with its failures, and the futures challenge.
#include "KrakenTestSupport.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken_Signing.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace kraken_api_test {
namespace {

using Lines = std::vector<std::string>;

const char* kStatus = R"({"connectionID":8628615390848610000,"event":"systemStatus","status":"online","version":"1.9.0"})";

// Each kind of service message is checked in turn, as a single ordered event list, for the event
// it raises or for none. The expected list has no entry for the heartbeat or the pong, so those
// two raise nothing. Texts that are not JSON, or that have no "event" member, are passed on whole
// as data.
TEST(KrakenAPI, SpotMessagesRaiseTheirEvents) {
  TKrakenSession<TvrxWSAPI_Kraken> s;
  s.Connect();
  s.Receive(kStatus);
  s.Receive(R"({"event":"systemStatus","status":"maintenance","version":"1.9.0"})");
  s.Receive(R"({"channelID":10001,"channelName":"ticker","event":"subscriptionStatus","pair":"XBT/EUR",)"
            R"("status":"subscribed","subscription":{"name":"ticker"},"reqid":7})");
  // A private channel's status has no channelID, pair or reqid. These come out as 0, an empty text
  // and 0.
  s.Receive(R"({"channelName":"ownTrades","event":"subscriptionStatus","status":"subscribed",)"
            R"("subscription":{"name":"ownTrades"}})");
  s.Receive(R"({"channelID":10001,"event":"subscriptionStatus","pair":"XBT/EUR","status":"unsubscribed",)"
            R"("subscription":{"name":"ticker"}})");
  s.Receive(R"({"errorMessage":"Currency pair not supported XBT/XXX","event":"subscriptionStatus",)"
            R"("pair":"XBT/XXX","status":"error","subscription":{"name":"ticker"},"reqid":8})");
  // As the service writes them: "/" escaped, a quote and a non-ASCII letter.
  s.Receive(R"({"errorMessage":"Pair \"XBT\/US\u00e9\" unknown","event":"subscriptionStatus",)"
            R"("pair":"XBT\/US\u00e9","status":"error","subscription":{"name":"ticker"},"reqid":9})");
  // An array is channel data. It reaches the data event as the whole received text, unchanged.
  s.Receive(R"([10001,{"a":["5525.40000",1,"1.000"]},"ticker","XBT/EUR"])");
  s.Receive(R"({"event":"heartbeat"})");
  s.Receive(R"({"event":"pong","reqid":1})");
  s.Receive(R"({"descr":"buy 0.5 XBTUSD @ limit 9000","event":"addOrderStatus","status":"ok","txid":"OGTT3Y"})");
  s.Receive("not json");
  s.Receive(R"({"no":"event"})");
  // A status the reader stopped inside (nesting past its limit) is not taken for one.
  const std::string cut = R"({"event":"systemStatus","status":"online","x":)" + std::string(600, '[') +
                          std::string(600, ']') + R"(,"version":"2"})";
  // The 600 nested brackets go past the reader's nesting limit. The "event" member the reader did
  // find is therefore not trusted, and the whole text goes to OnMessage instead of raising a
  // second "connect".
  s.Receive(cut);
  EXPECT_EQ(s.Events.Take(),
            (Lines{"open", "connect|8628615390848610000|online|1.9.0", "status||maintenance|1.9.0",
                   "subscribed|10001|XBT/EUR|ticker|ticker|7", "subscribed|0||ownTrades|ownTrades|0",
                   "unsubscribed|10001|XBT/EUR|ticker|0", "suberror|Currency pair not supported XBT/XXX|XBT/XXX|ticker|8",
                   "suberror|Pair \"XBT/US\xC3\xA9\" unknown|XBT/US\xC3\xA9|ticker|9",
                   R"(data|[10001,{"a":["5525.40000",1,"1.000"]},"ticker","XBT/EUR"])",
                   // An order's answer is not lost: it reaches OnMessage.
                   R"(message|{"descr":"buy 0.5 XBTUSD @ limit 9000","event":"addOrderStatus","status":"ok","txid":"OGTT3Y"})",
                   "data|not json", R"(data|{"no":"event"})", "message|" + cut}));
  // A new connection greets again.
  s.Reconnect();
  s.Receive(kStatus);
  // The reconnect closes with 1006 and opens again. The same status then raises "connect" rather
  // than "status", so the greeting is tracked per connection.
  EXPECT_EQ(s.Events.Take(), (Lines{"close|1006", "open", "connect|8628615390848610000|online|1.9.0"}));
  // With RawMessages every text goes to OnMessage.
  s.API->RawMessages = true;
  // DoEventMessage is called directly, so no connection is involved. With RawMessages set, even a
  // status text goes to OnMessage instead of being sorted.
  s.API->DoEventMessage(s.Connection, kStatus);
  EXPECT_EQ(s.Events.Take(), (Lines{std::string("message|") + kStatus}));
}

// The spot API answers the service's ping by itself. On its keep-alive tick it writes a service
// ping text rather than a WebSocket ping.
TEST(KrakenAPI, TheSpotAPIAnswersPingsAndPingsOnTheHeartBeat) {
  TKrakenSession<TvrxWSAPI_Kraken> s;
  s.Connect();
  s.Receive(R"({"event":"ping","reqid":42})");
  // The pong carries the ping's reqid, here 42, back to the service.
  EXPECT_EQ(s.Sent(), (Lines{R"({"event":"pong","reqid":42})"}));
  EXPECT_TRUE(s.API->DoKeepAlive()) << "no WebSocket ping of the client's own";
  const Lines sent = s.Sent();
  ASSERT_EQ(sent.size(), 1u);
  TvrxJSON ping;
  ping.Read(sent[0]);
  std::string_view event, reqid;
  TvrxJSONtype kind;
  EXPECT_TRUE(ping.FindText("event", event));
  EXPECT_EQ(event, "ping");
  ASSERT_TRUE(ping.FindText("reqid", reqid, &kind));
  EXPECT_EQ(kind, vrxJSONNumber);
  // The ping id is written as a bare JSON number. It may only start with 0 when it is 0 itself.
  EXPECT_TRUE(reqid == "0" || reqid[0] != '0') << "a JSON number has no leading zero: " << reqid;
}

TEST(KrakenAPI, HooksChooseTheEndpointAndTurnTheHeartBeatOn) {
  TKrakenSession<TvrxWSAPI_Kraken> s;
  // A TLS 1.3 setting made before the URL is asked for is replaced by 1.2 when GetURL runs.
  s.Client->TLSOptions().Version = tls1_3;
  EXPECT_EQ(s.API->GetURL(), "wss://ws.kraken.com");
  EXPECT_EQ(s.Client->TLSOptions().Version, tls1_2);
  s.API->Kraken().ApiKey = "K";
  EXPECT_EQ(s.API->GetURL(), "wss://ws-auth.kraken.com");
  s.API->Kraken().Beta = true;
  EXPECT_EQ(s.API->GetURL(), "wss://beta-ws.kraken.com");
  // A disabled heart-beat is turned on with 30 s; an enabled one keeps its interval.
  s.Client->SetActiveValue(true);
  EXPECT_TRUE(s.Client->HeartBeat().Enabled);
  EXPECT_EQ(s.Client->HeartBeat().Interval, 30);
  s.Client->SetActiveValue(false);
  // An interval the user has set stays untouched when the hook runs again.
  s.Client->HeartBeat().Interval = 5;
  s.Client->SetActiveValue(true);
  EXPECT_EQ(s.Client->HeartBeat().Interval, 5);

  TKrakenSession<TvrxWSAPI_Kraken_Futures> f;
  EXPECT_EQ(f.API->GetURL(), "wss://futures.kraken.com/ws/v1");
  f.API->Kraken().Demo = true;
  EXPECT_EQ(f.API->GetURL(), "wss://demo-futures.kraken.com/ws/v1");
  f.Client->SetActiveValue(true);
  EXPECT_FALSE(f.Client->HeartBeat().Enabled) << "the futures API leaves the heart-beat to the user";
  // The futures API leaves the client's heart-beat off. An explicit DoKeepAlive still writes
  // exactly one text.
  EXPECT_TRUE(f.API->DoKeepAlive());
  EXPECT_EQ(f.Sent().size(), 1u);
}

TEST(KrakenAPI, OptionsHandedToTheSetterBringTheirCredentials) {
  TKrakenSession<TvrxWSAPI_Kraken> s;
  TvrxWSKraken_Options spot;
  spot.ApiKey = "K";
  spot.ApiSecret = "S";
  spot.Beta = true;
  spot.HTTPLogOptions.Enabled = true;
  // SetKraken copies every option set here, the log switch included, into the API's own options.
  s.API->SetKraken(spot);
  EXPECT_EQ(s.API->Kraken().ApiKey, "K");
  EXPECT_EQ(s.API->Kraken().ApiSecret, "S");
  EXPECT_TRUE(s.API->Kraken().Beta);
  EXPECT_TRUE(s.API->Kraken().HTTPLogOptions.Enabled);
  TKrakenSession<TvrxWSAPI_Kraken_Futures> f;
  TvrxWSKrakenFutures_Options futures;
  futures.ApiKey = "K2";
  futures.Demo = true;
  f.API->SetKraken(futures);
  EXPECT_EQ(f.API->Kraken().ApiKey, "K2");
  EXPECT_TRUE(f.API->Kraken().Demo);
  // REST_API takes the credentials and the demo switch on each use.
  EXPECT_TRUE(f.API->REST_API().KrakenOptions().Demo);
  EXPECT_EQ(f.API->REST_API().KrakenOptions().ApiKey, "K2");
  f.API->Kraken().Demo = false;
  EXPECT_FALSE(f.API->REST_API().KrakenOptions().Demo);
  // Assigning options of a different class is refused with EConvertError.
  EXPECT_THROW(s.API->Kraken().Assign(TvrxWSKrakenLog_Options()), EConvertError);
}

TEST(KrakenAPI, PublicRequestsAreWrittenAsTheServiceReadsThem) {
  TKrakenSession<TvrxWSAPI_Kraken> s;
  s.Connect();
  s.API->SubscribeTicker({"XBT/USD", "ETH/USD"});
  s.API->SubscribeOHLC({"XBT/USD"}, kin5min, 7);
  s.API->UnSubscribeBook({"XBT/USD"}, kde100, 0);
  s.API->SubscribeAll({"XBT/USD"});
  s.API->UnSubscribe(42);
  // A reqid of 0 is left out, and a reqid of 7 is written. The interval kin5min is written as 5
  // and the depth kde100 as 100. The "*" name subscribes to every channel, and UnSubscribe by
  // channel id writes only that id. Every "/" in a pair is escaped as "\/".
  EXPECT_EQ(s.Sent(), (Lines{R"({"event": "subscribe","pair": ["XBT\/USD","ETH\/USD"],"subscription": {"name": "ticker"}})",
                             R"({"event": "subscribe","reqid": 7,"pair": ["XBT\/USD"],"subscription": {"name": "ohlc","interval": 5}})",
                             R"({"event": "unsubscribe","pair": ["XBT\/USD"],"subscription": {"name": "book","depth": 100}})",
                             R"({"event": "subscribe","pair": ["XBT\/USD"],"subscription": {"name": "*"}})",
                             R"({"event": "unsubscribe", "channelID": 42})"}));
  // Nothing is written without a client.
  TComponentPtr<TvrxWSAPI_Kraken> alone = TComponent::Create<TvrxWSAPI_Kraken>();
  // Without a client these calls must neither throw nor crash. There is nothing to write to, so
  // the test only checks that they return.
  alone->SubscribeTicker({"XBT/USD"});
  alone->Ping();
}

class KrakenToken : public ::testing::Test {
protected:
  // One REST fixture serves the whole suite. Each test object is new, so the fixture is kept in a
  // static pointer.
  static void SetUpTestSuite() { Fixture = new TKrakenRestFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Each test starts from a reset fixture that knows the test key. The REST client is aimed at the
  // fixture's origin and trusts its CA file. The session is connected, and its "open" event is
  // taken, so Events then holds only what the test itself causes.
  void SetUp() override {
    Fixture->Reset();
    Fixture->Keys();
    S.API->Kraken().ApiKey = kKrakenKey;
    S.API->Kraken().ApiSecret = kKrakenSecret;
    S.API->REST_API().KrakenOptions().Endpoint = Fixture->Origin();
    S.API->REST_API().TLSOptions().RootCertFile = Fixture->CAFile();
    S.Connect();
    S.Events.Take();
  }
  size_t TokenRequests() {
    size_t n = 0;
    // Only requests for the WebSockets token path are counted. Each matching path adds 1 through
    // the bool-to-size_t conversion.
    for (const TRecordedRequest& r : Fixture->Requests(0, 0)) n += r.Path == "/0/private/GetWebSocketsToken";
    return n;
  }

  static TKrakenRestFixture* Fixture;
  TKrakenSession<TvrxWSAPI_Kraken> S;
};
TKrakenRestFixture* KrakenToken::Fixture = nullptr;

// Four private requests are made, and all four carry the same token. That token comes from a
// single REST request.
TEST_F(KrakenToken, PrivateRequestsCarryTheTokenFetchedOncePerConnection) {
  S.API->SubscribeOwnTrades();
  S.API->UnSubscribeOpenOrders(4);
  TvrxWSKrakenOrder order;
  order.Pair = "XBT/USD";
  order._Type = TvrxWSKrakenOrderSide::kosBuy;
  order.OrderType = TvrxWSKrakenOrderType::kotLimit;
  order.Price = 9000;
  order.Volume = 0.5;
  S.API->AddOrder(order, 7);
  S.API->CancelOrder("OGTT3Y-C6I3P-XRI6HX");
  const std::string t = kKrakenWSToken;
  // The expected texts pin down the token's position in each kind of request, and the field order
  // of addOrder. The six-decimal prices show the mask AddOrder uses.
  EXPECT_EQ(S.Sent(), (Lines{R"({"event": "subscribe","subscription": {"name": "ownTrades", "token": ")" + t + R"("}})",
                             R"({"event": "unsubscribe","reqid": 4,"subscription": {"name": "openOrders", "token": ")" + t +
                                 R"("}})",
                             R"({"event": "addOrder", "token": ")" + t +
                                 R"(", "reqid": 7, "ordertype": "limit", "type": "buy", "pair": "XBT\/USD", )"
                                 R"("price": "9000.000000", "volume": "0.500000"})",
                             R"({"event": "cancelOrder","token": ")" + t + R"(", "txid": ["OGTT3Y-C6I3P-XRI6HX"]})"}));
  EXPECT_EQ(TokenRequests(), 1u);
  EXPECT_EQ(S.API->WebSocketsToken(), t);
  // A new connection fetches its own.
  S.Reconnect();
  // A reconnect drops the token. The next private request has to fetch a new one, so the count
  // rises to 2.
  EXPECT_EQ(S.API->WebSocketsToken(), "");
  S.API->SubscribeOwnTrades();
  EXPECT_EQ(TokenRequests(), 2u);
  // A value the mask would change is refused before the token or the stream is used.
  order.Volume = 0.1234567;
  S.Sent();
  EXPECT_THROW(S.API->AddOrder(order), EvrxRESTValue);
  EXPECT_TRUE(S.Sent().empty());
}

TEST_F(KrakenToken, AnAnswerWithoutATokenIsReportedAndTheTokenStaysEmpty) {
  struct Case {
    const char* Answer;
    const char* Reported;  // "" for no report
  };
  // Only the first two answers raise an exception event. A non-empty error list is reported as
  // that list, and an empty error list without a result is reported as the whole answer. The last
  // two raise nothing. In all four cases the token stays empty.
  const Case cases[] = {
      {R"({"error":["EAPI:Invalid key"]})", R"(exception|["EAPI:Invalid key"])"},
      {R"({"error":[]})", R"(exception|{"error":[]})"},
      {R"({"error":[],"result":{}})", ""},
      {R"({"result":{"token":"x"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    Fixture->Answer("POST", "/0/private/GetWebSocketsToken", 200, c.Answer, {}, true);
    S.API->SubscribeOpenOrders();
    // The subscribe still goes out, with an empty token. Nothing from the answer is copied into
    // the token field.
    EXPECT_EQ(S.Sent(), (Lines{R"({"event": "subscribe","subscription": {"name": "openOrders", "token": ""}})"}))
        << "the request is still written, and no answer text goes out as the token";
    EXPECT_EQ(S.API->WebSocketsToken(), "");
    // An empty Reported text means that no event is expected for this case.
    EXPECT_EQ(S.Events.Take(), *c.Reported ? Lines{c.Reported} : Lines{});
  }
  // The next private request asks again, and gets the token.
  S.API->SubscribeOpenOrders();
  EXPECT_EQ(S.API->WebSocketsToken(), kKrakenWSToken);
}

TEST_F(KrakenToken, AFailingTokenRequestGoesToTheHTTPEventOrOutOfTheCall) {
  // While OnKrakenHTTPException is set, a 503 on the token request becomes one "httpexception|"
  // event. The subscribe is still written once.
  Fixture->Answer("POST", "/0/private/GetWebSocketsToken", 503, "{}", {}, true);
  S.API->SubscribeOwnTrades();
  const Lines events = S.Events.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("httpexception|", 0), 0u) << events[0];
  EXPECT_EQ(S.Sent().size(), 1u);
  // With the handler cleared, the same failure escapes the call as EIdHTTPProtocolException. It
  // escapes before anything is written.
  S.API->OnKrakenHTTPException = nullptr;
  Fixture->Answer("POST", "/0/private/GetWebSocketsToken", 503, "{}", {}, true);
  EXPECT_THROW(S.API->SubscribeOwnTrades(), EIdHTTPProtocolException);
  EXPECT_TRUE(S.Sent().empty());
}

TEST(KrakenAPI, FuturesFeedEventsAndTheSignedChallenge) {
  TKrakenSession<TvrxWSAPI_Kraken_Futures> s;
  s.Connect();
  s.Receive(R"({"event":"info","version":1})");
  // The info greeting asks for a challenge only when an API key is set.
  EXPECT_EQ(s.Sent(), Lines{}) << "no key, no challenge";
  // Without a key a private feed cannot be signed: an error, and nothing sent.
  s.API->SubscribeFills();
  EXPECT_EQ(s.Sent(), Lines{});
  s.API->Kraken().ApiKey = "K";
  s.API->Kraken().ApiSecret = kKrakenSecret;
  s.Receive(R"({"event":"info","version":1})");
  EXPECT_EQ(s.Sent(), (Lines{R"({"event":"challenge","api_key":"K"})"}));
  const std::string challenge = "226aee50-88fc-4618-a42a-34f7709570b2";
  // The expected signature is made with the same signing function and secret. It is JSON-escaped
  // as the builder escapes it.
  const std::string signature = vrxKrakenSignChallenge(challenge, kKrakenSecret);
  auto signedText = [&](const std::string& aEvent, const std::string& aFeed) {
    return R"({"event": ")" + aEvent + R"(","feed":")" + aFeed + R"(", "api_key":"K", "original_challenge":")" +
           challenge + R"(", "signed_challenge":")" + vrxJSONEscape(signature) + R"("})";
  };
  // Private requests made before the challenge came wait for it, and then go out
  // signed, in their order; an answer without a challenge releases nothing.
  s.API->SubscribeFills();
  s.API->UnSubscribeAccountLog();
  // A challenge event without a message is not taken for a challenge, so the two held requests
  // stay held.
  s.Receive(R"({"event":"challenge"})");
  EXPECT_EQ(s.Sent(), Lines{});
  // The challenge arrives with its message. Both held requests then go out signed, in the order
  // they were made.
  s.Receive(R"({"event":"challenge","message":")" + challenge + R"("})");
  EXPECT_EQ(s.Sent(), (Lines{signedText("subscribe", "fills"), signedText("unsubscribe", "account_log")}));
  // Once the challenge is known, private requests are signed and written at once.
  s.API->SubscribeOpenPositions();
  s.API->UnSubscribeNotifications();
  EXPECT_EQ(s.Sent(), (Lines{signedText("subscribe", "open_positions"),
                             signedText("unsubscribe", "notifications_auth")}));
  // Public feeds never wait for the challenge, and their texts carry no key.
  s.API->SubscribeTicker({"PI_XBTUSD", "PI_ETHUSD"});
  s.API->SubscribeHeartbeat();
  EXPECT_EQ(s.Sent(), (Lines{R"({"event": "subscribe","feed":"ticker", "product_ids": ["PI_XBTUSD","PI_ETHUSD"]})",
                             R"({"event": "subscribe","feed":"heartbeat"})"}));
  // For subscribed, only the first product id is reported. A feed message without an event is
  // data, and an alert goes whole to OnMessage.
  s.Receive(R"({"event":"subscribed","feed":"ticker","product_ids":["PI_XBTUSD","PI_ETHUSD"]})");
  s.Receive(R"({"event":"unsubscribed","feed":"fills"})");
  s.Receive(R"({"event":"error","message":"Json Error"})");
  s.Receive(R"({"feed":"ticker","product_id":"PI_XBTUSD","bid":30300.0})");
  s.Receive(R"({"event":"alert","message":"Failed to subscribe to authenticated feed"})");
  EXPECT_EQ(s.Events.Take(),
            (Lines{"open", "fconnect|1", "ferror|Challenge is empty.", "fconnect|1", "fsubscribed|ticker|PI_XBTUSD",
                   "funsubscribed|fills|", "ferror|Json Error", R"(data|{"feed":"ticker","product_id":"PI_XBTUSD","bid":30300.0})",
                   R"(message|{"event":"alert","message":"Failed to subscribe to authenticated feed"})"}));
  EXPECT_EQ(s.API->Challenge(), challenge);
  // Each connection signs its own challenge; a request held on a connection that ends
  // is not sent on the next one.
  s.Reconnect();
  EXPECT_EQ(s.API->Challenge(), "");
  s.API->SubscribeFills();
  s.Reconnect();
  s.API->SubscribeOpenOrders();
  EXPECT_EQ(s.Sent(), Lines{});
  // Only open_orders, made on the current connection, goes out, signed with the challenge
  // "second".
  s.Receive(R"({"event":"challenge","message":"second"})");
  const Lines sent = s.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("feed":"open_orders")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(R"("original_challenge":"second")"), std::string::npos) << sent[0];
  EXPECT_EQ(s.Events.Take(), (Lines{"close|1006", "open", "close|1006", "open"}));
}

// A log entry may hold several messages (a heartbeat ahead of the challenge): the
// challenge and account rules read each of them.
TEST(KrakenAPI, TheChallengeAndTheAccountAreHiddenInEveryMessageOfAnEntry) {
  // Creating the futures API registers the member names that redaction looks for. This is why an
  // instance is made here although it is never called.
  TComponentPtr<TvrxWSAPI_Kraken_Futures> api = TComponent::Create<TvrxWSAPI_Kraken_Futures>();
  const std::string heartbeat = R"({"feed":"heartbeat","time":1534262350627})";
  const std::string challenge = R"({"event":"challenge","message":"c0ffee-CHALLENGE-1234abcd"})";
  const std::string account = R"({"feed":"account_log_snapshot","account":"f-ACCOUNT-xbt:5678efgh","logs":[]})";
  // The four log texts test the joins: messages run together, split by a newline, behind a prefix
  // and separated by a space, and with the challenge first.
  for (const std::string& text : {heartbeat + challenge, heartbeat + "\n" + account + challenge,
                                  "[text] " + heartbeat + " " + account, challenge + account}) {
    std::string redacted = vrxRedactLogSecrets(text);
    for (const char* secret : {"c0ffee-CHALLENGE", "ACCOUNT-xbt"}) EXPECT_EQ(redacted.find(secret), std::string::npos) << redacted;
    // The heartbeat text comes before every secret. Finding it at the same offset shows that
    // redaction leaves the text ahead of a secret unchanged.
    EXPECT_EQ(redacted.find("heartbeat"), text.find("heartbeat")) << redacted;
  }
}

TEST(KrakenAPI, TokensKeysAndChallengesAreHiddenInLogTexts) {
  // The futures API registers the challenge's member name when it is made.
  TComponentPtr<TvrxWSAPI_Kraken_Futures> api = TComponent::Create<TvrxWSAPI_Kraken_Futures>();
  // A futures private request, a spot private subscribe and a challenge request are built. After
  // redaction none of the four secrets may remain in any of them.
  for (const std::string& text :
       {vrxKrakenFuturesPrivateText("subscribe", "fills", "KEY1", "CHALLENGE1", "SIGNED1"),
        vrxKrakenSubscribePrivateText("subscribe", "ownTrades", "TOKEN1", 0), vrxKrakenFuturesChallengeText("KEY1")}) {
    const std::string redacted = vrxRedactLogSecrets(text);
    for (const char* secret : {"KEY1", "CHALLENGE1", "SIGNED1", "TOKEN1"})
      EXPECT_EQ(redacted.find(secret), std::string::npos) << redacted;
  }
}

}  // namespace
}  // namespace kraken_api_test
}  // namespace vrx::test
