#include "apis/rest/threecommas/vrxHTTP_API_3Commas.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"

namespace vrx {

namespace {

constexpr const char* kApiPath = "/public/api";

void AddTextMember(TvrxJSON& aDoc, const char* aName, std::string_view aValue) {
  aDoc.AddPair(aName, vrxRESTJSONString(aValue));
}

// A nested object member; its document takes the members.
TvrxJSON& AddChild(TvrxJSON& aDoc, const char* aName) { return *aDoc.AddObject(aName, "")->GetJSONObject(); }

}  // namespace

std::string vrxThreeCommasSignature(std::string_view aSecret, std::string_view aPathAndQuery,
                                    std::string_view aBody) {
  const size_t mark = aPathAndQuery.find('?');
  std::string text(aPathAndQuery.substr(0, mark));
  std::string params = mark == std::string_view::npos ? std::string() : std::string(aPathAndQuery.substr(mark + 1));
  params += aBody;
  if (!params.empty()) text += "?" + params;
  return vrxHMACSHA256Text(text, aSecret, false);
}

std::string vrxThreeCommasText(TvrxHTTPThreeCommasOrderSide aValue) {
  static const char* const texts[] = {"", "buy", "sell"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxThreeCommasText(TvrxHTTPThreeCommasOrderType aValue) {
  static const char* const texts[] = {"", "market", "limit", "conditional"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxThreeCommasText(TvrxHTTPThreeCommasPriceType aValue) {
  static const char* const texts[] = {"", "bid", "ask", "last"};
  return vrxRESTTextOf(texts, aValue);
}
std::string vrxThreeCommasText(TvrxHTTPThreeCommasLeverageType aValue) {
  static const char* const texts[] = {"", "custom", "cross"};
  return vrxRESTTextOf(texts, aValue);
}

std::string vrxThreeCommasFloatText(double aValue) { return vrxRESTFloatText(aValue, 10); }

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPThreeCommasLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPThreeCommas_Options, TPersistent, *this = *s;)

// ---- The smart-trade record ----

TvrxHTTPThreeCommasOrderPrice& TvrxHTTPThreeCommasOrderConditional::Price() {
  if (!FPrice) FPrice = std::make_unique<TvrxHTTPThreeCommasOrderPrice>();
  return *FPrice;
}

TvrxHTTPThreeCommasOrderTrailing& TvrxHTTPThreeCommasOrderConditional::Trailing() {
  if (!FTrailing) FTrailing = std::make_unique<TvrxHTTPThreeCommasOrderTrailing>();
  return *FTrailing;
}

TvrxHTTPThreeCommasOrderConditional& TvrxHTTPThreeCommasOrderPosition::Conditional() {
  if (!FConditional) FConditional = std::make_unique<TvrxHTTPThreeCommasOrderConditional>();
  return *FConditional;
}

TvrxHTTPThreeCommasOrderPrice& TvrxHTTPThreeCommasOrderPosition::Price() {
  if (!FPrice) FPrice = std::make_unique<TvrxHTTPThreeCommasOrderPrice>();
  return *FPrice;
}

TvrxHTTPThreeCommasOrderLeverage& TvrxHTTPThreeCommasOrder::Leverage() {
  if (!FLeverage) FLeverage = std::make_unique<TvrxHTTPThreeCommasOrderLeverage>();
  return *FLeverage;
}

TvrxHTTPThreeCommasOrderPosition& TvrxHTTPThreeCommasOrder::Position() {
  if (!FPosition) FPosition = std::make_unique<TvrxHTTPThreeCommasOrderPosition>();
  return *FPosition;
}

std::string TvrxHTTPThreeCommasOrder::GetJSON() {
  TvrxJSON doc;
  doc.AddPair("account_id", AccountId);
  AddTextMember(doc, "pair", Pair);
  AddTextMember(doc, "instant", Instant ? "true" : "false");
  TvrxHTTPThreeCommasOrderLeverage& leverage = Leverage();
  if (leverage.Enabled) {
    TvrxJSON& l = AddChild(doc, "leverage");
    AddTextMember(l, "enabled", "true");
    AddTextMember(l, "type", vrxThreeCommasText(leverage._Type));
    l.AddPair("value", leverage.Value);
  }
  TvrxHTTPThreeCommasOrderPosition& position = Position();
  TvrxJSON& p = AddChild(doc, "position");
  AddTextMember(p, "type", vrxThreeCommasText(position._Type));
  AddTextMember(AddChild(p, "units"), "value", vrxThreeCommasFloatText(position.Units));
  // No price is 0; NaN or a price below 0 is refused, never taken for "no price".
  if (position.Price().Value != 0)
    AddTextMember(AddChild(p, "price"), "value",
                  vrxThreeCommasFloatText(vrxRESTPositive(position.Price().Value, "Price")));
  AddTextMember(p, "order_type", vrxThreeCommasText(position.OrderType));
  if (position.OrderType == ot3cConditional) {
    TvrxHTTPThreeCommasOrderConditional& conditional = position.Conditional();
    TvrxJSON& c = AddChild(p, "conditional");
    TvrxJSON& price = AddChild(c, "price");
    // A number here, as the service reads it, written from the checked text (a
    // double written by the JSON writer keeps 15 digits).
    price.AddNumber("value", vrxRESTNumberText(conditional.Price().Value, 10));
    AddTextMember(price, "type", vrxThreeCommasText(conditional.Price()._Type));
    AddTextMember(c, "order_type", vrxThreeCommasText(conditional.OrderType));
    if (conditional.Trailing().Enabled) {
      TvrxJSON& t = AddChild(c, "trailing");
      AddTextMember(t, "enabled", "true");
      AddTextMember(t, "percent", vrxThreeCommasFloatText(conditional.Trailing().Percent));
    }
  }
  return doc.Text();
}

// ---- Base ----

// "APIKEY" and "Signature" hold "key" and "sign", which the one redaction routine
// hides in traffic logs and error texts as it is.
TvrxHTTP_API_3Commas::TvrxHTTP_API_3Commas(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {}

std::string TvrxHTTP_API_3Commas::GetBaseURL() const { return FThreeCommas.Endpoint + kApiPath; }

void TvrxHTTP_API_3Commas::DoSyncLogOptions() {
  const TvrxHTTPThreeCommasLog_Options& log = FThreeCommas.LogOptions;
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_3Commas::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                               const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_3Commas::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                                const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_3Commas::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                                  const TvrxStringList* aHeaders, const std::string& aBody) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return Delete(url, aHeaders, aBody);
}

void TvrxHTTP_API_3Commas::DoSignRequest(const std::string& aPath, const std::string& aParams,
                                         TvrxStringList& aHeaders) {
  aHeaders.push_back("APIKEY: " + FThreeCommas.ApiKey);
  aHeaders.push_back("Signature: " + vrxThreeCommasSignature(FThreeCommas.ApiSecret, kApiPath + aPath, aParams));
}

std::string TvrxHTTP_API_3Commas::DoSignedGetRequest(const std::string& aPath) {
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest(aPath, "", headers);
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_3Commas::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest(aPath, aBody, headers);
  return DoPostRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_3Commas::DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest(aPath, aBody, headers);
  return DoDeleteRequest(aPath, "", &headers, aBody);
}

// ---- Operations ----

namespace {

std::string AccountPath(int32_t aAccountId, const char* aRest = "") {
  return "/ver1/accounts/" + std::to_string(aAccountId) + aRest;
}

std::string SmartTradePath(int32_t aId, const char* aRest = "") {
  return "/v2/smart_trades/" + std::to_string(aId) + aRest;
}

}  // namespace

std::string TvrxHTTP_API_3Commas_Rest::GetPing() { return DoGetRequest("/ver1/ping", "", nullptr); }

std::string TvrxHTTP_API_3Commas_Rest::GetServerTime() { return DoGetRequest("/ver1/time", "", nullptr); }

std::string TvrxHTTP_API_3Commas_Rest::GetAccounts() { return DoSignedGetRequest("/ver1/accounts"); }

std::string TvrxHTTP_API_3Commas_Rest::GetMarketList() {
  return DoGetRequest("/ver1/accounts/market_list", "", nullptr);
}

std::string TvrxHTTP_API_3Commas_Rest::GetMarketPairs(const std::string& aMarketCode) {
  TvrxRESTQuery q;
  q.AddText("market_code", aMarketCode);
  return DoGetRequest(vrxRESTPathWithQuery("/ver1/accounts/market_pairs", q), "", nullptr);
}

std::string TvrxHTTP_API_3Commas_Rest::GetCurrencyRatesWithLeverageData(const std::string& aMarketCode,
                                                                        const std::string& aPair) {
  TvrxRESTQuery q;
  q.Add("market_code", aMarketCode).Add("pair", aPair);
  return DoGetRequest(vrxRESTPathWithQuery("/ver1/accounts/currency_rates_with_leverage_data", q), "", nullptr);
}

std::string TvrxHTTP_API_3Commas_Rest::GetCurrencyRates(const std::string& aMarketCode, const std::string& aPair) {
  TvrxRESTQuery q;
  q.Add("market_code", aMarketCode).Add("pair", aPair);
  return DoGetRequest(vrxRESTPathWithQuery("/ver1/accounts/currency_rates", q), "", nullptr);
}

std::string TvrxHTTP_API_3Commas_Rest::GetBalances(int32_t aAccountId) {
  return DoSignedPostRequest(AccountPath(aAccountId, "/load_balances"), "");
}

std::string TvrxHTTP_API_3Commas_Rest::GetAccountTableData(int32_t aAccountId) {
  return DoSignedPostRequest(AccountPath(aAccountId, "/account_table_data"), "");
}

std::string TvrxHTTP_API_3Commas_Rest::GetAccountLeverage(int32_t aAccountId, const std::string& aPair) {
  TvrxRESTQuery q;
  q.Add("pair", aPair);
  return DoSignedGetRequest(vrxRESTPathWithQuery(AccountPath(aAccountId, "/leverage_data"), q));
}

std::string TvrxHTTP_API_3Commas_Rest::GetAccountInfo(int32_t aAccountId) {
  return DoSignedGetRequest(AccountPath(aAccountId));
}

std::string TvrxHTTP_API_3Commas_Rest::GetSmartTradeHistory() { return DoSignedGetRequest("/v2/smart_trades"); }

std::string TvrxHTTP_API_3Commas_Rest::CreateSmartTrade(TvrxHTTPThreeCommasOrder& aOrder) {
  return DoSignedPostRequest("/v2/smart_trades", aOrder.GetJSON());
}

std::string TvrxHTTP_API_3Commas_Rest::PlaceMarketOrder(int32_t aAccountId, TvrxHTTPThreeCommasOrderSide aOrderSide,
                                                        const std::string& aPair, double aQuantity) {
  TvrxHTTPThreeCommasOrder order;
  order.AccountId = aAccountId;
  order.Pair = aPair;
  order.Instant = true;
  order.Position()._Type = aOrderSide;
  order.Position().Units = aQuantity;
  order.Position().OrderType = ot3cMarket;
  return CreateSmartTrade(order);
}

std::string TvrxHTTP_API_3Commas_Rest::PlaceLimitOrder(int32_t aAccountId, TvrxHTTPThreeCommasOrderSide aOrderSide,
                                                       const std::string& aPair, double aQuantity, double aPrice) {
  TvrxHTTPThreeCommasOrder order;
  order.AccountId = aAccountId;
  order.Pair = aPair;
  order.Instant = true;
  order.Position()._Type = aOrderSide;
  order.Position().Units = aQuantity;
  order.Position().Price().Value = aPrice;
  order.Position().OrderType = ot3cLimit;
  return CreateSmartTrade(order);
}

std::string TvrxHTTP_API_3Commas_Rest::GetSmartTrade(int32_t aId) { return DoSignedGetRequest(SmartTradePath(aId)); }

std::string TvrxHTTP_API_3Commas_Rest::CancelSmartTrade(int32_t aId) {
  return DoSignedDeleteRequest(SmartTradePath(aId), "");
}

std::string TvrxHTTP_API_3Commas_Rest::CloseByMarketSmartTrade(int32_t aId) {
  return DoSignedPostRequest(SmartTradePath(aId, "/close_by_market"), "");
}

}  // namespace vrx
