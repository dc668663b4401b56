// The OKX streaming API: its request texts (the login checked against npm ccxt's OKX
// streaming client), the classification of what the service sends, and the API
// against the OKX stream fixture (tests/interop/services/okx_stream_fixture.py),
// which checks the login's signature, orders and private channels as the service did.
#include "apis/streams/okx/vrxWebSocket_API_OKX.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include "core/base/vrxJSON.h"

#include "../../../common/ServiceFixtures.h"
#include "../../../common/SigningOracle.h"
#include "../../../connections/client/WSClientTestSupport.h"
#include "../common/StreamLinesProbe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace vrx::test {
namespace okx_stream_test {
namespace {

constexpr const char* kKey = "vrx-okx-key";
constexpr const char* kSecret = "vrx-okx-secret";
constexpr const char* kPassphrase = "vrx-okx-pass";

// A node script signs a login for the same credentials and a fixed millisecond clock. Its op and
// its first argument's four fields must equal ours after JSON unescaping. The test is skipped when
// the signing library is absent.
TEST(OKXStreamTexts, TheLoginIsCcxtsForTheSameClock) {
  if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::string command = "/usr/bin/node " + std::string(VRX_TEST_DATA) +
                              "/interop/services/okx_login_oracle.cjs " + kKey + " " + kSecret + " " + kPassphrase +
                              " 1700000000999";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    for (int c; (c = fgetc(p)) != EOF;) out += char(c);
    pclose(p);
  }
  TvrxJSON oracle;
  oracle.Read(out);
  const TvrxJSON* request = oracle.FindChild("request");
  ASSERT_NE(request, nullptr) << out;
  TvrxJSON ours;
  ours.Read(vrxOKXLoginText(kKey, kPassphrase, kSecret, 1700000000999));
  const TvrxJSON* args = request->FindChild("args");
  const TvrxJSON* ourArgs = ours.FindChild("args");
  ASSERT_TRUE(args && ourArgs);
  std::string_view op, ourOp;
  ASSERT_TRUE(request->FindText("op", op) && ours.FindText("op", ourOp));
  EXPECT_EQ(ourOp, op);
  for (const char* name : {"apiKey", "passphrase", "timestamp", "sign"}) {
    std::string_view theirs, mine;
    // ItemChild(0) is the first object of the "args" array. A missing item or field on either side
    // fails, naming the field.
    ASSERT_TRUE(args->ItemChild(0) && args->ItemChild(0)->FindText(name, theirs)) << name;
    ASSERT_TRUE(ourArgs->ItemChild(0) && ourArgs->ItemChild(0)->FindText(name, mine)) << name;
    // Unescaping first lets a value that the two sides write with different JSON escapes still
    // compare equal.
    EXPECT_EQ(vrxJSONUnescape(mine), vrxJSONUnescape(theirs)) << name;
  }
}

TEST(OKXStreamTexts, OrdersAndSubscriptions) {
  // The expected text signs the whole-second timestamp, "GET", "/users/self/verify" and an empty
  // body. The 1700000000000 ms argument becomes "1700000000".
  EXPECT_EQ(vrxOKXLoginText("k", "p", "s", 1700000000000),
            R"({"op": "login", "args": [{"apiKey": "k", "passphrase": "p", "timestamp": "1700000000", "sign": ")" +
                vrxOKXSignature("1700000000", "GET", "/users/self/verify", "", "s") + R"("}]})");

  TvrxWSOKX_Order order;
  order.InstId = "BTC-USDT-SWAP";
  order.InstType = okxitSwap;  // default trade mode: isolated
  order.Side = okxosSell;
  order.OrdType = okxotLimit;
  order.Sz = 0.1;
  order.Px = 25000.5;
  order.ClOrdId = "c1";
  order.PosSide = okxpsShort;
  order.ReduceOnly = true;
  order.TgtCcy = okxqtQuoteCcy;
  order.BanAmend = true;
  // Write assigns a 32-character id because Id was empty. Its field order is its own, not the
  // order of assignment: px follows posSide, and tgtCcy and banAmend come last.
  const std::string text = order.Write();
  EXPECT_EQ(order.Id.size(), 32u);
  EXPECT_EQ(text, R"({"id": ")" + order.Id +
                      R"(", "op": "order", "args": [{"instId": "BTC-USDT-SWAP", "tdMode": "isolated", "side": "sell", )"
                      R"("ordType": "limit", "sz": "0.1", "clOrdId": "c1", "posSide": "short", "px": "25000.5", )"
                      R"("reduceOnly": true, "tgtCcy": "quote_ccy", "banAmend": true}]})");
  // An id set stays; market and optimal-limit orders carry no price; the trade mode
  // follows the instrument type.
  TvrxWSOKX_Order market;
  // A preset id is written as given.
  market.Id = "mine";
  market.InstId = "BTC-USDT";
  // Px 3 is set but left out of the text for this order type. Side and InstType keep their
  // defaults, which give "buy" and "cash".
  market.OrdType = okxotOptimalLimitIoc;
  market.Sz = 2;
  market.Px = 3;
  EXPECT_EQ(market.Write(), R"({"id": "mine", "op": "order", "args": [{"instId": "BTC-USDT", "tdMode": "cash", )"
                            R"("side": "buy", "ordType": "optimal_limit_ioc", "sz": "2"}]})");
  // With no explicit TdMode, a margin instrument writes "cross". An explicit TdMode then overrides
  // the derived mode.
  market.InstType = okxitMargin;
  EXPECT_NE(market.Write().find(R"("tdMode": "cross")"), std::string::npos);
  market.TdMode = okxtmIsolated;
  EXPECT_NE(market.Write().find(R"("tdMode": "isolated")"), std::string::npos);
  // A size the service would not receive as given is refused.
  market.Sz = 1e-12;
  // This is the order that wrote successfully above; only the size changed, so the size alone
  // causes the throw.
  EXPECT_THROW(market.Write(), EvrxRESTValue);
  // A refused order was never sent: it gets no id that an answer could be waited for by.
  for (const auto& [sz, px] : {std::pair{1e-12, 3.0}, std::pair{2.0, 1e-12}}) {
    TvrxWSOKX_Order refused;
    refused.InstId = "BTC-USDT";
    refused.OrdType = okxotLimit;
    refused.Sz = sz;
    refused.Px = px;
    EXPECT_THROW(refused.Write(), EvrxRESTValue);
    // The id is still empty after the throw, so it is assigned only once both numbers pass.
    EXPECT_EQ(refused.Id, "");
  }
  // In doubles 0.1 + 0.2 is 0.30000000000000004, yet the text is "0.3", while 0.123456789 keeps
  // all nine decimals.
  EXPECT_EQ(vrxOKXNumberText(0.1 + 0.2), "0.3");
  EXPECT_EQ(vrxOKXNumberText(0.123456789), "0.123456789");

  struct Case {
    std::string Text;
    const char* Expected;
  };
  // A lone pair with an empty value is left out, as in the first case, but with two pairs the
  // empty instId is written. In the last case the quotes in the value are escaped, so the text
  // stays one string and adds no second channel object.
  const Case cases[] = {
      {vrxOKXSubscriptionText(okxrSubscribe, "tickers", "instId", ""), R"({"op": "subscribe", "args": [{"channel": "tickers"}]})"},
      {vrxOKXSubscriptionText(okxrUnsubscribe, vrxOKXOrderBookToString(okxobBooks50_l2_tbt), "instId", "BTC-USDT"),
       R"({"op": "unsubscribe", "args": [{"channel": "books50-l2-tbt", "instId": "BTC-USDT"}]})"},
      {vrxOKXSubscriptionText(okxrSubscribe, "estimated-prices", "instType", "FUTURES", "instId", ""),
       R"({"op": "subscribe", "args": [{"channel": "estimated-prices", "instType": "FUTURES", "instId": ""}]})"},
      {vrxOKXSubscriptionText(okxrSubscribe, "x", "a", "1", "b", "2", "c", "3"),
       R"({"op": "subscribe", "args": [{"channel": "x", "a": "1", "b": "2", "c": "3"}]})"},
      {vrxOKXSubscriptionText(okxrSubscribe, "tickers", "instId", R"(X"}, {"channel": "orders)"),
       R"({"op": "subscribe", "args": [{"channel": "tickers", "instId": "X\"}, {\"channel\": \"orders"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Text, c.Expected);
  EXPECT_EQ(vrxOKXCandleToString(okxCandle1H), "candle1H");
  EXPECT_EQ(vrxOKXMarkPriceCandleToString(okxMarkPriceCandle3Months), "mark-price-candle3M");
  EXPECT_EQ(vrxOKXIndexCandleToString(okxIndexCandle1Yutc), "index-candle1Yutc");
  // Month-long candles use "M" in the channel name, as the 3-month mark-price candle does above.
  EXPECT_EQ(vrxOKXCandleToString(okxCandle1Month), "candle1M");
  EXPECT_EQ(vrxOKXChannelToString(okxcGridSubOrders), "grid-sub-orders");
  // A value outside the enumeration maps to an empty name.
  EXPECT_EQ(vrxOKXChannelToString(TvrxWSOKXChannels(99)), "");
}

TEST(OKXStreamTexts, MessagesAreClassifiedByEventThenData) {
  struct Case {
    const char* Text;
    TvrxOKXMessageKind Kind;
    const char* Type;
    const char* A;  // channel or code
    const char* B;  // instId or message
  };
  // The event field decides first: "subscribe" and "subscribed" both give okmSubscribed, with Type
  // kept as sent. Any unknown event is okmEvent, and the error's msg is unescaped. Without an
  // event, a message needs an arg with data, or an op, to count as data. Plain "pong" is okmPong;
  // a non-JSON text or a top-level array is okmNone.
  const Case cases[] = {
      {R"({"event":"subscribe","arg":{"channel":"tickers","instId":"BTC-USDT"},"connId":"a"})", okmSubscribed,
       "subscribe", "tickers", "BTC-USDT"},
      {R"({"event":"subscribed","args":[{"channel":"orders","instId":"X"}]})", okmSubscribed, "subscribed", "orders",
       "X"},
      {R"({"event":"unsubscribed","args":{"channel":"trades","instId":"Y"}})", okmUnsubscribed, "unsubscribed",
       "trades", "Y"},
      {R"({"event":"unsubscribe","arg":{"channel":"status"}})", okmUnsubscribed, "unsubscribe", "status", ""},
      {R"({"event":"error","code":"60012","msg":"Invalid \"request\""})", okmError, "error", "60012",
       R"(Invalid "request")"},
      {R"({"event":"login","code":"0","msg":""})", okmLogin, "login", "0", ""},
      {R"({"event":"channel-conn-count","channel":"orders","connCount":"2"})", okmEvent, "channel-conn-count", "", ""},
      {R"({"event":"error","code":"1","data":[]})", okmError, "error", "1", ""},
      {R"({"arg":{"channel":"tickers","instId":"X"},"data":[{}]})", okmData, "tickers", "", ""},
      {R"({"id":"1","op":"order","code":"0","msg":"","data":[{"sCode":"0"}]})", okmData, "order", "0", ""},
      {"pong", okmPong, "", "", ""},
      {R"({"arg":{"channel":"tickers"}})", okmNone, "", "", ""},
      {"not json", okmNone, "", "", ""},
      {R"([{"event":"login"}])", okmNone, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // vrxOKXClassify works on the text alone, so no API or connection is needed.
    const TvrxOKXMessage m = vrxOKXClassify(c.Text);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(m.Type, c.Type);
    if (c.Kind == okmSubscribed || c.Kind == okmUnsubscribed) {
      EXPECT_EQ(m.Channel, c.A);
      EXPECT_EQ(m.InstId, c.B);
    } else {
      EXPECT_EQ(m.Code, c.A);
      EXPECT_EQ(m.Msg, c.B);
    }
  }
}

TEST(OKXStreamTexts, EndpointsAndNoWritesWithoutAClient) {
  // GetURL reads the options at each call. Demo switches the host and adds the brokerId query, and
  // business replaces the private path whether or not IsPrivate is set.
  auto api = TComponent::Create<TvrxWSAPI_OKX>();
  EXPECT_EQ(api->GetURL(), "wss://ws.okx.com:8443/ws/v5/public");
  api->OKX().IsPrivate = true;
  EXPECT_EQ(api->GetURL(), "wss://ws.okx.com:8443/ws/v5/private");
  api->OKX().IsDemo = true;
  EXPECT_EQ(api->GetURL(), "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999");
  api->OKX().IsBusiness = true;
  EXPECT_EQ(api->GetURL(), "wss://wspap.okx.com:8443/ws/v5/business?brokerId=9999");
  api->OKX().IsDemo = false;
  EXPECT_EQ(api->GetURL(), "wss://ws.okx.com:8443/ws/v5/business");
  // With no client, CancelOrder still builds and returns its 32-character request id.
  EXPECT_EQ(api->CancelOrder("X", "1", "").size(), 32u);
  // Subscribing without a client must simply return.
  api->SubscribeStatus();
  TvrxWSOKX_Options copy;
  api->OKX().Passphrase = "p";
  // Assign copies every option shown, the passphrase included.
  copy.Assign(api->OKX());
  EXPECT_TRUE(copy.IsPrivate && copy.IsBusiness);
  EXPECT_EQ(copy.Passphrase, "p");
}

// Records what the API writes instead of sending it.
class TOKXRecorder : public TvrxWSAPI_OKX {
public:
  using TvrxWSAPI_OKX::TvrxWSAPI_OKX;
  // Holds the texts in the order they were written.
  std::vector<std::string> Written;

protected:
  // Capturing here shows exactly what would reach the socket, with no connection.
  void DoWriteData(const std::string& aText) override { Written.push_back(aText); }
};

TEST(OKXStreamTexts, EveryChannelWritesItsArguments) {
  auto api = TComponent::Create<TOKXRecorder>();
  struct Case {
    std::function<void()> Call;
    const char* Args;       // what follows "args": [{"channel":
    bool Business = false;  // served only on the business endpoint
  };
  TOKXRecorder& a = *api;
  std::vector<std::string> errors;
  a.OnOKXError = [&](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string&) {
    errors.push_back(aCode + "|" + aMsg);
  };
  // Where both uly and instId are given, only uly is written. Empty arguments are dropped, except
  // that estimated-prices with neither writes an empty instId.
  const Case cases[] = {
      {[&] { a.SubscribeInstruments(okxitOption); }, R"("instruments", "instType": "OPTION")"},
      {[&] { a.SubscribeTicker("X"); }, R"("tickers", "instId": "X")"},
      {[&] { a.SubscribeOpenInterest("X"); }, R"("open-interest", "instId": "X")"},
      {[&] { a.SubscribeCandlestick("X", okxCandle6Hutc); }, R"("candle6Hutc", "instId": "X")", true},
      {[&] { a.SubscribeTrades("X"); }, R"("trades", "instId": "X")"},
      {[&] { a.SubscribeEstimatedPrices(okxitFutures, "BTC-USD", "X"); },
       R"("estimated-prices", "instType": "FUTURES", "uly": "BTC-USD")"},
      {[&] { a.SubscribeEstimatedPrices(okxitFutures, "", ""); },
       R"("estimated-prices", "instType": "FUTURES", "instId": "")"},
      {[&] { a.SubscribeMarkPrice("X"); }, R"("mark-price", "instId": "X")"},
      {[&] { a.SubscribeMarkPriceCandlestick("X", okxMarkPriceCandle1W); }, R"("mark-price-candle1W", "instId": "X")", true},
      {[&] { a.SubscribePriceLimit("X"); }, R"("price-limit", "instId": "X")"},
      {[&] { a.SubscribeOrderBook("X", okxobBooks5); }, R"("books5", "instId": "X")"},
      {[&] { a.SubscribeOptionSummary("BTC-USD"); }, R"("opt-summary", "uly": "BTC-USD")"},
      {[&] { a.SubscribeFundingRate("X"); }, R"("funding-rate", "instId": "X")"},
      {[&] { a.SubscribeIndexCandlestick("X", okxIndexCandle30m); }, R"("index-candle30m", "instId": "X")", true},
      {[&] { a.SubscribeIndexTicker("X"); }, R"("index-tickers", "instId": "X")"},
      {[&] { a.SubscribeStatus(); }, R"("status")"},
      {[&] { a.SubscribePublicStructureBlockTrades(); }, R"("public-struc-block-trades")"},
      {[&] { a.SubscribeBlockTickers("X"); }, R"("block-tickers", "instId": "X")"},
      {[&] { a.SubscribeAccount("BTC"); }, R"("account", "ccy": "BTC")"},
      {[&] { a.SubscribeAccount(""); }, R"("account")"},
      {[&] { a.SubscribePositions(okxitSwap, "", ""); }, R"("positions", "instType": "SWAP")"},
      {[&] { a.SubscribePositions(okxitSwap, "", "X"); }, R"("positions", "instType": "SWAP", "instId": "X")"},
      {[&] { a.SubscribeBalanceAndPosition(); }, R"("balance_and_position")"},
      {[&] { a.SubscribeOrders(okxitAny, "U", "X"); }, R"("orders", "instType": "ANY", "uly": "U")"},
      {[&] { a.SubscribeOrdersAlgo(okxitAny, "", ""); }, R"("orders-algo", "instType": "ANY")", true},
      {[&] { a.SubscribeAdvanceAlgo(okxitSpot, "", "X"); }, R"("algo-advance", "instType": "SPOT", "instId": "X")"},
      {[&] { a.SubscribePositionRisk(okxitMargin, "", ""); }, R"("liquidation-warning", "instType": "MARGIN")"},
      {[&] { a.SubscribeAccountGreeks("BTC"); }, R"("account-greeks", "ccy": "BTC")"},
      {[&] { a.SubscribeRfqs(); }, R"("rfqs")"},
      {[&] { a.SubscribeQuotes(); }, R"("quotes")"},
      {[&] { a.SubscribePrivateStructureBlockTrades(); }, R"("struc-block-trades")"},
      {[&] { a.SubscribeSpotGridAlgoOrders(okxitSpot, "X", "7"); },
       R"("grid-orders-spot", "instType": "SPOT", "algoId": "7")"},
      {[&] { a.SubscribeContactGridAlgoOrders(okxitSwap, "X", ""); },
       R"("grid-orders-contract", "instType": "SWAP", "instId": "X")"},
      {[&] { a.SubscribeGridPositions("7"); }, R"("grid-positions", "algoId": "7")"},
      {[&] { a.SubscribeGridSubOrders("7"); }, R"("grid-sub-orders", "algoId": "7")"},
  };
  for (const Case& c : cases) {
    for (bool business : {false, true}) {
      SCOPED_TRACE(std::string(c.Args) + (business ? " (business endpoint)" : ""));
      // The endpoint option changes between calls with no reconnect, so the refusal follows the
      // current option.
      a.OKX().IsBusiness = business;
      a.Written.clear();
      errors.clear();
      c.Call();
      if (c.Business && !business) {
        // The public and private endpoints do not serve it: refused before sending.
        EXPECT_TRUE(a.Written.empty());
        const std::string args = c.Args;
        // The channel name is cut from Args between its first two quotes. For "candle6Hutc", the
        // next quote after index 0 is at 12, so substr(1, 11) gives candle6Hutc.
        EXPECT_EQ(errors, std::vector<std::string>{std::string("|") + S_OKX_BUSINESS_CHANNEL +
                                                   args.substr(1, args.find('"', 1) - 1)});
        continue;
      }
      EXPECT_TRUE(errors.empty());
      ASSERT_EQ(a.Written.size(), 1u);
      // Only the prefix and the closing "}]}" surround Args, so every space and key order must
      // match.
      EXPECT_EQ(a.Written[0], std::string(R"({"op": "subscribe", "args": [{"channel": )") + c.Args + "}]}");
    }
  }
  // Each unsubscribe writes the same request with its op.
  a.OKX().IsBusiness = true;
  a.Written.clear();
  a.UnSubscribeInstruments(okxitSpot);
  a.UnSubscribeCandlestick("X", okxCandle1m);
  a.UnSubscribeEstimatedPrices(okxitSwap, "", "X");
  a.UnSubscribePositions(okxitSwap, "", "");
  a.UnSubscribeSpotGridAlgoOrders(okxitSpot, "", "");
  a.UnSubscribeGridSubOrders("7");
  a.UnSubscribeStatus();
  ASSERT_EQ(a.Written.size(), 7u);
  EXPECT_EQ(a.Written[1], R"({"op": "unsubscribe", "args": [{"channel": "candle1m", "instId": "X"}]})");
  // Empty instId and algoId are left out of the unsubscribe, as they are of the subscribe.
  EXPECT_EQ(a.Written[4], R"({"op": "unsubscribe", "args": [{"channel": "grid-orders-spot", "instType": "SPOT"}]})");
  for (const std::string& w : a.Written) EXPECT_EQ(w.rfind(R"({"op": "unsubscribe")", 0), 0u) << w;

  // Cancel and amend: the order id wins over the client's; numbers only when above 0.
  a.Written.clear();
  // Both ids are given, but only ordId is written.
  const std::string cancel = a.CancelOrder("X", "1", "c");
  // The zero number is left out and 2.5 becomes newPx. cxlOnFail is written before clOrdId.
  const std::string amend = a.AmendOrder("X", "", "c", true, 0, 2.5);
  // Each request gets its own id, so answers can be matched to it.
  EXPECT_NE(cancel, amend);
  EXPECT_EQ(a.Written[0], R"({"id": ")" + cancel + R"(", "op": "cancel-order", "args": [{"instId": "X", "ordId": "1"}]})");
  EXPECT_EQ(a.Written[1], R"({"id": ")" + amend +
                              R"(", "op": "amend-order", "args": [{"instId": "X", "cxlOnFail": true, "clOrdId": "c", )"
                              R"("newPx": "2.5"}]})");
  // The tiny number is refused before anything is written.
  EXPECT_THROW(a.AmendOrder("X", "1", "", false, 1e-12, 0), EvrxRESTValue);
  EXPECT_EQ(a.Written.size(), 2u) << "a refused amendment writes nothing";
}

struct TOKXProbe : TStreamLinesProbe<TvrxWSAPI_OKX> {
  TOKXProbe(TWSFixture& aFixture, bool aPrivate, const std::string& aSecret, bool aBusiness = false)
      : TStreamLinesProbe(aFixture) {
    API->OKX().ApiKey = aSecret.empty() ? "" : kKey;
    API->OKX().ApiSecret = aSecret;
    API->OKX().Passphrase = kPassphrase;
    API->OKX().IsPrivate = aPrivate;
    API->OKX().IsBusiness = aBusiness;
    API->OKX().Endpoints.Production = aFixture.URL("");
    auto add = [this](const std::string& aLine) { Add(aLine); };
    // The handler receives the message before the code but writes the code first, so a successful
    // login reads "login|0|".
    API->OnOKXConnect = [add](TComponent*, const std::string& aMsg, const std::string& aCode, const std::string&) {
      add("login|" + aCode + "|" + aMsg);
    };
    API->OnOKXSubscribed = [add](TComponent*, const std::string& aChannel, const std::string& aInstId,
                                 const std::string&) { add("subscribed|" + aChannel + "|" + aInstId); };
    API->OnOKXUnsubscribed = [add](TComponent*, const std::string& aChannel, const std::string& aInstId,
                                   const std::string&) { add("unsubscribed|" + aChannel + "|" + aInstId); };
    API->OnOKXMessage = [add](TComponent*, const std::string& aType, const std::string& aRaw) {
      add("message|" + aType + "|" + aRaw);
    };
    API->OnOKXError = [add](TComponent*, const std::string& aCode, const std::string& aMsg, const std::string&) {
      add("error|" + aCode + "|" + aMsg);
    };
    API->OnMessage = [add](const TvrxWSConnectionPtr&, const std::string& aText) { add("raw|" + aText); };
    // Attached only after every handler is set, so no event from the connection is missed.
    Attach();
  }
  bool Has(const std::string& aPrefix) { return Count(aPrefix) > 0; }
};

class OKXStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // One fixture process serves the whole suite, started with the same credentials the probes
    // sign with.
    Fixture = new TWSFixture(true, "interop/services/okx_stream_fixture.py",
                             std::string("--api-key ") + kKey + " --api-secret " + kSecret + " --passphrase " +
                                 kPassphrase);
  }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // The reset keeps received texts and connections from an earlier test out of this one's counts.
  void SetUp() override { Fixture->Reset(); }
  static TWSFixture* Fixture;
};
TWSFixture* OKXStream::Fixture = nullptr;

TEST_F(OKXStream, PublicChannelsTheTextKeepAliveAndWhatTheAPIDoesNotRead) {
  TOKXProbe p(*Fixture, false, "");
  EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws/v5/public");
  ASSERT_TRUE(p.Probe.Client->Connect(10000));
  // Once connected, the client's heart-beat is on with a 15-second interval.
  EXPECT_TRUE(p.Probe.Client->HeartBeat().Enabled);
  EXPECT_EQ(p.Probe.Client->HeartBeat().Interval, 15);

  p.API->SubscribeTicker("BTC-USDT");
  EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|tickers|BTC-USDT");
  // A data message's type is its channel, followed by the raw text, which begins with its arg.
  EXPECT_NE(p.WaitLine("message|tickers|{\"arg\""), "");
  p.API->UnSubscribeTicker("BTC-USDT");
  EXPECT_EQ(p.WaitLine("unsubscribed|"), "unsubscribed|tickers|BTC-USDT");
  // A private channel on the public path: the service's refusal.
  p.API->SubscribeAccount("BTC");
  // The service's refusal arrives as an error event carrying its code and message.
  EXPECT_EQ(p.WaitLine("error|"), "error|60011|Please log in");
  // The keep-alive is the text "ping"; its "pong" raises nothing.
  EXPECT_TRUE(p.API->DoKeepAlive());
  // Received so far: the ticker subscribe, its unsubscribe, the account subscribe, then the
  // keep-alive at index 3.
  const auto sent = Fixture->Received(4);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[3].Data, "ping");
  for (const auto& m : sent) EXPECT_EQ(m.Data.find("login"), std::string::npos) << "no credentials, no login";

  // Neither text classifies (no JSON, or an arg without data), so both reach OnMessage as they
  // came.
  Fixture->Send({"not json", R"({"arg":{"channel":"x"}})"});
  EXPECT_EQ(p.WaitLine("raw|not"), "raw|not json");
  EXPECT_EQ(p.WaitLine("raw|{"), R"(raw|{"arg":{"channel":"x"}})");
  // The fixture's "pong" answer is consumed: it shows up neither as raw text nor as a message.
  EXPECT_FALSE(p.Has("raw|pong"));
  EXPECT_FALSE(p.Has("message||pong"));
}

TEST_F(OKXStream, TheLoginOpensPrivateChannelsAndOrders) {
  {
    TOKXProbe p(*Fixture, true, kSecret);
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("login|"), "login|0|");
    p.API->SubscribeOrders(okxitSwap, "", "");
    EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|orders|");
    // PlaceLimitOrder returns the request id, which the service echoes in its answer.
    const std::string id = p.API->PlaceLimitOrder(okxosBuy, "BTC-USDT", okxtmCash, 0.01, 30000);
    const std::string answer = p.WaitLine("message|order|");
    EXPECT_NE(answer.find(R"("id": ")" + id + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("sCode": "0")"), std::string::npos) << answer;
    // With neither id given the request is still sent, and the refusal comes back as a
    // cancel-order message, not an error event.
    p.API->CancelOrder("BTC-USDT", "", "");
    EXPECT_NE(p.WaitLine("message|cancel-order|").find("Either parameter ordId or clOrdId is required"),
              std::string::npos);
  }
  // Each block opens its own connection, so the second must not see the first one's traffic.
  Fixture->Reset();
  {
    // A wrong secret makes the login fail: the service's error event arrives and OnOKXConnect is
    // never raised.
    TOKXProbe p(*Fixture, true, "wrong");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("error|"), "error|60009|Login failed.");
    EXPECT_FALSE(p.Has("login|"));
    // The order is still sent after the failed login, and the answer's refusal arrives as an order
    // message.
    p.API->PlaceMarketOrder(okxosSell, "BTC-USDT", okxtmDefault, 1);
    EXPECT_NE(p.WaitLine("message|order|").find("Please log in"), std::string::npos);
  }
}

// The candle channels and the algo orders channel live on the business endpoint: an
// API on it gets them (algo orders after its login there), one on the public or
// private endpoint refuses them without sending, and the service would refuse them
// there too.
TEST_F(OKXStream, CandlesAndAlgoOrdersGoToTheBusinessEndpoint) {
  {
    // IsPrivate is false here, yet the login succeeds, so with credentials the business endpoint
    // logs in too.
    TOKXProbe p(*Fixture, false, kSecret, true);
    EXPECT_EQ(p.Probe.Client->Options().GetParameters(), "/ws/v5/business");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    EXPECT_EQ(p.WaitLine("login|"), "login|0|");
    p.API->SubscribeCandlestick("BTC-USDT", okxCandle1H);
    EXPECT_EQ(p.WaitLine("subscribed|candle1H"), "subscribed|candle1H|BTC-USDT");
    p.API->SubscribeMarkPriceCandlestick("BTC-USDT", okxMarkPriceCandle1D);
    EXPECT_EQ(p.WaitLine("subscribed|mark-price-candle1D"), "subscribed|mark-price-candle1D|BTC-USDT");
    p.API->SubscribeOrdersAlgo(okxitSpot, "", "");
    // The empty instId is dropped, so the confirmation carries only the channel.
    EXPECT_EQ(p.WaitLine("subscribed|orders-algo"), "subscribed|orders-algo|");
    EXPECT_FALSE(p.Has("error|"));
  }
  for (bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate ? "private endpoint" : "public endpoint");
    Fixture->Reset();
    // The public connection gets no secret and so sends no login.
    TOKXProbe p(*Fixture, isPrivate, isPrivate ? kSecret : "");
    ASSERT_TRUE(p.Probe.Client->Connect(10000));
    if (isPrivate) {
      EXPECT_EQ(p.WaitLine("login|"), "login|0|");
    }
    p.API->SubscribeIndexCandlestick("BTC-USD", okxIndexCandle1m);
    p.API->SubscribeOrdersAlgo(okxitSpot, "", "");
    EXPECT_EQ(p.WaitLine("error||"), std::string("error||") + S_OKX_BUSINESS_CHANNEL + "index-candle1m");
    // Both refusals are already counted when the first is seen, because each is raised inside its
    // subscribe call.
    EXPECT_EQ(p.Count("error||"), 2u) << "raised before the calls return";
    // A channel the endpoint serves still goes out, after them.
    p.API->SubscribeTicker("BTC-USDT");
    EXPECT_EQ(p.WaitLine("subscribed|"), "subscribed|tickers|BTC-USDT");
    // The private connection has also sent its login, so it is waited for along with the ticker
    // subscription, and no candle text was sent.
    for (const auto& m : Fixture->Received(isPrivate ? 2 : 1))
      EXPECT_EQ(m.Data.find("candle"), std::string::npos) << m.Data;
  }
}

}  // namespace
}  // namespace okx_stream_test
}  // namespace vrx::test
