// Every operation of the Binance spot and futures clients against the Binance
// fixture: the verb and path the service documents (another one answers 404), each
// held against ccxt's endpoint list of "binance" as well, the
// parameters in their order with the optional ones only under their conditions, the
// key header where the service wants it and a signature the fixture accepts, in the
// URL or as a form body.
#include "BinanceRESTTestSupport.h"
#include "../common/RESTEndpointTable.h"

#include <functional>
#include <vector>

namespace vrx {
namespace binance_rest_operations_test {
namespace {

using test::SignedParams;
using test::TRecordedRequest;
using test::TRestFixture;

// How a row expects its request to be sent. Unsigned: no key header and the plain parameters in
// the query. Keyed: the key header, but the parameters still plain in the query. SignedURL: the
// key header and the signed parameters in the query. SignedBody: the key header and the signed
// parameters as a form body, with an empty query.
enum TSend { Unsigned, Keyed, SignedURL, SignedBody };

// One row of a table: the call to make on a client, and the request it must produce. Check runs
// the row and ExpectSent compares the fixture's recording of the request with the row's Method,
// Path, Params and Send.
template <class TClient>
struct TOperation {
  // Passed to SCOPED_TRACE, so any failure is reported under this row's name.
  const char* Name;
  // Runs the operation on the client and returns the answer text, which must not be empty. Calls
  // that return a bool, such as Ping, turn it into "true" or "false" here so that every row has
  // the same shape.
  std::function<std::string(TClient&)> Call;
  const char* Method;
  const char* Path;
  // The expected string is compared whole, so the order of the keys, their formatting and their
  // percent-encoding are all part of the check.
  std::string Params;  // the parameters as sent, before the signature
  // Chooses both the expected key header and where the parameters must travel (see TSend).
  TSend Send;
};

// Holds one recorded request against a row. The verb and path must match exactly; the key header
// and the placement of the parameters follow aSend.
void ExpectSent(const TRecordedRequest& r, const char* aMethod, const char* aPath, const std::string& aParams,
                TSend aSend) {
  EXPECT_EQ(r.Method, aMethod);
  EXPECT_EQ(r.Path, aPath);
  // Only Unsigned rows expect an empty key header. Keyed, SignedURL and SignedBody all expect
  // test::kBinanceKey, so a signed call that left out the header fails here even if its signature
  // is accepted.
  const std::string key = aSend == Unsigned ? "" : test::kBinanceKey;
  EXPECT_EQ(r.Header(kvrxBinanceAPIKeyHeader), key);
  // Each case checks the query and the body together, so parameters sent twice (in the URL and in
  // a form body) fail one of the two checks.
  switch (aSend) {
    case Unsigned:
    case Keyed:
      // Unsigned and Keyed rows carry no signature: the query must equal the row's parameters
      // exactly.
      EXPECT_EQ(r.Query, aParams);
      EXPECT_EQ(r.Body, "");
      break;
    case SignedURL:
      // The query must be the row's parameters followed by the signature that SignedParams
      // computes for them. If any key, value or order differs, the signature differs too.
      EXPECT_EQ(r.Query, SignedParams(aParams));
      EXPECT_EQ(r.Body, "");
      break;
    case SignedBody:
      // A signed form body leaves the query empty. The signed parameters and the form Content-Type
      // are both required, since a body without that type would not be read as parameters.
      EXPECT_EQ(r.Query, "");
      EXPECT_EQ(r.Body, SignedParams(aParams));
      EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
      break;
  }
}

// Test suite over the Binance fixture. Each TEST_F builds a client, readies it with
// test::PrepareBinanceClient against the Fixture, and hands a table of rows to Check.
class BinanceRESTOperations : public test::BinanceFixtureSuite {
protected:
  // Runs each operation and compares what the fixture recorded; every answer must be
  // the service's success (a refused key, signature or path raises).
  template <class TClient>
  void Check(TClient& aClient, const std::vector<TOperation<TClient>>& aOperations) {
    // A static local in a member template: the table is built once for each client type and then
    // reused by every later call of that Check. It stays empty when ccxt is not installed; the
    // endpoint check below is skipped in that case.
    static const test::TEndpointTable ccxt = [] {
      test::TEndpointTable table;
      if (test::CcxtInstalled()) table.AddCcxt("", "binance");
      return table;
    }();
    // The rows run in table order on the same client. Any state a row leaves in the client is seen
    // by the rows after it.
    for (const auto& op : aOperations) {
      SCOPED_TRACE(op.Name);
      // Each row's verb and path must be one ccxt lists for Binance.
      if (test::CcxtInstalled()) {
        // Each row's verb and path must appear among ccxt's "binance" endpoints. Otherwise the
        // failure prints them, so a mistyped path or verb in a row is caught here, as well as by
        // the fixture.
        EXPECT_NE(ccxt.Find(op.Method, op.Path), nullptr) << op.Method << " " << op.Path;
      }
      // Clears the fixture's recording, so the request checked below is this row's request and not
      // one left by the row before.
      Fixture->Clear();
      std::string answer;
      // A throw is counted as a failure but does not end the loop. The answer then stays empty, so
      // the next check fails for that row as well.
      EXPECT_NO_THROW(answer = op.Call(aClient));
      EXPECT_FALSE(answer.empty());
      // Exactly one request is required per operation. A call that sends none, or more than one,
      // stops Check at the ASSERT, and the later rows of the table are not run.
      const auto requests = Fixture->Requests(1);
      ASSERT_EQ(requests.size(), 1u);
      ExpectSent(requests[0], op.Method, op.Path, op.Params, op.Send);
    }
    // Reached only after every row has run, so the fixture checks always count. When ccxt is
    // missing, the test is then marked skipped and the reason is printed.
    if (!test::CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  }
};

// The expected timestamp parameter text. The rows splice it in at the position each operation
// places it: after the mandatory keys and before the optional ones, or first for calls without
// mandatory keys.
const std::string T = test::kBinanceTimestamp;

// Spot market data, orders and order lists. The rows pin down which zero or empty arguments are
// left out and which are still sent. Examples: limit=0 is sent for the depth call, "symbol=" is
// sent for an empty 24hr symbol but dropped for the price ticker, and the spot GetAllOrders leaves
// out an orderId of -1.
TEST_F(BinanceRESTOperations, SpotMarketDataOrdersAndOrderLists) {
  // The client is built with no owner; it is used only within this test.
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  // Must come before any row runs, since every row expects its request to reach the Fixture and to
  // be signed with test::kBinanceKey.
  test::PrepareBinanceClient(*Fixture, rest);
  using R = TvrxHTTP_API_Binance_Rest;
  // Numeric overloads format their amounts with eight decimals, so 0.5 is sent as 0.50000000. Text
  // overloads, as in the decimal-text PlaceMarketOrder row, send the value exactly as given.
  const std::vector<TOperation<R>> ops = {
      {"Ping", [](R& r) { return std::string(r.Ping() ? "true" : "false"); }, "GET", "/api/v3/ping", "", Unsigned},
      {"GetServerTime", [](R& r) { return r.GetServerTime(); }, "GET", "/api/v3/time", "", Unsigned},
      {"GetExchangeInformation", [](R& r) { return r.GetExchangeInformation(); }, "GET", "/api/v3/exchangeInfo", "",
       Unsigned},
      {"GetOrderBook limit 0", [](R& r) { return r.GetOrderBook("BTCUSDT", 0); }, "GET", "/api/v3/depth",
       "symbol=BTCUSDT&limit=0", Unsigned},
      {"GetTrades", [](R& r) { return r.GetTrades("BTCUSDT", 500); }, "GET", "/api/v3/trades",
       "symbol=BTCUSDT&limit=500", Unsigned},
      {"GetHistoricalTrades without fromId", [](R& r) { return r.GetHistoricalTrades("BTCUSDT", 10, 0); }, "GET",
       "/api/v3/historicalTrades", "symbol=BTCUSDT&limit=10", Keyed},
      {"GetHistoricalTrades fromId 1", [](R& r) { return r.GetHistoricalTrades("BTCUSDT", 10, 1); }, "GET",
       "/api/v3/historicalTrades", "symbol=BTCUSDT&limit=10&fromId=1", Keyed},
      {"GetAggregateTrades bare", [](R& r) { return r.GetAggregateTrades("BTCUSDT", 0, 0, 0, 100); }, "GET",
       "/api/v3/aggTrades", "symbol=BTCUSDT&limit=100", Unsigned},
      {"GetAggregateTrades all keys",
       [](R& r) { return r.GetAggregateTrades("BTCUSDT", 7, 1600000000000, 1600000001000, 100); }, "GET",
       "/api/v3/aggTrades", "symbol=BTCUSDT&limit=100&fromId=7&startTime=1600000000000&endTime=1600000001000",
       Unsigned},
      {"GetKLines one month", [](R& r) { return r.GetKLines("BTCUSDT", bcih1Mo, 0, 0, 5); }, "GET", "/api/v3/klines",
       "symbol=BTCUSDT&interval=1M&limit=5", Unsigned},
      {"Get24hrTicker empty symbol", [](R& r) { return r.Get24hrTicker(""); }, "GET", "/api/v3/ticker/24hr",
       "symbol=", Unsigned},
      {"GetPriceTicker empty symbol", [](R& r) { return r.GetPriceTicker(""); }, "GET", "/api/v3/ticker/price", "",
       Unsigned},
      {"GetBookTicker", [](R& r) { return r.GetBookTicker("ETHBTC"); }, "GET", "/api/v3/ticker/bookTicker",
       "symbol=ETHBTC", Unsigned},
      {"GetAveragePrice", [](R& r) { return r.GetAveragePrice("BTCUSDT"); }, "GET", "/api/v3/avgPrice",
       "symbol=BTCUSDT", Unsigned},
      {"NewOrder mandatory only",
       [](R& r) { return r.NewOrder("BTCUSDT", "SELL", "MARKET", "", 0, 0, 0, "", 0, 0, ""); }, "POST",
       "/api/v3/order", "symbol=BTCUSDT&side=SELL&type=MARKET&" + T, SignedURL},
      {"NewOrder limit", [](R& r) { return r.NewOrder("BTCUSDT", "BUY", "LIMIT", "GTC", 0.5, 0, 30000, "my-1", 0, 0, ""); },
       "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&" + T +
           "&timeInForce=GTC&quantity=0.50000000&price=30000.00000000&newClientOrderId=my-1",
       SignedURL},
      {"TestNewOrder every key",
       [](R& r) {
         // The all-text overload: each non-empty value is sent verbatim, in the fixed key order
         // that the expected string below spells out.
         return r.TestNewOrder("BTCUSDT", "BUY", "TAKE_PROFIT_LIMIT", "GTC", "1", "100", "2", "c-1", "3", "0.1", "ACK");
       },
       "POST", "/api/v3/order/test",
       "symbol=BTCUSDT&side=BUY&type=TAKE_PROFIT_LIMIT&" + T +
           "&timeInForce=GTC&quantity=1&quoteOrderQty=100&price=2&newClientOrderId=c-1&stopPrice=3&icebergQty=0.1"
           "&newOrderRespType=ACK",
       SignedURL},
      {"PlaceMarketOrder decimal text", [](R& r) { return r.PlaceMarketOrder(bosBuy, "BTCUSDT", "0.00012345"); },
       "POST", "/api/v3/order", "symbol=BTCUSDT&side=BUY&type=MARKET&" + T + "&quantity=0.00012345", SignedURL},
      {"PlaceMarketOrder without side", [](R& r) { return r.PlaceMarketOrder(bosNone, "BTCUSDT", 1); }, "POST",
       "/api/v3/order", "symbol=BTCUSDT&side=&type=MARKET&" + T + "&quantity=1.00000000", SignedURL},
      {"PlaceLimitOrder", [](R& r) { return r.PlaceLimitOrder(bosSell, "BTCUSDT", 1, 2.5); }, "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=SELL&type=LIMIT&" + T + "&timeInForce=GTC&quantity=1.00000000&price=2.50000000",
       SignedURL},
      {"PlaceStopOrder without limit", [](R& r) { return r.PlaceStopOrder(bosBuy, "BTCUSDT", 1, 3, 0); }, "POST",
       "/api/v3/order", "symbol=BTCUSDT&side=BUY&type=STOP_LOSS&" + T + "&quantity=1.00000000&stopPrice=3.00000000",
       SignedURL},
      {"PlaceStopOrder with limit", [](R& r) { return r.PlaceStopOrder(bosBuy, "BTCUSDT", 1, 3, 2); }, "POST",
       "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=STOP_LOSS_LIMIT&" + T +
           "&timeInForce=GTC&quantity=1.00000000&price=2.00000000&stopPrice=3.00000000",
       SignedURL},
      {"QueryOrder by id", [](R& r) { return r.QueryOrder("BTCUSDT", 12, ""); }, "GET", "/api/v3/order",
       "symbol=BTCUSDT&" + T + "&orderId=12", SignedURL},
      {"CancelOrder by client id", [](R& r) { return r.CancelOrder("BTCUSDT", 0, "abc"); }, "DELETE", "/api/v3/order",
       "symbol=BTCUSDT&" + T + "&origClientOrderId=abc", SignedURL},
      {"CancelAllOpenOrders", [](R& r) { return r.CancelAllOpenOrders("BTCUSDT"); }, "DELETE", "/api/v3/openOrders",
       "symbol=BTCUSDT&" + T, SignedURL},
      {"GetOpenOrders all symbols", [](R& r) { return r.GetOpenOrders(""); }, "GET", "/api/v3/openOrders", T,
       SignedURL},
      {"GetAllOrders negative id", [](R& r) { return r.GetAllOrders("BTCUSDT", -1, 0, 0, 500); }, "GET",
       "/api/v3/allOrders", "symbol=BTCUSDT&limit=500&" + T, SignedURL},
      {"NewOCO zero stop price",
       [](R& r) { return r.NewOCO("BTCUSDT", "SELL", 1, 2, 0, "l1", "", 0, "", 0, 0, "", ""); }, "POST",
       "/api/v3/order/oco",
       "symbol=BTCUSDT&side=SELL&quantity=1.00000000&price=2.00000000&stopPrice=0.00000000&" + T +
           "&listClientOrderId=l1",
       SignedURL},
      {"NewOCO every key",
       [](R& r) {
         // Every optional OCO key is filled in. Their order in the expected string (list, limit,
         // stop, then time in force and response type) is the order the client must keep.
         return r.NewOCO("BTCUSDT", "BUY", "1", "2", "3", "l", "lim", "0.1", "stp", "3.5", "0.2", "GTC", "FULL");
       },
       "POST", "/api/v3/order/oco",
       "symbol=BTCUSDT&side=BUY&quantity=1&price=2&stopPrice=3&" + T +
           "&listClientOrderId=l&limitClientOrderId=lim&limitIcebergQty=0.1&stopClientOrderId=stp"
           "&stopLimitPrice=3.5&stopIcebergQty=0.2&stopLimitTimeInForce=GTC&newOrderRespType=FULL",
       SignedURL},
      {"CancelOCO", [](R& r) { return r.CancelOCO("BTCUSDT", 3, "", "n1"); }, "DELETE", "/api/v3/orderList",
       "symbol=BTCUSDT&" + T + "&orderListId=3&newClientOrderId=n1", SignedURL},
      {"QueryOCO without the symbol the service does not take",
       [](R& r) { return r.QueryOCO("BTCUSDT", 0, "o1"); }, "GET", "/api/v3/orderList", T + "&origClientOrderId=o1",
       SignedURL},
      {"GetAllOCO fromId 5", [](R& r) { return r.GetAllOCO(5, 0, 0, 10); }, "GET", "/api/v3/allOrderList",
       "limit=10&" + T + "&fromId=5", SignedURL},
      {"GetOpenOCO", [](R& r) { return r.GetOpenOCO(); }, "GET", "/api/v3/openOrderList", T, SignedURL},
      {"GetAccountInformation", [](R& r) { return r.GetAccountInformation(); }, "GET", "/api/v3/account", T,
       SignedURL},
      {"GetAccountTradeList", [](R& r) { return r.GetAccountTradeList("BTCUSDT", 0, 0, 9, 50); }, "GET",
       "/api/v3/myTrades", "symbol=BTCUSDT&" + T + "&limit=50&fromId=9", SignedURL},
  };
  // The rows run in table order against the one client prepared above.
  Check(rest, ops);
}

// Spot wallet calls, all under /sapi except the status check, which is sent unsigned. The rows fix
// thresholds from the shown cases. A snapshot limit of 7 is left out while 8 is sent. A deposit
// status of 0 is sent while -1 is not, and a deposit limit of 1000 is left out while 0 is sent. A
// dividend limit of 20 is left out while 21 is sent.
TEST_F(BinanceRESTOperations, SpotWallet) {
  TvrxHTTP_API_Binance_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  using R = TvrxHTTP_API_Binance_Rest;
  // The withdraw rows show a space in the address tag sent percent-encoded (memo%201). They also
  // show transactionFeeFlag sent only when true, and walletType sent only when non-zero.
  const std::vector<TOperation<R>> ops = {
      {"GetWalletSystemStatus", [](R& r) { return r.GetWalletSystemStatus(); }, "GET", "/sapi/v1/system/status", "",
       Unsigned},
      {"GetWalletAllCoinsInformation", [](R& r) { return r.GetWalletAllCoinsInformation(); }, "GET",
       "/sapi/v1/capital/config/getall", T, SignedURL},
      {"GetWalletDailyAccountSnapshot limit 7", [](R& r) { return r.GetWalletDailyAccountSnapshot("SPOT", 0, 0, 7); },
       "GET", "/sapi/v1/accountSnapshot", "type=SPOT&" + T, SignedURL},
      {"GetWalletDailyAccountSnapshot limit 8", [](R& r) { return r.GetWalletDailyAccountSnapshot("SPOT", 1, 2, 8); },
       "GET", "/sapi/v1/accountSnapshot", "type=SPOT&" + T + "&startTime=1&endTime=2&limit=8", SignedURL},
      {"SetWalletDisableFastWithdrawSwitch", [](R& r) { return r.SetWalletDisableFastWithdrawSwitch(); }, "POST",
       "/sapi/v1/account/disableFastWithdrawSwitch", T, SignedURL},
      {"SetWalletEnableFastWithdrawSwitch", [](R& r) { return r.SetWalletEnableFastWithdrawSwitch(); }, "POST",
       "/sapi/v1/account/enableFastWithdrawSwitch", T, SignedURL},
      {"WalletWithdraw without fee flag",
       [](R& r) { return r.WalletWithdraw("USDT", "addr1", 10, "w1", "TRX", "", false, "", 0); }, "POST",
       "/sapi/v1/capital/withdraw/apply",
       "coin=USDT&address=addr1&amount=10.00000000&" + T + "&withdrawOrderId=w1&network=TRX", SignedURL},
      {"WalletWithdraw every key",
       [](R& r) { return r.WalletWithdraw("XRP", "addr2", "25.5", "", "XRP", "memo 1", true, "n", 1); }, "POST",
       "/sapi/v1/capital/withdraw/apply",
       "coin=XRP&address=addr2&amount=25.5&" + T + "&network=XRP&addressTag=memo%201&transactionFeeFlag=true&name=n"
                                                   "&walletType=1",
       SignedURL},
      {"GetWalletDepositHistory status 0, limit 1000",
       [](R& r) { return r.GetWalletDepositHistory("", 0, 0, 0, 0, 1000); }, "GET",
       "/sapi/v1/capital/deposit/hisrec", T + "&status=0", SignedURL},
      {"GetWalletDepositHistory status -1, limit 0",
       [](R& r) { return r.GetWalletDepositHistory("BTC", -1, 0, 0, 0, 0); }, "GET",
       "/sapi/v1/capital/deposit/hisrec", T + "&coin=BTC&limit=0", SignedURL},
      {"GetWalletWithdrawHistory", [](R& r) { return r.GetWalletWithdrawHistory("BTC", "w1", -1, 0, 0, 2, 999); },
       "GET", "/sapi/v1/capital/withdraw/history", T + "&coin=BTC&withdrawOrderId=w1&offset=2&limit=999", SignedURL},
      {"GetWalletDepositAddress", [](R& r) { return r.GetWalletDepositAddress("BTC", ""); }, "GET",
       "/sapi/v1/capital/deposit/address", "coin=BTC&" + T, SignedURL},
      {"GetWalletAccountStatus", [](R& r) { return r.GetWalletAccountStatus(); }, "GET", "/sapi/v1/account/status", T,
       SignedURL},
      {"GetWalletAccountAPITradingStatus", [](R& r) { return r.GetWalletAccountAPITradingStatus(); }, "GET",
       "/sapi/v1/account/apiTradingStatus", T, SignedURL},
      {"GetWalletDustLog", [](R& r) { return r.GetWalletDustLog(1, 2); }, "GET", "/sapi/v1/asset/dribblet",
       T + "&startTime=1&endTime=2", SignedURL},
      {"GetWalletAssetsConvertedBNB", [](R& r) { return r.GetWalletAssetsConvertedBNB(); }, "POST",
       "/sapi/v1/asset/dust-btc", T, SignedURL},
      {"WalletDustTransfer", [](R& r) { return r.WalletDustTransfer("ADA"); }, "POST", "/sapi/v1/asset/dust",
       "asset=ADA&" + T, SignedURL},
      {"GetWalletAssetDividendRecord limit 20", [](R& r) { return r.GetWalletAssetDividendRecord("", 0, 0, 20); },
       "GET", "/sapi/v1/asset/assetDividend", T, SignedURL},
      {"GetWalletAssetDividendRecord limit 21", [](R& r) { return r.GetWalletAssetDividendRecord("BNB", 0, 0, 21); },
       "GET", "/sapi/v1/asset/assetDividend", T + "&asset=BNB&limit=21", SignedURL},
      {"GetWalletAssetDetail", [](R& r) { return r.GetWalletAssetDetail("BTC"); }, "GET", "/sapi/v1/asset/assetDetail",
       T + "&asset=BTC", SignedURL},
      {"GetWalletTradeFee", [](R& r) { return r.GetWalletTradeFee(""); }, "GET", "/sapi/v1/asset/tradeFee", T,
       SignedURL},
      {"WalletUserUniversalTransfer",
       [](R& r) { return r.WalletUserUniversalTransfer("MAIN_UMFUTURE", "USDT", "12.5", "", ""); }, "POST",
       "/sapi/v1/asset/transfer", "type=MAIN_UMFUTURE&asset=USDT&amount=12.5&" + T, SignedURL},
      {"GetWalletQueryUserUniversalTransferHistory defaults",
       [](R& r) { return r.GetWalletQueryUserUniversalTransferHistory("MAIN_UMFUTURE", 0, 0, 1, 10, "", ""); }, "GET",
       "/sapi/v1/asset/transfer", "type=MAIN_UMFUTURE&" + T, SignedURL},
      {"GetWalletQueryUserUniversalTransferHistory every key",
       [](R& r) {
         // Here current 2 and size 20 are sent. The "defaults" row above, with current 1 and size
         // 10, sends neither. Only the fromSymbol that is given is sent, and an empty toSymbol is
         // left out.
         return r.GetWalletQueryUserUniversalTransferHistory("ISOLATEDMARGIN_MARGIN", 1, 2, 2, 20, "BTCUSDT", "");
       },
       "GET", "/sapi/v1/asset/transfer",
       "type=ISOLATEDMARGIN_MARGIN&" + T + "&startTime=1&endTime=2&current=2&size=20&fromSymbol=BTCUSDT", SignedURL},
      {"GetWalletFundingWallet valuation", [](R& r) { return r.GetWalletFundingWallet("", true); }, "POST",
       "/sapi/v1/asset/get-funding-asset", T + "&needBtcValuation=true", SignedURL},
      {"GetWalletUserAsset", [](R& r) { return r.GetWalletUserAsset("BTC", false); }, "POST",
       "/sapi/v3/asset/getUserAsset", T + "&asset=BTC", SignedURL},
      {"GetWalletApiKeyPermission", [](R& r) { return r.GetWalletApiKeyPermission(); }, "GET",
       "/sapi/v1/account/apiRestrictions", T, SignedURL},
  };
  // The same Check instantiation as the spot test, so the ccxt table built there is reused.
  Check(rest, ops);
}

// USD-margined futures under /fapi, with the long/short statistics under /futures/data at the host
// root. Unlike spot, a margin-history type of -1 is still sent. GetAggregateTrades sends a
// startTime of 5 even with fromId and endTime at zero.
TEST_F(BinanceRESTOperations, UsdMarginedFutures) {
  // A futures client gets its own Check instantiation, so its own static ccxt table is built on
  // first use.
  TvrxHTTP_API_Binance_Futures_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  using F = TvrxHTTP_API_Binance_Futures_Rest;
  // PlaceMarketOrder and the other Place helpers always add positionSide=BOTH. The limit and stop
  // helpers also send reduceOnly=false, and conditional types are routed to /fapi/v1/algoOrder
  // with algoType=CONDITIONAL.
  const std::vector<TOperation<F>> ops = {
      {"Ping", [](F& r) { return std::string(r.Ping() ? "true" : "false"); }, "GET", "/fapi/v1/ping", "", Unsigned},
      {"GetServerTime", [](F& r) { return r.GetServerTime(); }, "GET", "/fapi/v1/time", "", Unsigned},
      {"GetExchangeInformation", [](F& r) { return r.GetExchangeInformation(); }, "GET", "/fapi/v1/exchangeInfo", "",
       Unsigned},
      {"GetOrderBook", [](F& r) { return r.GetOrderBook("BTCUSDT", 5); }, "GET", "/fapi/v1/depth",
       "symbol=BTCUSDT&limit=5", Unsigned},
      {"GetTrades", [](F& r) { return r.GetTrades("BTCUSDT", 5); }, "GET", "/fapi/v1/trades", "symbol=BTCUSDT&limit=5",
       Unsigned},
      {"GetHistoricalTrades", [](F& r) { return r.GetHistoricalTrades("BTCUSDT", 5, 3); }, "GET",
       "/fapi/v1/historicalTrades", "symbol=BTCUSDT&limit=5&fromId=3", Keyed},
      {"GetAggregateTrades", [](F& r) { return r.GetAggregateTrades("BTCUSDT", 0, 5, 0, 5); }, "GET",
       "/fapi/v1/aggTrades", "symbol=BTCUSDT&limit=5&startTime=5", Unsigned},
      {"GetKLines", [](F& r) { return r.GetKLines("BTCUSDT", bcih1m, 0, 9, 5); }, "GET", "/fapi/v1/klines",
       "symbol=BTCUSDT&interval=1m&limit=5&endTime=9", Unsigned},
      {"Get24hrTicker", [](F& r) { return r.Get24hrTicker("BTCUSDT"); }, "GET", "/fapi/v1/ticker/24hr",
       "symbol=BTCUSDT", Unsigned},
      {"GetPriceTicker", [](F& r) { return r.GetPriceTicker("BTCUSDT"); }, "GET", "/fapi/v1/ticker/price",
       "symbol=BTCUSDT", Unsigned},
      {"GetBookTicker empty symbol", [](F& r) { return r.GetBookTicker(""); }, "GET", "/fapi/v1/ticker/bookTicker", "",
       Unsigned},
      {"GetMarkPrice empty symbol", [](F& r) { return r.GetMarkPrice(""); }, "GET", "/fapi/v1/premiumIndex", "",
       Unsigned},
      {"GetFundingRateHistory empty symbol", [](F& r) { return r.GetFundingRateHistory("", 0, 0, 100); }, "GET",
       "/fapi/v1/fundingRate", "symbol=&limit=100", Unsigned},
      {"GetOpenInterest", [](F& r) { return r.GetOpenInterest("BTCUSDT"); }, "GET", "/fapi/v1/openInterest",
       "symbol=BTCUSDT", Unsigned},
      {"GetOpenInterestStatistics at the host root",
       [](F& r) { return r.GetOpenInterestStatistics("BTCUSDT", oip5m, 30, 0, 0); }, "GET",
       "/futures/data/openInterestHist", "symbol=BTCUSDT&period=5m&limit=30", Unsigned},
      {"GetTopTraderAccountRatio", [](F& r) { return r.GetTopTraderAccountRatio("BTCUSDT", oip1d, 10, 1, 2); }, "GET",
       "/futures/data/topLongShortAccountRatio", "symbol=BTCUSDT&period=1d&limit=10&startTime=1&endTime=2",
       Unsigned},
      {"GetTopTraderPositionRatio", [](F& r) { return r.GetTopTraderPositionRatio("BTCUSDT", oip12h, 10, 0, 0); },
       "GET", "/futures/data/topLongShortPositionRatio", "symbol=BTCUSDT&period=12h&limit=10", Unsigned},
      {"GetGlobalAccountRatio", [](F& r) { return r.GetGlobalAccountRatio("BTCUSDT", oip4h, 10, 0, 0); }, "GET",
       "/futures/data/globalLongShortAccountRatio", "symbol=BTCUSDT&period=4h&limit=10", Unsigned},
      {"GetTakerVolume", [](F& r) { return r.GetTakerVolume("BTCUSDT", oip15m, 10, 0, 0); }, "GET",
       "/futures/data/takerlongshortRatio", "symbol=BTCUSDT&period=15m&limit=10", Unsigned},
      {"ChangePositionMode off", [](F& r) { return r.ChangePositionMode(false); }, "POST", "/fapi/v1/positionSide/dual",
       "dualSidePosition=false&" + T, SignedURL},
      {"GetCurrentPositionMode", [](F& r) { return r.GetCurrentPositionMode(); }, "GET", "/fapi/v1/positionSide/dual",
       T, SignedURL},
      // Conditional types are algo orders on USD-M: their own endpoint, the trigger as
      // "triggerPrice" and the caller's id as "clientAlgoId".
      {"NewOrder every key of an algo order",
       [](F& r) {
         // An algo order: the stop value travels as triggerPrice and the client id as
         // clientAlgoId. All fifteen text arguments are filled in, so the expected string fixes
         // the order of every key.
         return r.NewOrder("BTCUSDT", "SELL", "SHORT", "TRAILING_STOP_MARKET", "GTC", "1", "true", "2", "c-1", "3",
                           "false", "4", "0.5", "MARK_PRICE", "RESULT");
       },
       "POST", "/fapi/v1/algoOrder",
       "symbol=BTCUSDT&side=SELL&type=TRAILING_STOP_MARKET&algoType=CONDITIONAL&" + T +
           "&positionSide=SHORT&timeInForce=GTC&quantity=1&reduceOnly=true&price=2&clientAlgoId=c-1&triggerPrice=3"
           "&closePosition=false&activationPrice=4&callbackRate=0.5&workingType=MARK_PRICE&newOrderRespType=RESULT",
       SignedURL},
      {"NewOrder every key of a plain order",
       [](F& r) {
         // A plain order: braces and empty strings stand for the algo-only arguments, which are
         // left out, and the client id is sent as newClientOrderId.
         return r.NewOrder("BTCUSDT", "BUY", "LONG", "LIMIT", "GTX", "1", "true", "2", "c-2", {}, "", {}, {}, "",
                           "RESULT");
       },
       "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&" + T +
           "&positionSide=LONG&timeInForce=GTX&quantity=1&reduceOnly=true&price=2&newClientOrderId=c-2"
           "&newOrderRespType=RESULT",
       SignedURL},
      {"PlaceMarketOrder", [](F& r) { return r.PlaceMarketOrder(bosBuy, "BTCUSDT", 1); }, "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&" + T + "&positionSide=BOTH&quantity=1.00000000", SignedURL},
      {"PlaceLimitOrder", [](F& r) { return r.PlaceLimitOrder(bosSell, "BTCUSDT", 1, 2); }, "POST", "/fapi/v1/order",
       "symbol=BTCUSDT&side=SELL&type=LIMIT&" + T +
           "&positionSide=BOTH&timeInForce=GTC&quantity=1.00000000&reduceOnly=false&price=2.00000000",
       SignedURL},
      {"PlaceStopOrder without limit", [](F& r) { return r.PlaceStopOrder(bosBuy, "BTCUSDT", 1, 3, 0); }, "POST",
       "/fapi/v1/algoOrder",
       "symbol=BTCUSDT&side=BUY&type=STOP_MARKET&algoType=CONDITIONAL&" + T +
           "&positionSide=BOTH&quantity=1.00000000&reduceOnly=false&triggerPrice=3.00000000",
       SignedURL},
      {"PlaceStopOrder with limit", [](F& r) { return r.PlaceStopOrder(bosBuy, "BTCUSDT", 1, 3, 2); }, "POST",
       "/fapi/v1/algoOrder",
       "symbol=BTCUSDT&side=BUY&type=STOP&algoType=CONDITIONAL&" + T +
           "&positionSide=BOTH&timeInForce=GTC&quantity=1.00000000&reduceOnly=false&price=2.00000000"
           "&triggerPrice=3.00000000",
       SignedURL},
      {"PlaceTrailingStopOrder", [](F& r) { return r.PlaceTrailingStopOrder(bosSell, "BTCUSDT", 1, 4, 0.5); }, "POST",
       "/fapi/v1/algoOrder",
       "symbol=BTCUSDT&side=SELL&type=TRAILING_STOP_MARKET&algoType=CONDITIONAL&" + T +
           "&positionSide=BOTH&quantity=1.00000000&reduceOnly=false&activationPrice=4.00000000"
           "&callbackRate=0.50000000",
       SignedURL},
      {"QueryAlgoOrder", [](F& r) { return r.QueryAlgoOrder(2146760, ""); }, "GET", "/fapi/v1/algoOrder",
       T + "&algoId=2146760", SignedURL},
      {"CancelAlgoOrder by client id", [](F& r) { return r.CancelAlgoOrder(0, "my-stop"); }, "DELETE",
       "/fapi/v1/algoOrder", T + "&clientAlgoId=my-stop", SignedURL},
      {"GetOpenAlgoOrders", [](F& r) { return r.GetOpenAlgoOrders("BTCUSDT"); }, "GET", "/fapi/v1/openAlgoOrders",
       T + "&symbol=BTCUSDT", SignedURL},
      {"CancelAllOpenAlgoOrders", [](F& r) { return r.CancelAllOpenAlgoOrders("BTCUSDT"); }, "DELETE",
       "/fapi/v1/algoOpenOrders", "symbol=BTCUSDT&" + T, SignedURL},
      {"QueryOrder", [](F& r) { return r.QueryOrder("BTCUSDT", 5, "x"); }, "GET", "/fapi/v1/order",
       "symbol=BTCUSDT&" + T + "&orderId=5&origClientOrderId=x", SignedURL},
      {"CancelOrder", [](F& r) { return r.CancelOrder("BTCUSDT", 5, ""); }, "DELETE", "/fapi/v1/order",
       "symbol=BTCUSDT&" + T + "&orderId=5", SignedURL},
      {"CancelAllOpenOrders", [](F& r) { return r.CancelAllOpenOrders("BTCUSDT"); }, "DELETE", "/fapi/v1/allOpenOrders",
       "symbol=BTCUSDT&" + T, SignedURL},
      {"AutoCancelAllOpenOrders as a form body", [](F& r) { return r.AutoCancelAllOpenOrders("BTCUSDT", 120000); },
       "POST", "/fapi/v1/countdownCancelAll", "symbol=BTCUSDT&countdownTime=120000&" + T, SignedBody},
      {"QueryCurrentOpenOrder", [](F& r) { return r.QueryCurrentOpenOrder("BTCUSDT", 0, "x"); }, "GET",
       "/fapi/v1/openOrder", "symbol=BTCUSDT&" + T + "&origClientOrderId=x", SignedURL},
      {"GetOpenOrders", [](F& r) { return r.GetOpenOrders("BTCUSDT"); }, "GET", "/fapi/v1/openOrders",
       T + "&symbol=BTCUSDT", SignedURL},
      {"GetAllOrders negative id", [](F& r) { return r.GetAllOrders("BTCUSDT", -1, 0, 0, 500); }, "GET",
       "/fapi/v1/allOrders", "symbol=BTCUSDT&limit=500&" + T, SignedURL},
      {"GetAccountBalance version 2", [](F& r) { return r.GetAccountBalance(); }, "GET", "/fapi/v2/balance", T,
       SignedURL},
      {"GetAccountInformation version 2", [](F& r) { return r.GetAccountInformation(); }, "GET", "/fapi/v2/account",
       T, SignedURL},
      {"ChangeInitialLeverage", [](F& r) { return r.ChangeInitialLeverage("BTCUSDT", 20); }, "POST",
       "/fapi/v1/leverage", "symbol=BTCUSDT&leverage=20&" + T, SignedURL},
      {"ChangeMarginType", [](F& r) { return r.ChangeMarginType("BTCUSDT", "ISOLATED"); }, "POST",
       "/fapi/v1/marginType", "symbol=BTCUSDT&marginType=ISOLATED&" + T, SignedURL},
      {"ModifyIsolatedPositionMargin as a form body",
       [](F& r) { return r.ModifyIsolatedPositionMargin("BTCUSDT", 100, 1, "LONG"); }, "POST",
       "/fapi/v1/positionMargin", "symbol=BTCUSDT&amount=100.00000000&type=1&" + T + "&positionSide=LONG",
       SignedBody},
      {"GetPositionMarginChangeHistory type -1",
       [](F& r) { return r.GetPositionMarginChangeHistory("BTCUSDT", -1, 0, 0, 50); }, "GET",
       "/fapi/v1/positionMargin/history", "symbol=BTCUSDT&limit=50&" + T + "&type=-1", SignedURL},
      {"GetPositionInformation version 2", [](F& r) { return r.GetPositionInformation(""); }, "GET",
       "/fapi/v2/positionRisk", T, SignedURL},
      {"GetAccountTradeList", [](F& r) { return r.GetAccountTradeList("BTCUSDT", 1, 0, 0, 50); }, "GET",
       "/fapi/v1/userTrades", "symbol=BTCUSDT&" + T + "&limit=50&startTime=1", SignedURL},
      {"GetIncomeHistory", [](F& r) { return r.GetIncomeHistory("", "FUNDING_FEE", 0, 0, 100); }, "GET",
       "/fapi/v1/income", T + "&limit=100&incomeType=FUNDING_FEE", SignedURL},
      {"GetNotionalLeverageBracket", [](F& r) { return r.GetNotionalLeverageBracket("BTCUSDT"); }, "GET",
       "/fapi/v1/leverageBracket", T + "&symbol=BTCUSDT", SignedURL},
  };
  // Two rows, AutoCancelAllOpenOrders and ModifyIsolatedPositionMargin, must send a signed form
  // body; every other signed row signs in the URL.
  Check(rest, ops);
}

// The same object follows FuturesContracts at every call: the COIN-M base path and
// version 1 account paths, the statistics still at the host root.
TEST_F(BinanceRESTOperations, CoinMarginedFuturesByTheContractsAtEachCall) {
  // A fresh client: it starts on the USD-M contracts, which the ping below confirms before the
  // switch.
  TvrxHTTP_API_Binance_Futures_Rest rest(nullptr);
  test::PrepareBinanceClient(*Fixture, rest);
  using F = TvrxHTTP_API_Binance_Futures_Rest;
  // Checked before FuturesContracts is changed, so the later /dapi paths prove the same object
  // changes paths at the next call and not only when it is built.
  EXPECT_TRUE(rest.Ping());
  EXPECT_EQ(Fixture->LastRequest().Path, "/fapi/v1/ping");
  // Set once between calls. From here on, each request uses the COIN-M base path and the version 1
  // account paths.
  rest.FuturesContracts = bfchCOIN;
  // On COIN-M, the statistics send "pair" instead of "symbol". Open interest and taker volume also
  // send contractType, which is ALL when the caller gives none.
  const std::vector<TOperation<F>> ops = {
      {"Ping", [](F& r) { return std::string(r.Ping() ? "true" : "false"); }, "GET", "/dapi/v1/ping", "", Unsigned},
      {"GetAccountBalance version 1", [](F& r) { return r.GetAccountBalance(); }, "GET", "/dapi/v1/balance", T,
       SignedURL},
      {"GetAccountInformation version 1", [](F& r) { return r.GetAccountInformation(); }, "GET", "/dapi/v1/account",
       T, SignedURL},
      {"GetPositionInformation version 1", [](F& r) { return r.GetPositionInformation("BTCUSD_PERP"); }, "GET",
       "/dapi/v1/positionRisk", T + "&symbol=BTCUSD_PERP", SignedURL},
      {"PlaceMarketOrder", [](F& r) { return r.PlaceMarketOrder(bosSell, "BTCUSD_PERP", 2); }, "POST",
       "/dapi/v1/order", "symbol=BTCUSD_PERP&side=SELL&type=MARKET&" + T + "&positionSide=BOTH&quantity=2.00000000",
       SignedURL},
      // COIN-M keeps its conditional orders among its plain orders.
      {"PlaceStopOrder a plain order", [](F& r) { return r.PlaceStopOrder(bosSell, "BTCUSD_PERP", 2, 3, 0); }, "POST",
       "/dapi/v1/order",
       "symbol=BTCUSD_PERP&side=SELL&type=STOP_MARKET&" + T +
           "&positionSide=BOTH&quantity=2.00000000&reduceOnly=false&stopPrice=3.00000000",
       SignedURL},
      // COIN-M counts its statistics per pair, open interest and taker volume per
      // contract type too (all of them unless the caller names one).
      {"GetOpenInterestStatistics at the host root",
       [](F& r) { return r.GetOpenInterestStatistics("BTCUSD", oip1h, 5, 0, 0); }, "GET",
       "/futures/data/openInterestHist", "pair=BTCUSD&contractType=ALL&period=1h&limit=5", Unsigned},
      {"GetOpenInterestStatistics of one contract type",
       [](F& r) { return r.GetOpenInterestStatistics("BTCUSD", oip1h, 5, 0, 0, "PERPETUAL"); }, "GET",
       "/futures/data/openInterestHist", "pair=BTCUSD&contractType=PERPETUAL&period=1h&limit=5", Unsigned},
      {"GetTopTraderAccountRatio", [](F& r) { return r.GetTopTraderAccountRatio("BTCUSD", oip1d, 10, 1, 2); }, "GET",
       "/futures/data/topLongShortAccountRatio", "pair=BTCUSD&period=1d&limit=10&startTime=1&endTime=2", Unsigned},
      {"GetTopTraderPositionRatio", [](F& r) { return r.GetTopTraderPositionRatio("BTCUSD", oip12h, 10, 0, 0); },
       "GET", "/futures/data/topLongShortPositionRatio", "pair=BTCUSD&period=12h&limit=10", Unsigned},
      {"GetGlobalAccountRatio", [](F& r) { return r.GetGlobalAccountRatio("BTCUSD", oip4h, 10, 0, 0); }, "GET",
       "/futures/data/globalLongShortAccountRatio", "pair=BTCUSD&period=4h&limit=10", Unsigned},
      {"GetTakerVolume", [](F& r) { return r.GetTakerVolume("BTCUSD", oip15m, 10, 0, 0, "CURRENT_QUARTER"); }, "GET",
       "/futures/data/takerBuySellVol", "pair=BTCUSD&contractType=CURRENT_QUARTER&period=15m&limit=10", Unsigned},
  };
  // A futures client again, so this reuses the Check instantiation and ccxt table of the USD-M
  // test.
  Check(rest, ops);
}

}  // namespace
}  // namespace binance_rest_operations_test
}  // namespace vrx
