// The Binance streams without a connection: stream names, request texts, the
// listen-key expiry classification, option copies and the endpoints by switch.
#include "apis/streams/binance/vrxWebSocket_API_Binance.h"
#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

namespace vrx {
namespace binance_stream_test {
namespace {

// Each case passes a stream kind, symbol and parameter through vrxBinanceStreamName. The symbol is
// lowered, so BnbBtc gives bnbbtc, and the parameter is appended as given right after "@kline_",
// "@depth" or "@markPrice". Market-wide kinds ignore both inputs, so "x" still gives
// "!miniTicker@arr". A kind cast from 15 must give an empty name.
TEST(BinanceStreamNames, SymbolsInLowerCaseParamsAsGivenMarketWideNamesFixed) {
  struct Case {
    TwsBinanceStreams Stream;
    const char* Symbol;
    const char* Param;
    const char* Expected;
  };
  const Case cases[] = {
      {bncAggregateTrade, "BTCUSDT", "", "btcusdt@aggTrade"},
      {bncTrade, "btcusdt", "", "btcusdt@trade"},
      {bncKline, "ETHBTC", "1M", "ethbtc@kline_1M"},  // a month keeps its capital M
      {bncMiniTicker, "BnbBtc", "", "bnbbtc@miniTicker"},
      {bncAllMiniTickers, "BTCUSDT", "x", "!miniTicker@arr"},
      {bncTicker, "BTCUSDT", "", "btcusdt@ticker"},
      {bncAllMarketTickers, "BTCUSDT", "", "!ticker@arr"},
      {bncBookTicker, "BTCUSDT", "", "btcusdt@bookTicker"},
      {bncAllBookTickers, "", "", "!bookTicker"},
      {bncPartialBookDepth, "BTCUSDT", "10@100ms", "btcusdt@depth10@100ms"},
      {bncDiffDepth, "BTCUSDT", "", "btcusdt@depth"},
      {bncDiffDepth, "BTCUSDT", "@100ms", "btcusdt@depth@100ms"},
      {bncMarkPrice, "BTCUSDT", "@1s", "btcusdt@markPrice@1s"},
      {bncAllMarketMarkPrice, "BTCUSDT", "@1s", "!markPrice@arr"},
      {bncLiquidationOrder, "BTCUSDT", "", "btcusdt@forceOrder"},
      {bncAllMarketLiquidationOrder, "", "", "!forceOrder@arr"},
      {TwsBinanceStreams(15), "BTCUSDT", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxBinanceStreamName(c.Stream, c.Symbol, c.Param), c.Expected);
}

// The expected texts pin the exact spacing of each request, so a change in layout fails here even
// if the output is still valid JSON.
TEST(BinanceStreamRequests, TheServicesRequestTextsWithTheNameEscaped) {
  EXPECT_EQ(vrxBinanceSubscriptionText(true, "btcusdt@trade", 1),
            R"({"method": "SUBSCRIBE", "params":["btcusdt@trade"], "id": 1})");
  EXPECT_EQ(vrxBinanceSubscriptionText(false, "!ticker@arr", 312),
            R"({"method": "UNSUBSCRIBE", "params":["!ticker@arr"], "id": 312})");
  EXPECT_EQ(vrxBinanceListSubscriptionsText(3), R"({"method": "LIST_SUBSCRIPTIONS", "id": 3})");
  // A caller's text cannot add a second stream or a member.
  EXPECT_EQ(vrxBinanceSubscriptionText(true, R"(x","y)", 2), R"({"method": "SUBSCRIBE", "params":["x\",\"y"], "id": 2})");
}

// The user data stream's listen key travels in its URL, in the subscription that
// renews the stream and in the service's list of subscriptions; names of market
// streams are short and stay.
TEST(BinanceStreamLog, TheListenKeyIsHiddenInURLsSubscriptionsAndTheirList) {
  // The checks below look only for the first and last eight characters of this key, so any output
  // that leaves its start or its end readable fails.
  const std::string key = "pqkl4Vx9TcRmZ2wLbN8sYhJ6uDfG3eKaQ7tC1vXoB5nM0iWzE4rHyUjSgPdF";
  // Covers the key as a raw path, inside a combined-stream query, in a built subscription, in a
  // compact hand-written one, in a LIST_SUBSCRIPTIONS answer, and in a frame where that answer
  // follows another message.
  const std::string texts[] = {
      "GET /ws/" + key + " HTTP/1.1",
      "GET /stream?streams=btcusdt@trade/" + key + " HTTP/1.1",
      vrxBinanceSubscriptionText(true, key, 4),
      R"({"method":"SUBSCRIBE","params":["btcusdt@trade",")" + key + R"("],"id":5})",
      R"({"result":["btcusdt@trade",")" + key + R"("],"id":3})",
      R"({"e":"heartbeat"} {"result": [")" + key + R"("], "id": 6})",
  };
  for (const std::string& text : texts) {
    const std::string redacted = vrxBinanceRedactListenKeys(text);
    EXPECT_EQ(redacted.find(key.substr(0, 8)), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find(key.substr(key.size() - 8)), std::string::npos) << redacted;
  }
  // Market stream names must come back unchanged, so redaction cannot simply blank every stream
  // name.
  EXPECT_EQ(vrxBinanceRedactListenKeys(vrxBinanceSubscriptionText(true, "btcusdt@depth@100ms", 1)),
            vrxBinanceSubscriptionText(true, "btcusdt@depth@100ms", 1));
  EXPECT_EQ(vrxBinanceRedactListenKeys(R"({"result":["btcusdt@trade"],"id":3})"), R"({"result":["btcusdt@trade"],"id":3})");
}

// Only an "e" member whose string value is listenKeyExpired counts, either at top level or inside
// a combined stream's "data" object, and the type of "E" does not matter. The same word as another
// member's value, as a stream name, inside an array, inside string-encoded data or as bare text is
// not an expiry.
TEST(BinanceStreamRequests, TheExpiryEventIsKnownRawCompactOrCombined) {
  struct Case {
    const char* Text;
    bool Expired;
  };
  const Case cases[] = {
      {R"({"e": "listenKeyExpired","E": "1576653824250","listenKey": "K"})", true},
      {R"({"e":"listenKeyExpired","E":1576653824250})", true},
      {R"({"stream":"K","data":{"e": "listenKeyExpired","E": "1"}})", true},
      {R"({"e":"executionReport","c":"listenKeyExpired"})", false},
      {R"({"stream":"listenKeyExpired","data":{"e":"trade"}})", false},
      {R"({"e":["listenKeyExpired"]})", false},
      {R"({"data":"{\"e\":\"listenKeyExpired\"}"})", false},
      {R"(["listenKeyExpired"])", false},
      {"listenKeyExpired", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vrxBinanceIsListenKeyExpired(c.Text), c.Expired) << c.Text;
}

TEST(BinanceStreamOptions, CopiesTakeEveryOptionButTheTargetsRESTLog) {
  TvrxWSBinanceLog_Options log, other;
  other.Enabled = true;
  other.FileName = "listen.log";
  other.REST.Enabled = true;
  other.REST.FileName = "rest.log";
  // Assign copies Enabled and FileName but leaves the target's REST options at their defaults, as
  // the two checks that follow show.
  log.Assign(other);
  EXPECT_TRUE(log.Enabled);
  EXPECT_EQ(log.FileName, "listen.log");
  EXPECT_FALSE(log.REST.Enabled);
  EXPECT_EQ(log.REST.FileName, "");

  TvrxWSBinance_Options a, b;
  b.ApiKey = "k";
  b.ApiSecret = "s";
  b.BinanceUS = true;
  b.ListenKeyOnDisconnect = blkodDoNothing;
  b.HTTPLogOptions = other;
  b.TestNet = true;
  b.UseCombinedStreams = true;
  b.UserStream = false;
  b.Endpoints.Stream = "wss://gateway.example";
  b.Endpoints.REST.Spot = "https://gateway.example";
  a.Assign(b);
  EXPECT_EQ(a.ApiKey, "k");
  EXPECT_EQ(a.ApiSecret, "s");
  EXPECT_TRUE(a.BinanceUS);
  EXPECT_EQ(a.ListenKeyOnDisconnect, blkodDoNothing);
  EXPECT_TRUE(a.HTTPLogOptions.Enabled);
  // The REST exclusion also holds when log options are copied as part of whole stream options: b
  // got them by plain assignment, but a received them through Assign.
  EXPECT_FALSE(a.HTTPLogOptions.REST.Enabled);
  EXPECT_TRUE(a.TestNet);
  EXPECT_TRUE(a.UseCombinedStreams);
  EXPECT_FALSE(a.UserStream);
  EXPECT_EQ(a.Endpoints.Stream, "wss://gateway.example");
  EXPECT_EQ(a.Endpoints.REST.Spot, "https://gateway.example");
  TvrxHTTPBinance_Options foreign;
  // Assigning from an unrelated options class throws EConvertError instead of copying the fields
  // the two classes share.
  EXPECT_THROW(a.Assign(foreign), EConvertError);

  // Defaults: a user stream when a key is set, the key deleted on disconnect.
  TvrxWSBinance_Options fresh;
  EXPECT_TRUE(fresh.UserStream);
  EXPECT_EQ(fresh.ListenKeyOnDisconnect, blkodDeleteListenKey);
  // Built with a null argument, the API still reports its defaults: raw messages on and no listen
  // key until one is obtained.
  TvrxWSAPI_Binance api(nullptr);
  EXPECT_TRUE(api.RawMessages);
  EXPECT_EQ(api.ListenKey(), "");
  EXPECT_EQ(std::string(api.ClassName()), "TvrxWSAPI_Binance");
}

// The table crosses product, US, test net, combined streams and contract kind. A nullptr entry
// expects the Binance.US exception. US spot on test net has neither URL, and US futures has no
// stream URL or listen-key path but still a REST URL on fapi.binance.com. A contract value cast
// from 5 yields three empty strings.
TEST(BinanceStreamEndpoints, TheSwitchesChooseStreamAndListenKeyEndpoints) {
  struct Case {
    bool Futures, US, TestNet, Combined;
    TvrxWSBinanceFuturesContracts Contracts;
    const char* URL;  // nullptr: "Method Not supported by Binance.US"
    const char* RESTURL;
    const char* ListenKeyPath;
  };
  const Case cases[] = {
      {false, false, false, false, bfcUSDT, "wss://stream.binance.com:9443/ws", "https://api.binance.com",
       "/api/v3/userDataStream"},
      {false, false, false, true, bfcUSDT, "wss://stream.binance.com:9443/stream", "https://api.binance.com",
       "/api/v3/userDataStream"},
      {false, false, true, false, bfcUSDT, "wss://testnet.binance.vision/ws", "https://testnet.binance.vision",
       "/api/v3/userDataStream"},
      {false, true, false, false, bfcUSDT, "wss://stream.binance.us:9443/ws", "https://api.binance.us",
       "/api/v3/userDataStream"},
      {false, true, true, false, bfcUSDT, nullptr, nullptr, "/api/v3/userDataStream"},
      {true, false, false, false, bfcUSDT, "wss://fstream.binance.com/ws", "https://fapi.binance.com",
       "/fapi/v1/listenKey"},
      {true, false, false, true, bfcUSDT, "wss://fstream.binance.com/stream", "https://fapi.binance.com",
       "/fapi/v1/listenKey"},
      {true, false, false, false, bfcCOIN, "wss://dstream.binance.com/ws", "https://dapi.binance.com",
       "/dapi/v1/listenKey"},
      {true, false, true, false, bfcUSDT, "wss://stream.binancefuture.com/ws", "https://testnet.binancefuture.com",
       "/fapi/v1/listenKey"},
      {true, false, true, false, bfcCOIN, "wss://dstream.binancefuture.com/ws", "https://testnet.binancefuture.com",
       "/dapi/v1/listenKey"},
      {true, true, false, false, bfcUSDT, nullptr, "https://fapi.binance.com", nullptr},
      {true, false, false, false, TvrxWSBinanceFuturesContracts(5), "", "", ""},
  };
  // With an expected text the getter's result is compared. With nullptr the getter must throw an
  // Exception carrying the US message, and a normal return is recorded as a failure.
  auto expect = [](const std::function<std::string()>& aGet, const char* aExpected) {
    if (aExpected) {
      EXPECT_EQ(aGet(), aExpected);
      return;
    }
    try {
      aGet();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Method Not supported by Binance.US");
    }
  };
  for (const Case& c : cases) {
    // Labels each failure with the four switches as 0/1 digits followed by the contract's number,
    // so a failing row can be found in the table.
    SCOPED_TRACE(std::to_string(c.Futures) + std::to_string(c.US) + std::to_string(c.TestNet) +
                 std::to_string(c.Combined) + std::to_string(int(c.Contracts)));
    // Both objects are rebuilt on every pass so that each case starts from defaults. The contract
    // kind is set before the base reference is chosen, and the switches are then written through
    // Binance() on whichever object is used.
    TvrxWS_API_Binance spot(nullptr);
    TvrxWS_API_Binance_Futures futures(nullptr);
    futures.FuturesContracts = c.Contracts;
    TvrxWS_API_Binance_Base& api = c.Futures ? static_cast<TvrxWS_API_Binance_Base&>(futures) : spot;
    api.Binance().BinanceUS = c.US;
    api.Binance().TestNet = c.TestNet;
    api.Binance().UseCombinedStreams = c.Combined;
    expect([&] { return api.GetURL(); }, c.URL);
    expect([&] { return api.GetRESTURL(); }, c.RESTURL);
    expect([&] { return api.GetListenKeyPath(); }, c.ListenKeyPath);
  }
}

// With no client, every request is refused and returns 0 rather than an id.
TEST(BinanceStreamRequests, WithoutAClientNothingIsWrittenAndTheIdIsZero) {
  TvrxWS_API_Binance spot(nullptr);
  EXPECT_EQ(spot.SubscribeTrades("BTCUSDT"), 0);
  EXPECT_EQ(spot.UnSubscribeAllMarketTickers(), 0);
  EXPECT_EQ(spot.ListSubscriptions(), 0);
  TvrxWS_API_Binance_Futures futures(nullptr);
  EXPECT_EQ(futures.SubscribeMarkPriceAllMarket("BTCUSDT", "@1s"), 0);
  // The next id is still 1 after three refused spot requests, so ids start at 1 and a refused
  // request does not use one up.
  EXPECT_EQ(spot.GetNextId(), 1) << "the refused requests took no id";
}

}  // namespace
}  // namespace binance_stream_test
}  // namespace vrx
