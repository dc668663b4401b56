// Our signed requests held against npm ccxt's binance classes (the signing oracle,
// tests/interop/services/signing_oracle.mjs) for the same operation, clock, key and
// secret: a spot order, an order list, a futures order and an account query.
//
// The scheme is the same (HMAC-SHA256 over the parameter text, hexadecimal, the
// "signature" key last, the key in X-MBX-APIKEY), so the oracle's signature over its
// own text must be exactly what our signing gives for that text, and the parameters
// must be the same bytes. The order of the parameters is not the scheme's: ccxt puts
// "timestamp" first and sends POST parameters as a form body, while our orders keep
// "timestamp" after the leading keys and their parameters in the URL (both are
// documented forms); a request whose order is the same (the account query) must be
// the same URL byte for byte.
#include "BinanceRESTTestSupport.h"
#include "../../../common/SigningOracle.h"

#include "core/base/vrxJSON.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace vrx {
namespace binance_signing_oracle_test {
namespace {

using test::TRecordedRequest;
using test::TRestFixture;

bool OracleInstalled() { return test::SigningOracleInstalled(); }

// One answer line per request line, in order.
std::vector<std::string> AskOracle(const std::vector<std::string>& aRequests) {
  return test::SigningOracleLines(aRequests);
}

std::string OracleRequest(const char* aExchange, const char* aCall, const std::string& aParamsJSON) {
  return std::string("{\"exchange\":\"") + aExchange + "\",\"credentials\":{\"apiKey\":\"" + test::kBinanceKey +
         "\",\"secret\":\"" + test::kBinanceSecret + "\"},\"clock\":" + std::to_string(test::kBinanceClock) +
         ",\"options\":{\"recvWindow\":null},\"call\":\"" + aCall + "\",\"params\":" + aParamsJSON + "}";
}

std::vector<std::string> Pairs(const std::string& aParams) {
  std::vector<std::string> pairs;
  size_t start = 0;
  while (start <= aParams.size()) {
    const size_t end = std::min(aParams.find('&', start), aParams.size());
    pairs.push_back(aParams.substr(start, end - start));
    start = end + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// aParams split into the text before "&signature=" and the signature.
std::pair<std::string, std::string> SplitSignature(const std::string& aParams) {
  const size_t at = aParams.rfind("&signature=");
  if (at == std::string::npos) return {aParams, ""};
  return {aParams.substr(0, at), aParams.substr(at + 11)};
}

struct TCase {
  const char* Name;
  std::function<std::string(TvrxHTTP_API_Binance_Rest&, TvrxHTTP_API_Binance_Futures_Rest&)> Call;
  std::string Oracle;  // the same operation for the oracle
  bool SameOrder;      // our URL must be the oracle's byte for byte
};

class BinanceSigningOracle : public test::BinanceFixtureSuite {};

TEST_F(BinanceSigningOracle, SignedRequestsAreTheOraclesForTheSameOperation) {
  if (!OracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::vector<TCase> cases = {
      {"spot order",
       [](TvrxHTTP_API_Binance_Rest& r, TvrxHTTP_API_Binance_Futures_Rest&) {
         return r.NewOrder("BTCUSDT", "BUY", "LIMIT", "GTC", 0.5, 0, 30000, "vrx-1", 0, 0, "");
       },
       OracleRequest("binance", "privatePostOrder",
                     R"({"symbol":"BTCUSDT","side":"BUY","type":"LIMIT","timeInForce":"GTC",)"
                     R"("quantity":"0.50000000","price":"30000.00000000","newClientOrderId":"vrx-1"})"),
       false},
      {"order list",
       [](TvrxHTTP_API_Binance_Rest& r, TvrxHTTP_API_Binance_Futures_Rest&) {
         return r.NewOCO("BTCUSDT", "SELL", 1, 2, 1.5, "list-1", "", 0, "", 1.4, 0, "GTC", "");
       },
       OracleRequest("binance", "privatePostOrderOco",
                     R"({"symbol":"BTCUSDT","side":"SELL","quantity":"1.00000000","price":"2.00000000",)"
                     R"("stopPrice":"1.50000000","listClientOrderId":"list-1","stopLimitPrice":"1.40000000",)"
                     R"("stopLimitTimeInForce":"GTC"})"),
       false},
      {"futures order",
       [](TvrxHTTP_API_Binance_Rest&, TvrxHTTP_API_Binance_Futures_Rest& f) {
         return f.NewOrder("BTCUSDT", "SELL", "BOTH", "LIMIT", "GTC", "0.010", "false", "43000.5", "vrx-2", 0, "", 0, 0,
                           "", "");
       },
       OracleRequest("binanceusdm", "fapiPrivatePostOrder",
                     R"({"symbol":"BTCUSDT","side":"SELL","type":"LIMIT","positionSide":"BOTH","timeInForce":"GTC",)"
                     R"("quantity":"0.010","reduceOnly":"false","price":"43000.5","newClientOrderId":"vrx-2"})"),
       false},
      {"account query",
       [](TvrxHTTP_API_Binance_Rest& r, TvrxHTTP_API_Binance_Futures_Rest&) { return r.GetAccountInformation(); },
       OracleRequest("binance", "privateGetAccount", "{}"), true},
  };
  std::vector<std::string> requests;
  for (const TCase& c : cases) requests.push_back(c.Oracle);
  const std::vector<std::string> answers = AskOracle(requests);
  ASSERT_EQ(answers.size(), cases.size());

  TvrxHTTP_API_Binance_Rest spot(nullptr);
  TvrxHTTP_API_Binance_Futures_Rest futures(nullptr);
  test::PrepareBinanceClient(*Fixture, spot);
  test::PrepareBinanceClient(*Fixture, futures);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    Fixture->Clear();
    EXPECT_NE(cases[i].Call(spot, futures), "") << "the fixture accepted our signature";
    const TRecordedRequest ours = Fixture->LastRequest();

    TvrxJSON oracle;
    oracle.Read(answers[i]);
    ASSERT_TRUE(oracle.GetNode("url")) << answers[i];
    const std::string url = oracle.GetNode("url")->GetValue().AsString();
    const size_t pathStart = url.find('/', url.find("//") + 2);
    const std::string target = url.substr(pathStart);
    const std::string oraclePath = target.substr(0, target.find('?'));
    const std::string method = oracle.GetNode("method")->GetValue().AsString();
    IvrxObjectJSON body = oracle.GetNode("body");
    const std::string oracleParams = method == "GET" ? target.substr(target.find('?') + 1)
                                                     : body->GetValue().AsString();
    const std::string oracleKey = oracle.GetNode("headers")->GetNode("X-MBX-APIKEY")->GetValue().AsString();

    EXPECT_EQ(ours.Method, method);
    EXPECT_EQ(ours.Path, oraclePath);
    EXPECT_EQ(ours.Header("X-MBX-APIKEY"), oracleKey);
    const auto [ourText, ourSignature] = SplitSignature(ours.Query.empty() ? ours.Body : ours.Query);
    const auto [oracleText, oracleSignature] = SplitSignature(oracleParams);
    // The same parameters, byte for byte, whatever their order.
    EXPECT_EQ(Pairs(ourText), Pairs(oracleText));
    // Our signing of the oracle's text is the oracle's signature.
    EXPECT_EQ(vrxBinanceSignature(oracleText, test::kBinanceSecret), oracleSignature);
    EXPECT_EQ(vrxBinanceSignature(ourText, test::kBinanceSecret), ourSignature);
    if (cases[i].SameOrder) {
      EXPECT_EQ(ours.Target, target);
    }
  }
}

}  // namespace
}  // namespace binance_signing_oracle_test
}  // namespace vrx
