// Every operation of the Coinbase exchange REST client, called once against the
// Coinbase fixture (which refuses another verb and an unknown path): the verb and path
// each sends, held against ccxt's endpoint list of "coinbaseexchange".
#include "apis/rest/coinbase/vrxHTTP_API_Coinbase.h"

#include "core/base/vrxBase_Encoding.h"

#include "../common/RESTEndpointTable.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace coinbase_endpoint_table_test {
namespace {

// Each request the client signs is checked by the fixture against this key and the secret and
// passphrase it is paired with. The command at the start of the test registers that pairing.
const std::string kKey = "vrx-coinbase-key";
// The secret is held in Base64-encoded form. The same encoded string is registered with the
// fixture and set as the client's ApiSecret, so both sides start from identical text.
const std::string kSecret = vrxEncodeBase64("vrx-coinbase-secret-0123456789-abcdefghijklmnopq");
// The passphrase is sent to the fixture and set on the client unchanged, just like the key.
const std::string kPassphrase = "vrx pass";

// docs.cdp.coinbase.com/exchange/reference/exchangerestapi_getcurrency ("Get a currency");
// ccxt lists only the list of currencies.
const std::vector<TDocumentedEndpoint> kDocumented = {
    {"GET", "/currencies/{currency_id}", "Coinbase Exchange REST API reference, Get a currency"},
};

// Builds the table of allowed verb and path pairs from ccxt's coinbaseexchange list plus the
// documented extras. It then runs every client operation once against the fixture and holds each
// sent request against both its expected pair and the table.
TEST(CoinbaseEndpointTable, EveryOperationSendsAVerbAndPathCcxtLists) {
  // The endpoint table at AddCcxt is filled from the npm ccxt package. Without that package there
  // is nothing to compare against, so the test is skipped rather than failed.
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TRestFixture fixture(true, "interop/services/coinbase_fixture.py");
  // Builds the JSON {"cmd": "keys", "keys": {key: [secret, passphrase]}} by plain string
  // concatenation with no escaping. That works only because none of the three values holds a quote
  // or a backslash; Base64 output uses letters, digits, '+', '/' and '='.
  fixture.Command(R"({"cmd": "keys", "keys": {")" + kKey + R"(": [")" + kSecret + R"(", ")" + kPassphrase +
                  R"("]}})");
  TEndpointTable table;
  // Loads every endpoint that ccxt lists for coinbaseexchange into the table.
  table.AddCcxt("", "coinbaseexchange");
  // Adds GET /currencies/{currency_id}, which ccxt lacks. Without it, the GetCurrency operation at
  // the end of the list would send a path the table does not hold.
  table.AddDocumented(kDocumented);
  auto rest = TComponent::Create<TvrxHTTP_API_Coinbase_Rest>();
  // Every operation's path is appended to this base, so all requests reach the fixture's root.
  rest->CoinbaseOptions().Endpoint = fixture.URL("");
  rest->CoinbaseOptions().ApiKey = kKey;
  rest->CoinbaseOptions().ApiSecret = kSecret;
  rest->CoinbaseOptions().Passphrase = kPassphrase;
  // Makes the client trust the fixture's certificate authority, so the TLS connection to the
  // fixture can be set up.
  rest->TLSOptions().RootCertFile = fixture.CAFile();
  // Every lambda below captures r by reference. This is valid because rest lives until the end of
  // the test, after CheckOperations has run.
  auto& r = *rest;
  // A GTC limit order for BTC-USD (price 30000, size 0.01) used only by PlaceNewOrder. The other
  // placement calls take their values as arguments.
  TvrxHTTPCoinbaseOrder order;
  order.Product_id = "BTC-USD";
  order.Price = 30000;
  order.Size = 0.01;
  order.TimeInForce = cbtfGTC;
  // A fixed instant of Unix time 1700000000. The report calls use date and date + 1 as start and
  // end, so the end always lies after the start.
  const TDateTime date = vrxUnixToDateTime(1700000000);
  // Each entry holds a name, a lambda that calls one operation with sample arguments, and the verb
  // and path it must send. Several operations share a path, so here only the verb and path tell
  // them apart. For example, all four order placements expect POST /orders, both fills lookups
  // expect GET /fills, and both deposit and withdrawal listings expect GET /transfers.
  const std::vector<TRestOperation> operations = {
      {"ListAccounts", [&] { return r.ListAccounts(); }, "GET", "/accounts"},
      {"GetAccount", [&] { return r.GetAccount("acc-1"); }, "GET", "/accounts/acc-1"},
      {"GetAccountHistory", [&] { return r.GetAccountHistory("acc-1"); }, "GET", "/accounts/acc-1/ledger"},
      {"GetHolds", [&] { return r.GetHolds("acc-1"); }, "GET", "/accounts/acc-1/holds"},
      {"PlaceNewOrder", [&] { return r.PlaceNewOrder(order); }, "POST", "/orders"},
      {"PlaceMarketOrder", [&] { return r.PlaceMarketOrder(coisSell, "BTC-USD", 0.01, false, ""); }, "POST", "/orders"},
      {"PlaceLimitOrder", [&] { return r.PlaceLimitOrder(coisBuy, "BTC-USD", 0.01, 30000, cbtfGTC, true, ""); },
       "POST", "/orders"},
      {"PlaceStopOrder", [&] { return r.PlaceStopOrder(coisSell, "BTC-USD", 0.01, 29000, 28990, costLoss, ""); },
       "POST", "/orders"},
      {"CancelOrder", [&] { return r.CancelOrder("ord-1"); }, "DELETE", "/orders/ord-1"},
      {"CancelOrdersClient", [&] { return r.CancelOrdersClient("c-1"); }, "DELETE", "/orders/client:c-1"},
      {"CancelAllOrders", [&] { return r.CancelAllOrders(); }, "DELETE", "/orders"},
      {"ListOrders", [&] { return r.ListOrders("BTC-USD", {cbosOpen}); }, "GET", "/orders"},
      {"GetOrder", [&] { return r.GetOrder("ord-1"); }, "GET", "/orders/ord-1"},
      {"GetOrdersClient", [&] { return r.GetOrdersClient("c-1"); }, "GET", "/orders/client:c-1"},
      {"GetFillsByOrderId", [&] { return r.GetFillsByOrderId("ord-1"); }, "GET", "/fills"},
      {"GetFillsByProductId", [&] { return r.GetFillsByProductId("BTC-USD"); }, "GET", "/fills"},
      {"GetCurrentExchangeLimits", [&] { return r.GetCurrentExchangeLimits(); }, "GET", "/users/self/exchange-limits"},
      {"ListDeposits", [&] { return r.ListDeposits("prof-1", 0, 0, 100); }, "GET", "/transfers"},
      {"GetDeposit", [&] { return r.GetDeposit("tr-1"); }, "GET", "/transfers/tr-1"},
      {"DepositPaymentMethod", [&] { return r.DepositPaymentMethod(10, "USD", "pm-1"); }, "POST",
       "/deposits/payment-method"},
      {"DepositCoinbase", [&] { return r.DepositCoinbase(10, "USD", "cb-1"); }, "POST", "/deposits/coinbase-account"},
      {"DepositGenerateAddress", [&] { return r.DepositGenerateAddress("cb-1"); }, "POST",
       "/coinbase-accounts/cb-1/addresses"},
      {"ListWithdrawals", [&] { return r.ListWithdrawals("prof-1", 0, 0, 100); }, "GET", "/transfers"},
      {"GetWithdrawal", [&] { return r.GetWithdrawal("tr-1"); }, "GET", "/transfers/tr-1"},
      {"WithdrawalPaymentMethod", [&] { return r.WithdrawalPaymentMethod(10, "USD", "pm-1"); }, "POST",
       "/withdrawals/payment-method"},
      {"WithdrawalCoinbase", [&] { return r.WithdrawalCoinbase(10, "USD", "cb-1", ""); }, "POST",
       "/withdrawals/coinbase-account"},
      {"WithdrawalCrypto",
       [&] { return r.WithdrawalCrypto(0.5, "BTC", "bc1qaddress", "", "", true, "", 0, "", ""); }, "POST",
       "/withdrawals/crypto"},
      {"GetWithdrawalFeeEstimate", [&] { return r.GetWithdrawalFeeEstimate("BTC", "bc1qaddress", ""); }, "GET",
       "/withdrawals/fee-estimate"},
      {"CreateConversion", [&] { return r.CreateConversion("USD", "USDC", 10); }, "POST", "/conversions"},
      {"ListPaymentMethods", [&] { return r.ListPaymentMethods(); }, "GET", "/payment-methods"},
      {"CoinbaseListAccounts", [&] { return r.CoinbaseListAccounts(); }, "GET", "/coinbase-accounts"},
      {"GetFees", [&] { return r.GetFees(); }, "GET", "/fees"},
      {"CreateReportFills", [&] { return r.CreateReportFills(date, date + 1, "BTC-USD", "csv", ""); }, "POST",
       "/reports"},
      {"CreateReportAccount", [&] { return r.CreateReportAccount(date, date + 1, "acc-1", "csv", ""); }, "POST",
       "/reports"},
      {"GetReportStatus", [&] { return r.GetReportStatus("rep-1"); }, "GET", "/reports/rep-1"},
      {"ListProfiles", [&] { return r.ListProfiles(true); }, "GET", "/profiles"},
      {"GetProfile", [&] { return r.GetProfile("prof-1"); }, "GET", "/profiles/prof-1"},
      {"CreateProfileTransfer", [&] { return r.CreateProfileTransfer("prof-1", "prof-2", "USD", 10); }, "POST",
       "/profiles/transfer"},
      {"GetMarginProfileInformation", [&] { return r.GetMarginProfileInformation("BTC-USD"); }, "GET",
       "/margin/profile_information"},
      {"GetMarginBuyingPower", [&] { return r.GetMarginBuyingPower("BTC-USD"); }, "GET", "/margin/buying_power"},
      {"GetMarginWithdrawalPower", [&] { return r.GetMarginWithdrawalPower("USD"); }, "GET",
       "/margin/withdrawal_power"},
      {"GetMarginAllWithdrawalPowers", [&] { return r.GetMarginAllWithdrawalPowers(); }, "GET",
       "/margin/withdrawal_power_all"},
      {"GetMarginExitPlan", [&] { return r.GetMarginExitPlan(); }, "GET", "/margin/exit_plan"},
      {"GetMarginListLiquidationHistory", [&] { return r.GetMarginListLiquidationHistory(date); }, "GET",
       "/margin/liquidation_history"},
      {"GetMarginPositionRefreshAmounts", [&] { return r.GetMarginPositionRefreshAmounts(); }, "GET",
       "/margin/position_refresh_amounts"},
      {"GetMarginStatus", [&] { return r.GetMarginStatus(); }, "GET", "/margin/status"},
      {"GetOracle", [&] { return r.GetOracle(); }, "GET", "/oracle"},
      {"GetProducts", [&] { return r.GetProducts(); }, "GET", "/products"},
      {"GetSingleProduct", [&] { return r.GetSingleProduct("BTC-USD"); }, "GET", "/products/BTC-USD"},
      {"GetProductOrderBook", [&] { return r.GetProductOrderBook("BTC-USD"); }, "GET", "/products/BTC-USD/book"},
      {"GetProductTicker", [&] { return r.GetProductTicker("BTC-USD"); }, "GET", "/products/BTC-USD/ticker"},
      {"GetTrades", [&] { return r.GetTrades("BTC-USD"); }, "GET", "/products/BTC-USD/trades"},
      {"GetHistoricRates", [&] { return r.GetHistoricRates("BTC-USD"); }, "GET", "/products/BTC-USD/candles"},
      {"Get24hrStats", [&] { return r.Get24hrStats("BTC-USD"); }, "GET", "/products/BTC-USD/stats"},
      {"GetCurrencies", [&] { return r.GetCurrencies(); }, "GET", "/currencies"},
      {"GetCurrency", [&] { return r.GetCurrency("BTC"); }, "GET", "/currencies/BTC"},
      {"GetTime", [&] { return r.GetTime(); }, "GET", "/time"},
  };
  // The last argument decides from the fixture's answer text whether an operation succeeded.
  CheckOperations(fixture, table, operations, [](const std::string& aAnswer) {
    // An answer counts only if it is non-empty and has no "message" field. An empty body or
    // {"message":"..."} is rejected, while [] or {"id":"x"} is accepted.
    return !aAnswer.empty() && aAnswer.find("\"message\"") == std::string::npos;
  });
}

}  // namespace
}  // namespace coinbase_endpoint_table_test
}  // namespace vrx::test
