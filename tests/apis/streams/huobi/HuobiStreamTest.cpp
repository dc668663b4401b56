// The Huobi streaming API: its message texts and signature, the gzip unpacking and
// the classification of what the service sends, and the API against the Huobi stream
// fixture (tests/interop/services/huobi_stream_fixture.py), which sends every message
// gzip-compressed and checks the authentication's signature with Python's hmac.
#include "apis/streams/huobi/vrxWebSocket_API_Huobi.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxBase_Encoding.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vrx::test {
namespace huobi_stream_test {
namespace {

constexpr const char* kKey = "vrx-huobi-key";
constexpr const char* kSecret = "vrx-huobi-secret";
constexpr int64_t kClockMs = 1700000000123;  // 2023-11-14 22:13:20.123 UTC

// Compresses with zlib into the gzip format the stream sends, so the tests can build frames
// without the fixture; it uses EXPECT rather than ASSERT because gtest's fatal assertions need a
// function returning void.
std::string Gzip(std::string_view aText) {
  z_stream z{};
  // Window bits of 16 + MAX_WBITS ask zlib for a gzip header and trailer instead of the zlib
  // wrapper, which is the format vrxHuobiInflate must accept.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case packed size, so the single deflate call with Z_FINISH below
  // can finish the stream in one pass; the resize afterwards trims to what was written.
  std::string out(deflateBound(&z, uLong(aText.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aText.data()));
  z.avail_in = uInt(aText.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HuobiStreamTexts, MessagesTheAPIWrites) {
  // The request id is the clock's UTC date and time as digits, with the milliseconds padded to
  // three: 5 ms gives the trailing 005 in the second case.
  EXPECT_EQ(vrxHuobiRequestId(kClockMs), "20231114221320123");
  EXPECT_EQ(vrxHuobiRequestId(1700000000005), "20231114221320005");
  // The ping carries the same digits without the milliseconds, so kClockMs gives 14 digits here
  // against 17 in the request id.
  EXPECT_EQ(vrxHuobiPingText(kClockMs), R"({"ping": 20231114221320})");
  EXPECT_EQ(vrxHuobiTopicText("sub", "market.btcusdt.kline.60min", "id1"),
            R"({"sub": "market.btcusdt.kline.60min", "id": "id1"})");
  EXPECT_EQ(vrxHuobiTopicText("unsub", "market.tickers", "2"), R"({"unsub": "market.tickers", "id": "2"})");
  EXPECT_EQ(vrxHuobiTopicText("req", "orders.list", "3"), R"({"req": "orders.list", "id": "3"})");
  EXPECT_EQ(vrxHuobiOpSubText("accounts", "c1"), R"({"op": "sub", "cid": "c1", "topic": "accounts"})");
  EXPECT_EQ(vrxHuobiOpText("req", "orders.list", "3"), R"({"op": "req", "cid": "3", "topic": "orders.list"})");
  // A symbol or an id cannot add a member.
  EXPECT_EQ(vrxHuobiTopicText("sub", R"(x", "unsub": "y)", R"(a"b)"),
            R"({"sub": "x\", \"unsub\": \"y", "id": "a\"b"})");
  EXPECT_EQ(vrxHuobiOpSubText(R"(orders.a"b)", "c"), R"({"op": "sub", "cid": "c", "topic": "orders.a\"b"})");

  // Every period is checked against its wire text, so a changed enumeration order shows up as a
  // mismatch here.
  const std::pair<TvrxWSHuobiPeriods, const char*> periods[] = {
      {hup1Min, "1min"}, {hup5Min, "5min"}, {hup15Min, "15min"}, {hup30Min, "30min"}, {hup60Min, "60min"},
      {hup1Day, "1day"}, {hup1Mon, "1mon"}, {hup1Week, "1week"}, {hup1Year, "1year"}};
  for (const auto& [period, text] : periods) EXPECT_EQ(vrxHuobiPeriodText(period), text);
  EXPECT_EQ(vrxHuobiDepthText(hudStep0), "step0");
  EXPECT_EQ(vrxHuobiDepthText(hudStep5), "step5");
}

TEST(HuobiStreamTexts, TheAuthenticationIsSignedAsTheServiceChecksIt) {
  // Expected signatures computed with Python's hmac and base64 over the text the
  // service's signing rules give (the fixture's signing_text).
  const TvrxHuobiAuthentication a = vrxHuobiAuthentication(kKey, kSecret, "API.Huobi.pro", kClockMs);
  // The host goes into the signing text in lower case, as the mixed-case "API.Huobi.pro" shows,
  // and the timestamp has no milliseconds and is percent-encoded only inside the signed query.
  EXPECT_EQ(a.Timestamp, "2023-11-14T22:13:20");
  EXPECT_EQ(a.SigningText,
            "GET\napi.huobi.pro\n/ws/v1\nAccessKeyId=vrx-huobi-key&SignatureMethod=HmacSHA256&SignatureVersion=2"
            "&Timestamp=2023-11-14T22%3A13%3A20");
  EXPECT_EQ(a.Signature, "tqjF9CtfoGfhL4sr8kU3kqM7VL5DwLVZXUdMOwKADSk=");
  EXPECT_EQ(a.Text, R"({"op": "auth", "AccessKeyId": "vrx-huobi-key","SignatureMethod": "HmacSHA256",)"
                    R"("SignatureVersion": "2","Timestamp": "2023-11-14T22:13:20",)"
                    R"("Signature": "tqjF9CtfoGfhL4sr8kU3kqM7VL5DwLVZXUdMOwKADSk="})");

  // A key with characters JSON and the query give a meaning: percent-encoded where
  // signed, escaped where sent.
  const TvrxHuobiAuthentication odd = vrxHuobiAuthentication(R"(k"ey/1)", "s", "api.huobi.pro", kClockMs);
  // The signed query percent-encodes the quote and the slash of the key, while the sent JSON
  // escapes them instead, as the next two checks show.
  EXPECT_NE(odd.SigningText.find("AccessKeyId=k%22ey%2F1&"), std::string::npos) << odd.SigningText;
  EXPECT_EQ(odd.Signature, "jw7Ulw3fHTZXZsOOXfWbosq8jfATTVzKZYI9xgHlI7c=");
  EXPECT_NE(odd.Text.find(R"("AccessKeyId": "k\"ey\/1",)"), std::string::npos) << odd.Text;
}

TEST(HuobiStreamTexts, GzipFramesAreInflatedWithinTheLimit) {
  const std::string text = R"({"ch":"market.btcusdt.detail","ts":1})";
  const std::string packed = Gzip(text);
  const std::string big = Gzip(std::string(4 * 1024 * 1024, 'x'));  // 4 MiB from a few KiB
  // Dropping the last 6 bytes cuts into the 8-byte gzip trailer that holds the checksum and
  // length, so the member ends early.
  std::string cut = packed.substr(0, packed.size() - 6);
  std::string corrupt = packed;
  // Byte 12 lies past zlib's 10-byte gzip header, so flipping its bits damages the deflate data or
  // its checksum.
  corrupt[12] = char(corrupt[12] ^ 0x55);
  struct Case {
    const char* Name;
    std::string Data;
    int64_t Max;
    TvrxHuobiPayloadStatus Status;
  };
  // A Max of 0 means no limit, and the limit is inclusive: the text is 37 bytes, so 37 passes and
  // 36 is too big.
  const Case cases[] = {
      {"whole", packed, 0, hupsOk},
      {"exactly at the limit", packed, int64_t(text.size()), hupsOk},
      {"one byte past the limit", packed, int64_t(text.size()) - 1, hupsTooBig},
      {"a bomb past the limit", big, 1024 * 1024, hupsTooBig},
      {"cut short", cut, 0, hupsNotGzip},
      {"corrupt", corrupt, 0, hupsNotGzip},
      {"bytes after the member", packed + "x", 0, hupsNotGzip},
      {"not gzip", text, 0, hupsNotGzip},
      {"empty", "", 0, hupsNotGzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The output starts non-empty so a failing case proves the function clears it rather than
    // leaving stale text.
    std::string out = "left over", detail;
    EXPECT_EQ(vrxHuobiInflate(c.Data, c.Max, out, detail), c.Status);
    if (c.Status == hupsOk) {
      EXPECT_EQ(out, text);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_NE(detail, "");
    }
  }
}

TEST(HuobiStreamTexts, MessagesAreClassifiedByTheirMembers) {
  struct Case {
    const char* Text;
    TvrxHuobiMessageKind Kind;
    const char* A;  // pong text; topic; error code
    const char* B;  // error message
    const char* Ts;
  };
  // Ts stays empty where the message has no "ts"; A and B are only compared for the kinds checked
  // in the loop below.
  const Case cases[] = {
      {R"({"ping": 1492420473027})", humPing, R"({"pong": 1492420473027})", "", ""},
      // Only the member is rewritten: a text replace would also change the others.
      {R"({"ping":18212558000,"note":"ping me","ping-count":2})", humPing, R"({"pong": 18212558000})", "", ""},
      {R"({"ping":"a\"ping"})", humPing, R"({"pong": "a\"ping"})", "", ""},
      {R"({"ch":"market.btcusdt.kline.1min","ts":1,"tick":{}})", humUpdate, "", "", ""},
      {R"({"ch":"x","status":"error"})", humUpdate, "", "", ""},
      {R"({"status":"error","err-code":"bad-request","err-msg":"invalid \"topic\"","ts":1494301904959})", humError,
       "bad-request", R"(invalid "topic")", "1494301904959"},
      {R"({"status":"error"})", humError, "", "", ""},
      {R"({"id":"1","status":"ok","subbed":"market.btcusdt.depth.step0","ts":1489474081631})", humSubscribed,
       "market.btcusdt.depth.step0", "", "1489474081631"},
      {R"({"id":"1","status":"ok","unsubbed":"market.tickers","ts":1494326028889})", humUnSubscribed,
       "market.tickers", "", "1494326028889"},
      {R"({"rep":"market.btcusdt.kline.1min","status":"ok","id":"1","data":[]})", humNone, "", "", ""},
      {R"({"op":"auth","ts":1,"err-code":0,"data":{"user-id":1}})", humAuth, "", "", ""},
      // The account stream's heart-beat, answered with its "ts" as it came.
      {R"({"op":"ping","ts":1492420473027})", humPing, R"({"op": "pong", "ts": 1492420473027})", "", ""},
      {R"({"ts":"14\/9","op":"ping"})", humPing, R"({"op": "pong", "ts": "14\/9"})", "", ""},
      {R"({"op":"ping"})", humNone, "", "", ""},
      {R"({"op":"ping","ts":{"a":1}})", humNone, "", "", ""},
      // Its pushes and answers go to OnMessage as they came.
      {R"({"op":"notify","topic":"accounts","data":{}})", humAccount, "", "", ""},
      {R"({"op":"req","topic":"accounts.list","cid":"l1","err-code":0,"data":[]})", humAccount, "", "", ""},
      {R"({"op":"sub","cid":"c1","topic":"accounts","ts":1,"err-code":0})", humAccount, "", "", ""},
      {R"({"op":"unsub","cid":"c1","topic":"accounts","ts":1,"err-code":0})", humAccount, "", "", ""},
      {R"({"op":"pong","ts":1})", humNone, "", "", ""},
      {R"({"pong":1})", humNone, "", "", ""},
      {"not json", humNone, "", "", ""},
      {R"([{"ping":1}])", humNone, "", "", ""},
      {R"({"ping":{"a":1}})", humNone, "", "", ""},
  };
  // Pong, Topic and the error members are only meaningful for their own kinds, so each is compared
  // just for those; Ts is compared for every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TvrxHuobiMessage m = vrxHuobiClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    if (c.Kind == humPing) {
      EXPECT_EQ(m.Pong, c.A);
    }
    if (c.Kind == humSubscribed || c.Kind == humUnSubscribed) {
      EXPECT_EQ(m.Topic, c.A);
    }
    if (c.Kind == humError) {
      EXPECT_EQ(m.Status, "error");
      EXPECT_EQ(m.Code, c.A);
      EXPECT_EQ(m.Msg, c.B);
    }
    EXPECT_EQ(m.Ts, c.Ts);
  }
  // AuthOk needs an "err-code" that is the number 0: a missing member, a null or any other code
  // leaves it false.
  const std::pair<const char*, bool> auths[] = {{R"({"op":"auth","err-code":0})", true},
                                                {R"({"op":"auth","err-code":2002,"err-msg":"x"})", false},
                                                {R"({"op":"auth"})", false},
                                                {R"({"op":"auth","err-code":null})", false}};
  for (const auto& [text, ok] : auths) EXPECT_EQ(vrxHuobiClassify(text).AuthOk, ok) << text;
}

TEST(HuobiStreamTexts, EndpointsAndNoWritesWithoutAClient) {
  // Created without a client, so the calls below have nowhere to write and must neither send nor
  // throw.
  auto api = TComponent::Create<TvrxWSAPI_Huobi>();
  EXPECT_STREQ(api->ClassName(), "TvrxWSAPI_Huobi");
  EXPECT_EQ(api->GetURL(), "wss://api.huobi.pro/ws");
  api->Huobi().Account = true;
  // Account switches the path to /ws/v1, the path the account stream and its signing text use.
  EXPECT_EQ(api->GetURL(), "wss://api.huobi.pro/ws/v1");
  api->SubscribeMarketTickers();
  api->GetAccounts("");  // no client: nothing sent, nothing raised
  EXPECT_FALSE(api->Authenticated());
  // Assign must copy Key, Account and MaxMessageBytes alike, since each was changed from its
  // default before the copy.
  TvrxWSHuobi_Options copy;
  api->Huobi().Key = "k";
  api->Huobi().MaxMessageBytes = 5;
  copy.Assign(api->Huobi());
  EXPECT_EQ(copy.Key, "k");
  EXPECT_TRUE(copy.Account);
  EXPECT_EQ(copy.MaxMessageBytes, 5);
}

// Turns every event of the API into a prefixed line that WaitLine and Count can match, so tests
// read the API's behaviour as text.
struct THuobiProbe : TStreamLinesProbe<TvrxWSAPI_Huobi> {
  THuobiProbe(TWSFixture& aFixture, bool aAccount, const std::string& aSecret = kSecret)
      : TStreamLinesProbe(aFixture) {
    API->Huobi().Key = kKey;
    API->Huobi().Secret = aSecret;
    // Host names the fixture's port only; the path comes from Account, as the parameter checks in
    // the tests show.
    API->Huobi().Host = "localhost:" + std::to_string(aFixture.Port());
    API->Huobi().Account = aAccount;
    // A fixed clock makes every request id, ping value and signature timestamp predictable, which
    // the expected texts in the tests depend on.
    API->Clock = [] { return kClockMs; };
    auto add = [this](const std::string& aLine) { Add(aLine); };
    API->OnHuobiSubscribed = [add](TComponent*, const std::string& aTopic, const std::string& aTs) {
      add("subscribed|" + aTopic + "|" + aTs);
    };
    API->OnHuobiUnSubscribed = [add](TComponent*, const std::string& aTopic, const std::string& aTs) {
      add("unsubscribed|" + aTopic + "|" + aTs);
    };
    API->OnHuobiUpdate = [add](TComponent*, const std::string& aData) { add("update|" + aData); };
    API->OnHuobiError = [add](TComponent*, const std::string& aId, const std::string& aCode, const std::string& aMsg,
                              const std::string& aTs) { add("error|" + aId + "|" + aCode + "|" + aMsg + "|" + aTs); };
    API->OnMessage = [add](const TvrxWSConnectionPtr&, const std::string& aText) { add("raw|" + aText); };
    API->OnException = [add](const TvrxWSConnectionPtr&, const Exception& E) { add("exception|" + E.Message()); };
    API->OnDisconnect = [add](const TvrxWSConnectionPtr&, int32_t aCode) {
      add("disconnect|" + std::to_string(aCode));
    };
    Attach();
  }
};

// One fixture process serves the whole suite and is started with the same key and secret the probe
// uses, so the fixture's signature check can succeed.
class HuobiStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Fixture = new TWSFixture(true, "interop/services/huobi_stream_fixture.py",
                             std::string("--access-key ") + kKey + " --secret " + kSecret);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // Reset before each test so Received and Connections start from this test's first message and
  // first connection.
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* HuobiStream::Fixture = nullptr;

TEST_F(HuobiStream, MarketSubscriptionsUpdatesAndErrors) {
  THuobiProbe p(*Fixture, false);
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws");
  ASSERT_TRUE(p.Probe.Client->Connect(10000));

  p.API->SubscribeKLine("btcusdt", hup60Min);
  // The subscribe answer and the update carry the fixture's own timestamp, not the client's clock.
  EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|market.btcusdt.kline.60min|1700000000000");
  EXPECT_EQ(p.WaitLine("update|"),
            R"(update|{"ch": "market.btcusdt.kline.60min", "ts": 1700000000000, )"
            R"("tick": {"id": 1, "close": 7962.62, "vol": 1.5}})");
  p.API->SubscribeMarketDepth("bad sym", hudStep2);
  EXPECT_EQ(p.WaitLine("error|"),
            "error|error|bad-request|invalid topic market.bad sym.depth.step2|1700000000000");
  p.API->UnSubscribeMarketTickers();
  EXPECT_EQ(p.WaitLine("unsubscribed|"), "unsubscribed|market.tickers|1700000000000");

  // Received(3) waits for the three requests; both ids are equal because the clock is fixed.
  const auto sent = Fixture->Received(3);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].Data, R"({"sub": "market.btcusdt.kline.60min", "id": "20231114221320123"})");
  EXPECT_EQ(sent[2].Data, R"({"unsub": "market.tickers", "id": "20231114221320123"})");

  // The account operations refuse the market connection: no key or signature leaves.
  EXPECT_THROW(p.API->GetAccounts("c1"), EvrxHuobiEndpoint);
  EXPECT_THROW(p.API->GetOrdersList(""), EvrxHuobiEndpoint);
  p.API->SubscribeTradeDetail("ethusdt");
  EXPECT_NE(p.WaitLine("subscribed|market.ethusdt.trade.detail|"), "");
  const auto all = Fixture->Received(4);
  ASSERT_EQ(all.size(), 4u);
  for (const auto& m : all) EXPECT_EQ(m.Data.find("auth"), std::string::npos) << m.Data;
}

TEST_F(HuobiStream, PingsAreAnsweredWithTheirOwnValueAndTextFramesAreNotTheService) {
  THuobiProbe p(*Fixture, false);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  ASSERT_EQ(Fixture->Connections(1).size(), 1u);
  // The fixture's ping is gzip-packed like every service message; the answer must copy its value
  // and go out as a text frame.
  Fixture->Command(R"({"cmd": "ping", "value": 1492420473027})");
  auto sent = Fixture->Received(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data, R"({"pong": 1492420473027})");
  EXPECT_FALSE(sent[0].Binary);

  // The heart-beat's own ping; the service's pong raises nothing.
  EXPECT_TRUE(p.API->DoKeepAlive());
  sent = Fixture->Received(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Data, R"({"ping": 20231114221320})");

  // Plain text frames are not gzip, so they reach OnMessage as they came, and a ping inside one is
  // left unanswered.
  Fixture->Send({"a text frame", R"({"ping": 5})"});
  EXPECT_EQ(p.WaitLine("raw|a"), "raw|a text frame");
  EXPECT_EQ(p.WaitLine("raw|{"), R"(raw|{"ping": 5})");
  // The "rep" answer classifies as nothing and raises no event; waiting for the update that
  // follows it proves it was handled first.
  Fixture->Command(R"({"cmd": "push", "messages": ["{\"rep\":\"x\",\"status\":\"ok\"}", "{\"ch\":\"end\"}"]})");
  EXPECT_EQ(p.WaitLine("update|"), R"(update|{"ch":"end"})");
  EXPECT_EQ(Fixture->Received().size(), 2u) << "a text frame's ping is no ping of the service";
  EXPECT_EQ(p.Count("raw|"), 2u);
  EXPECT_EQ(p.Count("exception|"), 0u);
}

TEST_F(HuobiStream, TheAccountConnectionAuthenticates) {
  {
    THuobiProbe p(*Fixture, true);
    EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws/v1");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_FALSE(p.API->Authenticated());
    // The first request makes the client authenticate first, so the auth message precedes the
    // account subscription on the wire.
    p.API->GetAccounts("c1");
    p.API->GetOrders("btcusdt", "");
    const auto sent = Fixture->Received(4);
    ASSERT_EQ(sent.size(), 4u);
    // The answers raise no event of their own; an update pushed after them comes
    // after them.
    Fixture->Command(R"({"cmd": "push", "messages": ["{\"ch\":\"after\"}"]})");
    // Authenticated turns true only when the auth answer is handled; the pushed update coming
    // after the answers shows that has happened.
    EXPECT_NE(p.WaitLine("update|"), "");
    EXPECT_TRUE(p.API->Authenticated());
    EXPECT_EQ(sent[0].Data.rfind(R"({"op": "auth", "AccessKeyId": "vrx-huobi-key",)", 0), 0u) << sent[0].Data;
    EXPECT_EQ(sent[1].Data, R"({"op": "sub", "cid": "c1", "topic": "accounts"})");
    // An empty cid is replaced by the clock's request id.
    EXPECT_EQ(sent[3].Data, R"({"op": "sub", "cid": "20231114221320123", "topic": "orders.btcusdt"})");
    const std::string auths = Fixture->Command(R"({"cmd": "auths"})");
    EXPECT_NE(auths.find(R"("ok": true)"), std::string::npos) << auths;
    EXPECT_EQ(auths.find(R"("ok": false)"), std::string::npos) << auths;
    // The fixture saw the host as "localhost" though Host carries a port, so the signed host
    // leaves the port out.
    EXPECT_NE(auths.find(R"("host": "localhost")"), std::string::npos) << auths;
    p.API->GetOrdersDetail("d1");
    EXPECT_EQ(Fixture->Received(6).back().Data, R"({"op": "req", "cid": "d1", "topic": "orders.detail"})");
  }
  Fixture->Reset();
  {
    // A wrong secret still sends the request after the auth, but the service rejects the signature
    // and Authenticated stays false.
    THuobiProbe p(*Fixture, true, "wrong secret");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    p.API->GetAccountsList("l1");
    ASSERT_EQ(Fixture->Received(2).size(), 2u);
    Fixture->Command(R"({"cmd": "push", "messages": ["{\"ch\":\"after\"}"]})");
    EXPECT_NE(p.WaitLine("update|"), "");
    EXPECT_FALSE(p.API->Authenticated());
    EXPECT_NE(Fixture->Command(R"({"cmd": "auths"})").find(R"("ok": false)"), std::string::npos);
  }
}

TEST_F(HuobiStream, TheAccountStreamKeepsItsHeartBeatAndDeliversAnswersAndPushes) {
  THuobiProbe p(*Fixture, true);
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  ASSERT_EQ(Fixture->Connections(1).size(), 1u);

  // The service closes a connection that leaves its ping unanswered.
  const std::string heartBeat = Fixture->Command(R"({"cmd": "op_ping", "ts": 1492420473027, "wait": 5})");
  EXPECT_NE(heartBeat.find(R"("answered": true)"), std::string::npos) << heartBeat;
  EXPECT_EQ(Fixture->Received(1).at(0).Data, R"({"op": "pong", "ts": 1492420473027})");

  p.API->GetAccounts("c1");
  // Account answers and pushes are not turned into events; they come through OnMessage unchanged,
  // with the fixture's timestamp.
  EXPECT_EQ(p.WaitLine("raw|{\"op\": \"sub\""),
            R"(raw|{"op": "sub", "cid": "c1", "topic": "accounts", "ts": 1700000000000, "err-code": 0})");
  EXPECT_EQ(p.WaitLine("raw|{\"op\": \"notify\""),
            R"(raw|{"op": "notify", "topic": "accounts", "ts": 1700000000000, "data": {"event": "order.match", )"
            R"("list": [{"currency": "usdt", "balance": "1.5"}]}})");
  p.API->GetAccountsList("l1");
  EXPECT_EQ(p.WaitLine("raw|{\"op\": \"req\""),
            R"(raw|{"op": "req", "cid": "l1", "topic": "accounts.list", "ts": 1700000000000, "err-code": 0, )"
            R"("data": [{"id": 100009, "type": "spot", "state": "working", "list": []}]})");
  // The auth answer is consumed by the API and never forwarded as a raw message.
  EXPECT_EQ(p.Count("raw|{\"op\": \"auth\""), 0u);
  EXPECT_TRUE(p.API->Authenticated());

  // Still the same connection: every heart-beat was answered.
  const auto connections = Fixture->Connections(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].Open);
  EXPECT_EQ(p.Count("disconnect|"), 0u);
}

TEST_F(HuobiStream, AFrameThatIsNoGzipOrInflatesPastTheLimitIsRefused) {
  struct Case {
    const char* Name;
    std::string Command;
    const char* Line;  // the line raised
    int CloseCode;     // 0: the connection stays
  };
  // The limit is 256 KiB; "at the limit" inflates to exactly that many bytes and must still be
  // delivered.
  const int64_t limit = 256 * 1024;
  const Case cases[] = {
      {"at the limit", R"({"cmd": "push_bomb", "bytes": )" + std::to_string(limit) + "}",
       "update|{\"ch\":\"market.btcusdt.detail\"", 0},
      {"past the limit", R"({"cmd": "push_bomb", "bytes": )" + std::to_string(limit + 1) + "}",
       "exception|Huobi message inflates past MaxMessageBytes", 1009},
      {"a bomb", R"({"cmd": "push_bomb", "bytes": 33554432})", "exception|Huobi message inflates past", 1009},
      {"not gzip", R"({"cmd": "push_raw", "data_b64": ")" + vrxEncodeBase64(std::string(R"({"ch":"x"})")) + "\"}",
       "exception|Huobi message is not gzip data: ", 1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh fixture state and probe, because the refused cases close the
    // connection.
    Fixture->Reset();
    THuobiProbe p(*Fixture, false);
    // Set before Connect so the limit is in force from the first frame received.
    p.API->Huobi().MaxMessageBytes = limit;
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    ASSERT_EQ(Fixture->Connections(1).size(), 1u);
    Fixture->Command(c.Command);
    EXPECT_NE(p.WaitLine(c.Line), "");
    if (c.CloseCode == 0) {
      EXPECT_EQ(p.Count("exception|"), 0u);
      continue;
    }
    const auto connections = Fixture->Connections(1, 1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].CloseCode, c.CloseCode);
    // A refused frame raises no update, only the exception and the close.
    EXPECT_EQ(p.Count("update|"), 0u);
    // The client has seen its link go before the probe winds it down.
    EXPECT_NE(p.WaitLine("disconnect|"), "");
  }
}

}  // namespace
}  // namespace huobi_stream_test
}  // namespace vrx::test
