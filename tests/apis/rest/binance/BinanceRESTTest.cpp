// The Binance REST base: the signature (the documentation's published example), the
// endpoint by the switches, value texts, and the service's refusals, stalls and drops
// against the Binance fixture, with the last failure readable and credentials kept
// out of logs and error texts.
#include "BinanceRESTTestSupport.h"

#include "platform/net/IOHandler.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vrx {
namespace binance_rest_test {
namespace {

using test::TRestFixture;

TEST(BinanceSigning, TheDocumentationsExampleReproducesInTheURLAndInTheBody) {
  // "SIGNED Endpoint Examples for POST /api/v3/order" of the service's REST documentation.
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  const std::string key = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
  const std::string params =
      "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
  const std::string signature = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
  EXPECT_EQ(vrxBinanceSignature(params, secret), signature);

  const TvrxBinanceSignedRequest inURL = vrxBinanceSignRequest("/api/v3/order", params, bppURL, key, secret);
  EXPECT_EQ(inURL.PathAndQuery, "/api/v3/order?" + params + "&signature=" + signature);
  EXPECT_EQ(inURL.Body, "");
  EXPECT_EQ(inURL.Headers, TvrxStringList{"X-MBX-APIKEY: " + key});

  const TvrxBinanceSignedRequest inBody = vrxBinanceSignRequest("/api/v3/order", params, bppBody, key, secret);
  EXPECT_EQ(inBody.PathAndQuery, "/api/v3/order");
  EXPECT_EQ(inBody.Body, params + "&signature=" + signature);
  EXPECT_EQ(inBody.Headers,
            (TvrxStringList{"X-MBX-APIKEY: " + key, "Content-Type: application/x-www-form-urlencoded"}));
  // An empty query is signed as it is.
  EXPECT_EQ(vrxBinanceSignedQuery("", secret), "&signature=" + vrxBinanceSignature("", secret));
}

TEST(BinanceEndpoints, TheSwitchesChooseTheEndpointAndUSRefusesWhatItLacks) {
  struct Case {
    bool Futures, US, TestNet;
    TvrxHTTPBinanceFuturesContracts Contracts;
    const char* Expected;  // nullptr: "Method Not supported by Binance.US"
  };
  const Case cases[] = {
      {false, false, false, bfchUSDT, "https://api.binance.com"},
      {false, false, true, bfchUSDT, "https://testnet.binance.vision"},
      {false, true, false, bfchUSDT, "https://api.binance.us"},
      {false, true, true, bfchUSDT, nullptr},
      {true, false, false, bfchUSDT, "https://fapi.binance.com/fapi"},
      {true, false, false, bfchCOIN, "https://dapi.binance.com/dapi"},
      {true, false, true, bfchUSDT, "https://testnet.binancefuture.com/fapi"},
      {true, false, true, bfchCOIN, "https://testnet.binancefuture.com/dapi"},
      {true, true, false, bfchUSDT, nullptr},
      {true, true, true, bfchCOIN, nullptr},
      {true, false, false, TvrxHTTPBinanceFuturesContracts(7), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Futures) + std::to_string(c.US) + std::to_string(c.TestNet) +
                 std::to_string(int(c.Contracts)));
    TvrxHTTP_API_Binance_Rest spot(nullptr);
    TvrxHTTP_API_Binance_Futures_Rest futures(nullptr);
    futures.FuturesContracts = c.Contracts;
    TvrxHTTP_API_Binance& rest = c.Futures ? static_cast<TvrxHTTP_API_Binance&>(futures) : spot;
    rest.BinanceOptions().BinanceUS = c.US;
    rest.BinanceOptions().TestNet = c.TestNet;
    if (!c.Expected) {
      try {
        rest.GetBaseURL();
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Method Not supported by Binance.US");
      }
    } else {
      EXPECT_EQ(rest.GetBaseURL(), c.Expected);
    }
  }
  // Futures statistics live at the host, beside the base path.
  TvrxHTTP_API_Binance_Futures_Rest futures(nullptr);
  futures.FuturesContracts = bfchCOIN;
  EXPECT_EQ(futures.GetRootURL(), "https://dapi.binance.com");
}

TEST(BinanceValues, TextsOfIntervalsSidesPeriodsAndValues) {
  EXPECT_EQ(TvrxHTTP_API_Binance::GetIntervalText(bcih1m), "1m");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetIntervalText(bcih1Mo), "1M");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetIntervalText(TvrxHTTPBinanceChartIntervals(15)), "");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetSideText(bosNone), "");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetSideText(bosSell), "SELL");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetPeriodText(oip12h), "12h");
  EXPECT_EQ(TvrxHTTP_API_Binance::GetPeriodText(TvrxHTTPBinanceFutOpenInterestPeriods(9)), "");

  TvrxHTTP_API_Binance_Rest rest(nullptr);
  EXPECT_EQ(rest.FormatFloatValue(0.5), "0.50000000");
  EXPECT_EQ(rest.FormatFloatValue(1234.5), "1234.50000000");
  EXPECT_EQ(rest.FormatFloatValue(-2), "-2.00000000");
  // Optional values: zero (as a number or a text) and empty text are unset; a negative
  // value and NaN are set, and refused when written.
  EXPECT_FALSE(TvrxHTTPBinanceDecimal(0).IsSet());
  EXPECT_TRUE(TvrxHTTPBinanceDecimal(NAN).IsSet());
  EXPECT_FALSE(TvrxHTTPBinanceDecimal("").IsSet());
  for (const char* zero : {"0", "0.000", "-0", "00.0"}) EXPECT_FALSE(TvrxHTTPBinanceDecimal(zero).IsSet()) << zero;
  EXPECT_TRUE(TvrxHTTPBinanceDecimal(-1.5).IsSet());
  EXPECT_TRUE(TvrxHTTPBinanceDecimal(-1.5).IsNegative());
  EXPECT_TRUE(TvrxHTTPBinanceDecimal("-0.01").IsNegative());
  EXPECT_FALSE(TvrxHTTPBinanceDecimal("-0.00").IsNegative());
  EXPECT_TRUE(TvrxHTTPBinanceDecimal("0.001").IsSet());
  EXPECT_TRUE(TvrxHTTPBinanceDecimal("1&x").IsSet()) << "no decimal: left to the writer, which refuses it";
}

class BinanceREST : public test::BinanceFixtureSuite {};

// A value the eight decimals would change is refused before anything goes out, as is a
// decimal text that is no plain number; a text goes out exactly as given.
TEST_F(BinanceREST, AnOrderIsNeverSentForAnotherQuantityThanTheCallersOne) {
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  bool handled = false;
  rest.OnHTTPAPIException = [&](TComponent*, const Exception&) { handled = true; };
  EXPECT_THROW(rest.PlaceLimitOrder(bosBuy, "BTCUSDT", 0.123456789, 100), EvrxRESTValue);
  EXPECT_THROW(rest.PlaceLimitOrder(bosBuy, "BTCUSDT", 1, 1e-9), EvrxRESTValue);
  EXPECT_THROW(rest.PlaceMarketOrder(bosBuy, "BTCUSDT", "1e-5"), EvrxRESTValue);
  EXPECT_THROW(rest.PlaceMarketOrder(bosBuy, "BTCUSDT", "1&side=SELL"), EvrxRESTValue);
  EXPECT_THROW(rest.NewOCO("BTCUSDT", "SELL", 1, 2, NAN, "", "", 0, "", 0, 0, "", ""), EvrxRESTValue);
  EXPECT_FALSE(handled) << "a refused value is the caller's error, not the service's";
  EXPECT_TRUE(Fixture->Requests(0, 200).empty());

  EXPECT_NE(rest.PlaceMarketOrder(bosBuy, "BTCUSDT", "0.123456789"), "");
  EXPECT_NE(Fixture->LastRequest().Query.find("&quantity=0.123456789&signature="), std::string::npos);
}

// "0" is no price: it is left out as an unset value, so a stop order without a limit
// price is a stop-market one and NewOrder sends no zero quantity. No price or quantity
// is below zero: a negative one is refused before anything goes out, as are NaN and
// the zero quantities, amounts and leverages of the calls that need one.
TEST_F(BinanceREST, AZeroDecimalIsUnsetAndANegativeOneIsRefused) {
  TvrxHTTP_API_Binance_Rest spot(nullptr);
  test::PrepareBinanceClient(*Fixture, spot);
  TvrxHTTP_API_Binance_Futures_Rest futures(nullptr);
  test::PrepareBinanceClient(*Fixture, futures);

  EXPECT_NE(spot.PlaceStopOrder(bosSell, "BTCUSDT", "1", "25000", "0.00"), "");
  std::string query = Fixture->LastRequest().Query;
  EXPECT_NE(query.find("&type=STOP_LOSS&"), std::string::npos) << query;
  EXPECT_EQ(query.find("&price="), std::string::npos) << query;
  EXPECT_NE(query.find("&stopPrice=25000&"), std::string::npos) << query;
  EXPECT_NE(futures.PlaceStopOrder(bosSell, "BTCUSDT", "1", "25000", "0"), "");
  query = Fixture->LastRequest().Query;
  EXPECT_NE(query.find("type=STOP_MARKET"), std::string::npos) << query;
  EXPECT_EQ(query.find("&price="), std::string::npos) << query;
  EXPECT_NE(spot.NewOrder("BTCUSDT", "BUY", "MARKET", "", "0", "100", {}, "", {}, {}, ""), "");
  query = Fixture->LastRequest().Query;
  EXPECT_EQ(query.find("&quantity="), std::string::npos) << query;
  EXPECT_NE(query.find("&quoteOrderQty=100&"), std::string::npos) << query;

  Fixture->Clear();
  EXPECT_THROW(spot.PlaceStopOrder(bosSell, "BTCUSDT", "1", "25000", "-1"), EvrxRESTValue);
  EXPECT_THROW(spot.PlaceStopOrder(bosSell, "BTCUSDT", "1", "25000", -1.0), EvrxRESTValue);
  EXPECT_THROW(futures.PlaceStopOrder(bosSell, "BTCUSDT", "1", "25000", "-0.5"), EvrxRESTValue);
  EXPECT_THROW(spot.PlaceLimitOrder(bosBuy, "BTCUSDT", "-1", "100"), EvrxRESTValue);
  EXPECT_THROW(spot.NewOCO("BTCUSDT", "SELL", 1, -2, 3, "", "", 0, "", 0, 0, "", ""), EvrxRESTValue);
  // NaN is refused as Inf is, never taken for "no limit price" (a stop-market order)
  // or left out; quantities, amounts and leverages of 0 or below never go out.
  EXPECT_THROW(spot.PlaceStopOrder(bosSell, "BTCUSDT", 1, 25000, double(NAN)), EvrxRESTValue);
  EXPECT_THROW(futures.PlaceStopOrder(bosSell, "BTCUSDT", 1, 25000, double(NAN)), EvrxRESTValue);
  EXPECT_THROW(spot.PlaceStopOrder(bosSell, "BTCUSDT", 1, double(NAN), 0), EvrxRESTValue);
  EXPECT_THROW(spot.PlaceLimitOrder(bosBuy, "BTCUSDT", double(NAN), 100), EvrxRESTValue);
  EXPECT_THROW(spot.PlaceMarketOrder(bosBuy, "BTCUSDT", 0), EvrxRESTValue);
  EXPECT_THROW(futures.PlaceMarketOrder(bosBuy, "BTCUSDT", "0"), EvrxRESTValue);
  EXPECT_THROW(spot.WalletWithdraw("BTC", "addr", 0, "", "", "", false, "", 0), EvrxRESTValue);
  EXPECT_THROW(spot.WalletWithdraw("BTC", "addr", double(NAN), "", "", "", false, "", 0), EvrxRESTValue);
  EXPECT_THROW(futures.ChangeInitialLeverage("BTCUSDT", -5), EvrxRESTValue);
  EXPECT_THROW(futures.ChangeInitialLeverage("BTCUSDT", 0), EvrxRESTValue);
  // An algo order call names its order, by one id or the other.
  EXPECT_THROW(futures.CancelAlgoOrder(0, ""), EvrxRESTValue);
  EXPECT_THROW(futures.QueryAlgoOrder(-1, ""), EvrxRESTValue);
  EXPECT_TRUE(Fixture->Requests(0, 200).empty());
  // The caller's digits, not the double's binary noise.
  EXPECT_NE(spot.PlaceLimitOrder(bosBuy, "BTCUSDT", 1, 123456789.1), "");
  EXPECT_NE(Fixture->LastRequest().Query.find("&price=123456789.10000000&"), std::string::npos)
      << Fixture->LastRequest().Query;
}

TEST_F(BinanceREST, PingIsTrueOnlyForAnEmptyObject) {
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  EXPECT_TRUE(rest.Ping());
  Fixture->Answer("GET", "/api/v3/ping", 200, "{ }", {}, true);
  EXPECT_FALSE(rest.Ping());
  Fixture->Answer("GET", "/api/v3/ping", 503, "{}", {}, true);
  rest.OnHTTPAPIException = [](TComponent*, const Exception&) {};
  EXPECT_FALSE(rest.Ping());
}

// The service's refusals: the handler gets the error, the call returns "", and
// status, code, msg and Retry-After stay readable; without a handler the call raises.
// Nothing is sent a second time.
TEST_F(BinanceREST, RefusalsLeaveStatusCodeMessageAndRetryAfterReadable) {
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  struct Case {
    int Status;
    const char* Body;
    const char* RetryAfter;
    int64_t Code;
    const char* Msg;
  };
  const Case cases[] = {
      {400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})", "", -1013, "Filter failure: LOT_SIZE"},
      {429, R"({"code":-1003,"msg":"Too many requests."})", "7", -1003, "Too many requests."},
      {418, R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000060000."})", "60", -1003,
       "Way too many requests; IP banned until 1700000060000."},
      {503, "Service Unavailable", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    Fixture->Clear();
    test::TFixtureHeaders headers;
    if (*c.RetryAfter) headers.emplace_back("Retry-After", c.RetryAfter);
    Fixture->Answer("POST", "/api/v3/order", c.Status, c.Body, headers, true);
    std::string message;
    rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { message = E.Message(); };
    EXPECT_EQ(rest.PlaceMarketOrder(bosBuy, "BTCUSDT", 1), "");
    EXPECT_EQ(message.substr(message.size() - std::string(c.Body).size()), c.Body);
    const TvrxHTTPBinanceError error = rest.LastBinanceError();
    EXPECT_EQ(error.Status, c.Status);
    EXPECT_EQ(error.Code, c.Code);
    EXPECT_EQ(error.Msg, c.Msg);
    EXPECT_EQ(error.RetryAfter, c.RetryAfter);
    EXPECT_EQ(Fixture->Requests(1).size(), 1u) << "an order is not sent again by itself";
  }
  // A success clears the last failure.
  EXPECT_NE(rest.GetAccountInformation(), "");
  EXPECT_EQ(rest.LastBinanceError().Status, 0);
  // The service's own refusal of a wrong secret, raised without a handler.
  rest.OnHTTPAPIException = nullptr;
  rest.BinanceOptions().ApiSecret = "not-the-secret";
  try {
    rest.GetAccountInformation();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 400);
  }
  EXPECT_EQ(rest.LastBinanceError().Code, -1022);
  EXPECT_EQ(rest.LastBinanceError().Msg, "Signature for this request is not valid.");
  // And of a missing key.
  rest.BinanceOptions().ApiKey = "";
  EXPECT_THROW(rest.GetHistoricalTrades("BTCUSDT", 1, 0), EIdHTTPProtocolException);
  EXPECT_EQ(rest.LastBinanceError().Code, -2014);
}

TEST_F(BinanceREST, AStallEndsWithTheReadTimeOutAndADropWithAnErrorNeitherSentTwice) {
  TvrxHTTP_API_Binance_Futures_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  rest.ReadTimeout = 300;
  Fixture->Stall("POST", "/fapi/v1/order");
  EXPECT_THROW(rest.PlaceMarketOrder(bosBuy, "BTCUSDT", 1), EIdReadTimeout);
  EXPECT_EQ(rest.LastBinanceError().Status, 0);

  Fixture->Drop("DELETE", "/fapi/v1/order");
  std::string reported;
  rest.OnHTTPAPIException = [&](TComponent*, const Exception& E) { reported = E.ClassName(); };
  EXPECT_EQ(rest.CancelOrder("BTCUSDT", 1, ""), "");
  EXPECT_FALSE(reported.empty());
  EXPECT_NE(reported, "EIdHTTPProtocolException");
  const auto requests = Fixture->Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[1].Method, "DELETE");
}

// The log options reach the REST base only when their switch changes, and the log
// never shows the key, the secret's signature or the listen key.
TEST_F(BinanceREST, TheLogFollowsTheSwitchAndHidesCredentials) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vrxbinance" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string first = (dir / "first.log").string(), second = (dir / "second.log").string();
  auto read = [](const std::string& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  rest.BinanceOptions().LogOptions.Enabled = true;
  rest.BinanceOptions().LogOptions.FileName = first;
  EXPECT_NE(rest.GetAccountInformation(), "");
  rest.BinanceOptions().LogOptions.FileName = second;
  EXPECT_NE(rest.GetOpenOrders("BTCUSDT"), "");
  EXPECT_FALSE(std::filesystem::exists(second)) << "a new file name alone waits for the switch";
  rest.BinanceOptions().LogOptions.Enabled = false;
  EXPECT_NE(rest.GetServerTime(), "");
  rest.BinanceOptions().LogOptions.Enabled = true;
  EXPECT_NE(rest.GetOpenOCO(), "");

  const std::string log1 = read(first), log2 = read(second);
  EXPECT_NE(log1.find("/api/v3/account?"), std::string::npos);
  EXPECT_NE(log1.find("/api/v3/openOrders?"), std::string::npos);
  EXPECT_EQ(log1.find("/api/v3/time"), std::string::npos) << "nothing is logged while the switch is off";
  EXPECT_NE(log2.find("/api/v3/openOrderList?"), std::string::npos);
  const std::string signature = vrxBinanceSignature(test::kBinanceTimestamp, test::kBinanceSecret);
  for (const std::string& log : {log1, log2}) {
    EXPECT_EQ(log.find(test::kBinanceKey), std::string::npos);
    EXPECT_EQ(log.find(signature), std::string::npos);
    EXPECT_NE(log.find("signature=***"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace binance_rest_test
}  // namespace vrx
