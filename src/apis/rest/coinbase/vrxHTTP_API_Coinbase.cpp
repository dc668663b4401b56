/*
 * Builds and signs the requests of the service's exchange REST API and returns each answer body as
 * received. Public operations of TvrxHTTP_API_Coinbase_Rest turn their arguments into a path, a
 * percent-encoded query or a JSON body. They then call a DoSigned*Request helper, which starts the
 * header list with the content-type line, appends the four CB-ACCESS lines from DoSignRequest and
 * hands the same path and body to DoGet/Post/DeleteRequest. Those helpers sync the log switch, put
 * the sandbox or production origin in front and call the REST base. Market-data calls skip signing
 * and send no headers.
 */
#include "apis/rest/coinbase/vrxHTTP_API_Coinbase.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxJSON.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <array>
#include <ctime>

namespace vrx {

namespace {

// Each table is indexed by the ordinal of its enumeration in the header, so entries must stay in
// enumerator order. For example, cbtfGTT is 2 and kCoinbaseTimeInForce[2] is "GTT". A new
// enumerator needs its text at the same index.
constexpr std::array<const char*, 2> kCoinbaseOrderTypes = {"limit", "market"};
constexpr std::array<const char*, 2> kCoinbaseSides = {"buy", "sell"};
// The empty first entry of this and the next three tables belongs to the "none" value. GetJSON
// checks for that value before writing the field, so it never emits the empty text for stop, time
// in force, self-trade prevention or size type.
constexpr std::array<const char*, 3> kStops = {"", "loss", "entry"};
constexpr std::array<const char*, 5> kCoinbaseTimeInForce = {"", "GTC", "GTT", "IOC", "FOK"};
constexpr std::array<const char*, 5> kStp = {"", "dc", "co", "cn", "cb"};
constexpr std::array<const char*, 3> kSizeTypes = {"", "size", "funds"};

// The service's credential header names (most hold "key", "sign" or "passphrase"
// already; named here so the intent stays when the shared list changes).
struct TCoinbaseLogSecrets {
  // Registers the four header names through vrxAddLogSecretNames. This constructor runs only
  // through the function-local static in the client's constructor, so the call happens once per
  // process.
  TCoinbaseLogSecrets() {
    vrxAddLogSecretNames({"CB-ACCESS-KEY", "CB-ACCESS-SIGN", "CB-ACCESS-PASSPHRASE", "CB-ACCESS-TIMESTAMP"});
  }
};

// Every value goes in as a JSON string through vrxRESTJSONString, amounts included: they travel as
// their ten-decimal text. Only post_only, no_destination_tag and nonce use AddPair directly, so
// they keep a Boolean or number type.
void AddText(TvrxJSON& aBody, std::string_view aName, const std::string& aValue) {
  aBody.AddPair(aName, vrxRESTJSONString(aValue));
}
// Leaves the member out entirely for an empty value, so optional fields such as client_oid, email
// or fee never appear as "".
void AddTextIf(TvrxJSON& aBody, std::string_view aName, const std::string& aValue) {
  if (!aValue.empty()) AddText(aBody, aName, aValue);
}

}  // namespace

std::string vrxCoinbaseOrderTypeToString(TvrxHTTPCoinbaseOrderType aValue) {
  return vrxRESTTextOf(kCoinbaseOrderTypes, aValue);
}
std::string vrxCoinbaseOrderSideToString(TvrxHTTPCoinbaseOrderSide aValue) {
  return vrxRESTTextOf(kCoinbaseSides, aValue);
}
std::string vrxCoinbaseOrderStopToString(TvrxHTTPCoinbaseOrderStop aValue) { return vrxRESTTextOf(kStops, aValue); }
std::string vrxCoinbaseTimeInForceToString(TvrxHTTPCoinbaseTimeInForce aValue) {
  return vrxRESTTextOf(kCoinbaseTimeInForce, aValue);
}
std::string vrxCoinbaseSelfTradePreventionToString(TvrxHTTPCoinbaseSelfTradePrevention aValue) {
  return vrxRESTTextOf(kStp, aValue);
}
std::string vrxCoinbaseSizeTypeToString(TvrxHTTPCoinbaseSizeType aValue) { return vrxRESTTextOf(kSizeTypes, aValue); }

// Every amount and price in the bodies passes through here, so this text is both what the service
// receives and what the signature covers.
std::string vrxCoinbaseNumberText(double aValue) { return vrxRESTFloatText(aValue, 10); }

// A value of 0 selects the current time. Any other value is turned into Unix seconds text by
// vrxDateTimeToUnixText, parsed back with stoll and split as UTC by gmtime_r. Example: a value
// whose Unix text is "0" gives "1970-01-01T00:00:00Z".
std::string vrxCoinbaseDateText(TDateTime aDateTime) {
  const std::string unix = vrxDateTimeToUnixText(aDateTime == 0 ? vrxNow() : aDateTime, false);
  const time_t seconds = time_t(std::stoll(unix));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // For a four-digit year the format yields 20 characters plus the terminator, well within 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The message is a plain concatenation with no separators, in this order. Timestamp "100", method
// "GET", path "/accounts" and an empty body give "100GET/accounts". The key is the decoded bytes
// of the Base64 secret, not its text. A change in case, order or any byte of path or body makes
// the service's recomputed signature differ.
std::string vrxCoinbaseSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                                 std::string_view aBody, std::string_view aSecret) {
  std::string message(aTimestamp);
  message += aMethod;
  message += aPath;
  message += aBody;
  return vrxHMACSHA256(message, vrxDecodeBase64ToBytes(aSecret), true);
}

// ---- The order record ----

std::string TvrxHTTPCoinbaseOrder::GetJSON() {
  // type, side and product_id are always written. The remaining members depend on the order's
  // fields.
  TvrxJSON body;
  AddText(body, "type", vrxCoinbaseOrderTypeToString(_Type));
  AddText(body, "side", vrxCoinbaseOrderSideToString(Side));
  AddText(body, "product_id", Product_id);
  AddTextIf(body, "client_oid", Client_oid);
  // stp and the stop pair are written only when set; stop_price always accompanies stop.
  if (Stp != stpNone) AddText(body, "stp", vrxCoinbaseSelfTradePreventionToString(Stp));
  if (Stop != costNone) {
    AddText(body, "stop", vrxCoinbaseOrderStopToString(Stop));
    AddText(body, "stop_price", vrxCoinbaseNumberText(Stop_price));
  }
  // Limit orders carry price and size; PlaceStopOrder orders take this branch too. time_in_force
  // is written only when chosen, and cancel_after only with GTT and a non-empty text. post_only is
  // dropped for IOC and FOK even when Post_only is set. Example: GTC with Post_only gives
  // "post_only": true, while FOK with Post_only gives no such member.
  if (_Type == coioLimit) {
    AddText(body, "price", vrxCoinbaseNumberText(Price));
    AddText(body, "size", vrxCoinbaseNumberText(Size));
    if (TimeInForce != cbtfNone) AddText(body, "time_in_force", vrxCoinbaseTimeInForceToString(TimeInForce));
    if (TimeInForce == cbtfGTT) AddTextIf(body, "cancel_after", Cancel_after);
    // A flag the service reads as a JSON Boolean, sent only when asked (as its
    // connectors do); the text "false" is no Boolean.
    if (Post_only && TimeInForce != cbtfIOC && TimeInForce != cbtfFOK) body.AddPair("post_only", true);
  } else if (SizeType != csztNone) {
    // A market order names its amount "size" (base currency) or "funds" (quote
    // currency). Without a choice no amount is written (never a member without a
    // name): the service refuses the order and says why.
    AddText(body, vrxCoinbaseSizeTypeToString(SizeType), vrxCoinbaseNumberText(Size));
  }
  // This text is both the body DoSignedPostRequest signs and the body it sends.
  return body.Text();
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxHTTPCoinbaseLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPCoinbase_Options, TPersistent, *this = *s;)

// ---- The service base ----

TvrxHTTP_API_Coinbase::TvrxHTTP_API_Coinbase(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {
  // The function-local static is initialised on the first construction of any client, once per
  // process. Later constructions leave it as it is.
  static const TCoinbaseLogSecrets secrets;
}

std::string TvrxHTTP_API_Coinbase::GetBaseURL() const {
  // Read on every request, so changing SandBox or an endpoint takes effect on the next call. Every
  // path here starts with "/", so an origin ending in "/" would produce a double slash.
  return FCoinbaseOptions.SandBox ? FCoinbaseOptions.SandBoxEndpoint : FCoinbaseOptions.Endpoint;
}

void TvrxHTTP_API_Coinbase::DoSyncLogOptions() {
  const TvrxHTTPCoinbaseLog_Options& log = FCoinbaseOptions.LogOptions;
  // Only a change of the switch copies anything. The file name is copied before the switch, so the
  // base has it when logging turns on.
  if (FLog == log.Enabled) return;
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_Coinbase::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                                const TvrxStringList* aHeaders) {
  // Runs before every request, so a change to LogOptions made between calls applies to the next
  // request.
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  // Signed calls pass an empty aQuery because their query is already inside aPath, in the exact
  // form that was signed.
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_Coinbase::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                                 const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_Coinbase::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                                   const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  return Delete(url, aHeaders);
}

void TvrxHTTP_API_Coinbase::DoSignRequest(const std::string& aMethod, const std::string& aPath,
                                          const std::string& aBody, TvrxStringList& aHeaders) {
  // Clock gives milliseconds, and integer division keeps whole seconds: 1234567 ms gives "1234". A
  // null Clock falls back to vrxRESTUnixMs. The text is computed once because the same value must
  // go into both the signature and the CB-ACCESS-TIMESTAMP line.
  const std::string timestamp = std::to_string((Clock ? Clock() : vrxRESTUnixMs()) / 1000);
  // The lines are appended after what aHeaders already holds. The signed helpers start the list
  // with the content-type line.
  aHeaders.push_back("CB-ACCESS-KEY: " + FCoinbaseOptions.ApiKey);
  aHeaders.push_back("CB-ACCESS-SIGN: " +
                     vrxCoinbaseSignature(timestamp, aMethod, aPath, aBody, FCoinbaseOptions.ApiSecret));
  aHeaders.push_back("CB-ACCESS-TIMESTAMP: " + timestamp);
  aHeaders.push_back("CB-ACCESS-PASSPHRASE: " + FCoinbaseOptions.Passphrase);
}

std::string TvrxHTTP_API_Coinbase::DoSignedGetRequest(const std::string& aPath) {
  // The same path string, query included, goes to the signature and to the request, with an empty
  // body. The signed bytes therefore match what is sent.
  TvrxStringList headers{kvrxCoinbaseJSONContentType};
  DoSignRequest("GET", aPath, "", headers);
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_Coinbase::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{kvrxCoinbaseJSONContentType};
  // aBody is signed and sent unchanged. Altering the body between the two calls would break the
  // signature.
  DoSignRequest("POST", aPath, aBody, headers);
  return DoPostRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_Coinbase::DoSignedDeleteRequest(const std::string& aPath) {
  TvrxStringList headers{kvrxCoinbaseJSONContentType};
  DoSignRequest("DELETE", aPath, "", headers);
  return DoDeleteRequest(aPath, "", &headers);
}

// ---- Accounts, orders, fills, limits ----

std::string TvrxHTTP_API_Coinbase_Rest::ListAccounts() { return DoSignedGetRequest("/accounts"); }
std::string TvrxHTTP_API_Coinbase_Rest::GetAccount(const std::string& aAccountId) {
  // Identifiers pass through vrxRESTPathSegment before joining the path, so the encoded form is
  // what is both signed and sent.
  return DoSignedGetRequest("/accounts/" + vrxRESTPathSegment(aAccountId));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetAccountHistory(const std::string& aAccountId) {
  return DoSignedGetRequest("/accounts/" + vrxRESTPathSegment(aAccountId) + "/ledger");
}
std::string TvrxHTTP_API_Coinbase_Rest::GetHolds(const std::string& aAccountId) {
  return DoSignedGetRequest("/accounts/" + vrxRESTPathSegment(aAccountId) + "/holds");
}

std::string TvrxHTTP_API_Coinbase_Rest::DoPlaceNewOrder(TvrxHTTPCoinbaseOrder& aOrder) {
  return DoSignedPostRequest("/orders", aOrder.GetJSON());
}

// Forwards to the protected virtual DoPlaceNewOrder. Every order helper below goes through the
// same hook, so an override sees every order.
std::string TvrxHTTP_API_Coinbase_Rest::PlaceNewOrder(TvrxHTTPCoinbaseOrder& aOrder) { return DoPlaceNewOrder(aOrder); }

std::string TvrxHTTP_API_Coinbase_Rest::PlaceMarketOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                         double aAmount, bool aUseFunds,
                                                         const std::string& aClient_oid) {
  // A market order carries no price. The amount is written under "funds" when aUseFunds is set and
  // under "size" otherwise; SizeType here is never csztNone, so the amount is always written.
  TvrxHTTPCoinbaseOrder order;
  order._Type = coioMarket;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.Size = aAmount;
  order.SizeType = aUseFunds ? csztUseFunds : csztUseSize;
  order.Client_oid = aClient_oid;
  return DoPlaceNewOrder(order);
}

std::string TvrxHTTP_API_Coinbase_Rest::PlaceLimitOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                        double aSize, double aLimitPrice,
                                                        TvrxHTTPCoinbaseTimeInForce aTimeInForce, bool aPostOnly,
                                                        const std::string& aClient_oid) {
  // Stop stays costNone, so no stop fields are written. With aTimeInForce cbtfNone, no
  // time_in_force member is written.
  TvrxHTTPCoinbaseOrder order;
  order._Type = coioLimit;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.Size = aSize;
  order.Price = aLimitPrice;
  order.TimeInForce = aTimeInForce;
  order.Post_only = aPostOnly;
  order.Client_oid = aClient_oid;
  return DoPlaceNewOrder(order);
}

std::string TvrxHTTP_API_Coinbase_Rest::PlaceStopOrder(TvrxHTTPCoinbaseOrderSide aSide, const std::string& aProductId,
                                                       double aSize, double aStopPrice, double aLimitPrice,
                                                       TvrxHTTPCoinbaseOrderStop aStop,
                                                       const std::string& aClient_oid) {
  // Sent as a limit order with a stop: price and size as for any limit order, plus stop and
  // stop_price when aStop is not costNone. TimeInForce stays cbtfNone and Post_only stays false,
  // so neither member is written.
  TvrxHTTPCoinbaseOrder order;
  order._Type = coioLimit;
  order.Side = aSide;
  order.Product_id = aProductId;
  order.Size = aSize;
  order.Stop_price = aStopPrice;
  order.Stop = aStop;
  order.Price = aLimitPrice;
  order.Client_oid = aClient_oid;
  return DoPlaceNewOrder(order);
}

std::string TvrxHTTP_API_Coinbase_Rest::CancelOrder(const std::string& aOrderId) {
  return DoSignedDeleteRequest("/orders/" + vrxRESTPathSegment(aOrderId));
}
std::string TvrxHTTP_API_Coinbase_Rest::CancelOrdersClient(const std::string& aClient_oid) {
  // The "client:" prefix stays literal; only the client id after it is encoded.
  return DoSignedDeleteRequest("/orders/client:" + vrxRESTPathSegment(aClient_oid));
}
std::string TvrxHTTP_API_Coinbase_Rest::CancelAllOrders() { return DoSignedDeleteRequest("/orders"); }

std::string TvrxHTTP_API_Coinbase_Rest::ListOrders(const std::string& aProductId,
                                                   const TvrxHTTPCoinbaseOrderStatusSet& aStatus) {
  TvrxRESTQuery q;
  q.AddText("product_id", aProductId);
  // A set holding three statuses collapses to a single "status" of "all". Otherwise one "status"
  // item is added per member, in the order open, pending, active. {cbosOpen, cbosPending} gives
  // two items, open then pending, and an empty set gives none.
  if (aStatus.size() == 3) {
    q.Add("status", "all");
  } else {
    if (aStatus.count(cbosOpen)) q.Add("status", "open");
    if (aStatus.count(cbosPending)) q.Add("status", "pending");
    if (aStatus.count(cboActive)) q.Add("status", "active");
  }
  // vrxRESTPathWithQuery folds the query into the path, so it is signed exactly as sent.
  return DoSignedGetRequest(vrxRESTPathWithQuery("/orders", q));
}

std::string TvrxHTTP_API_Coinbase_Rest::GetOrder(const std::string& aOrderId) {
  return DoSignedGetRequest("/orders/" + vrxRESTPathSegment(aOrderId));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetOrdersClient(const std::string& aClient_oid) {
  return DoSignedGetRequest("/orders/client:" + vrxRESTPathSegment(aClient_oid));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetFillsByOrderId(const std::string& aOrderId) {
  TvrxRESTQuery q;
  // Both fill lookups use the same resource and differ only in the filter name.
  q.Add("order_id", aOrderId);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/fills", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetFillsByProductId(const std::string& aProductId) {
  TvrxRESTQuery q;
  q.Add("product_id", aProductId);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/fills", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetCurrentExchangeLimits() {
  return DoSignedGetRequest("/users/self/exchange-limits");
}

// ---- Deposits, withdrawals, conversions ----

std::string TvrxHTTP_API_Coinbase_Rest::Transfers(const char* aType, const std::string& aProfileId, TDateTime aBefore,
                                                  TDateTime aAfter, int32_t aLimit) {
  TvrxRESTQuery q;
  // type comes from the caller: "deposit" or "withdraw".
  q.Add("type", aType).AddText("profile_id", aProfileId);
  // A date of 0 or below leaves that bound out. A date above 0 is formatted by
  // vrxCoinbaseDateText.
  if (aBefore > 0) q.Add("before", vrxCoinbaseDateText(aBefore));
  if (aAfter > 0) q.Add("after", vrxCoinbaseDateText(aAfter));
  // A limit of 50 gives limit=50, while 100 leaves the item out.
  if (aLimit <= 99) q.Add("limit", std::to_string(aLimit));
  return DoSignedGetRequest(vrxRESTPathWithQuery("/transfers", q));
}

std::string TvrxHTTP_API_Coinbase_Rest::ListDeposits(const std::string& aProfileId, TDateTime aBefore,
                                                     TDateTime aAfter, int32_t aLimit) {
  // ListDeposits and ListWithdrawals share Transfers and differ only in the type text. GetDeposit
  // and GetWithdrawal both read /transfers/ with the id.
  return Transfers("deposit", aProfileId, aBefore, aAfter, aLimit);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetDeposit(const std::string& aTransferId) {
  return DoSignedGetRequest("/transfers/" + vrxRESTPathSegment(aTransferId));
}

std::string TvrxHTTP_API_Coinbase_Rest::DepositPaymentMethod(double aAmount, const std::string& aCurrency,
                                                             const std::string& aPaymentMethodId) {
  TvrxJSON body;
  // Deposit amounts go straight to vrxCoinbaseNumberText, without the vrxRESTPositive check used
  // by the withdrawals.
  AddText(body, "amount", vrxCoinbaseNumberText(aAmount));
  AddText(body, "currency", aCurrency);
  AddText(body, "payment_method_id", aPaymentMethodId);
  return DoSignedPostRequest("/deposits/payment-method", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::DepositCoinbase(double aAmount, const std::string& aCurrency,
                                                        const std::string& aCoinbaseAccountId) {
  TvrxJSON body;
  AddText(body, "amount", vrxCoinbaseNumberText(aAmount));
  AddText(body, "currency", aCurrency);
  AddText(body, "coinbase_account_id", aCoinbaseAccountId);
  return DoSignedPostRequest("/deposits/coinbase-account", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::DepositGenerateAddress(const std::string& aCoinbaseAccountId) {
  // Signed and sent with an empty body.
  return DoSignedPostRequest("/coinbase-accounts/" + vrxRESTPathSegment(aCoinbaseAccountId) + "/addresses", "");
}

std::string TvrxHTTP_API_Coinbase_Rest::ListWithdrawals(const std::string& aProfileId, TDateTime aBefore,
                                                        TDateTime aAfter, int32_t aLimit) {
  return Transfers("withdraw", aProfileId, aBefore, aAfter, aLimit);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetWithdrawal(const std::string& aTransferId) {
  return DoSignedGetRequest("/transfers/" + vrxRESTPathSegment(aTransferId));
}

std::string TvrxHTTP_API_Coinbase_Rest::WithdrawalPaymentMethod(double aAmount, const std::string& aCurrency,
                                                                const std::string& aPaymentMethodId) {
  TvrxJSON body;
  // vrxRESTPositive runs while the body is built, before DoSignedPostRequest. A refused amount
  // therefore stops the call before anything is sent.
  AddText(body, "amount", vrxCoinbaseNumberText(vrxRESTPositive(aAmount, "Amount")));
  AddText(body, "currency", aCurrency);
  AddText(body, "payment_method_id", aPaymentMethodId);
  return DoSignedPostRequest("/withdrawals/payment-method", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::WithdrawalCoinbase(double aAmount, const std::string& aCurrency,
                                                           const std::string& aCoinbaseAccountId,
                                                           const std::string& aProfileId) {
  TvrxJSON body;
  // profile_id is written only when given, and it is the first member.
  AddTextIf(body, "profile_id", aProfileId);
  AddText(body, "amount", vrxCoinbaseNumberText(vrxRESTPositive(aAmount, "Amount")));
  AddText(body, "currency", aCurrency);
  AddText(body, "coinbase_account_id", aCoinbaseAccountId);
  return DoSignedPostRequest("/withdrawals/coinbase-account", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::WithdrawalCrypto(double aAmount, const std::string& aCurrency,
                                                         const std::string& aCryptoAddress,
                                                         const std::string& aProfileId,
                                                         const std::string& aDestinationTag, bool aNoDestinationTag,
                                                         const std::string& aTwoFactorCode, int32_t aNonce,
                                                         const std::string& aFee, const std::string& aNetwork) {
  TvrxJSON body;
  AddText(body, "amount", vrxCoinbaseNumberText(vrxRESTPositive(aAmount, "Amount")));
  AddText(body, "currency", aCurrency);
  AddText(body, "crypto_address", aCryptoAddress);
  AddTextIf(body, "profile_id", aProfileId);
  // The service requires the opt-out whenever no tag is given (a currency with tags
  // refuses the withdrawal without either); a tag that is given goes alone.
  AddTextIf(body, "destination_tag", aDestinationTag);
  if (aDestinationTag.empty()) body.AddPair("no_destination_tag", true);
  AddTextIf(body, "two_factor_code", aTwoFactorCode);
  // nonce goes as a JSON number and only when non-zero, so 0 stands for none.
  if (aNonce != 0) body.AddPair("nonce", aNonce);
  AddTextIf(body, "fee", aFee);
  AddTextIf(body, "network", aNetwork);
  return DoSignedPostRequest("/withdrawals/crypto", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::GetWithdrawalFeeEstimate(const std::string& aCurrency,
                                                                 const std::string& aCryptoAddress,
                                                                 const std::string& aNetwork) {
  TvrxRESTQuery q;
  // currency and crypto_address are always added; network goes through AddText.
  q.Add("currency", aCurrency).Add("crypto_address", aCryptoAddress).AddText("network", aNetwork);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/withdrawals/fee-estimate", q));
}

std::string TvrxHTTP_API_Coinbase_Rest::CreateConversion(const std::string& aFromCurrencyId,
                                                         const std::string& aToCurrencyId, double aAmount) {
  TvrxJSON body;
  AddText(body, "from", aFromCurrencyId);
  AddText(body, "to", aToCurrencyId);
  AddText(body, "amount", vrxCoinbaseNumberText(aAmount));
  return DoSignedPostRequest("/conversions", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::ListPaymentMethods() { return DoSignedGetRequest("/payment-methods"); }
std::string TvrxHTTP_API_Coinbase_Rest::CoinbaseListAccounts() { return DoSignedGetRequest("/coinbase-accounts"); }
std::string TvrxHTTP_API_Coinbase_Rest::GetFees() { return DoSignedGetRequest("/fees"); }

// ---- Reports and profiles ----

std::string TvrxHTTP_API_Coinbase_Rest::Report(const char* aType, TDateTime aStartDate, TDateTime aEndDate,
                                               const char* aIdName, const std::string& aId,
                                               const std::string& aFormat, const std::string& aEmail) {
  TvrxJSON body;
  AddText(body, "type", aType);
  // Both bounds are always present: a date of 0 becomes the current time inside
  // vrxCoinbaseDateText.
  AddText(body, "start_date", vrxCoinbaseDateText(aStartDate));
  AddText(body, "end_date", vrxCoinbaseDateText(aEndDate));
  // aIdName picks the member: "product_id" for fill reports, "account_id" for account reports.
  AddText(body, aIdName, aId);
  AddText(body, "format", aFormat);
  AddTextIf(body, "email", aEmail);
  return DoSignedPostRequest("/reports", body.Text());
}

std::string TvrxHTTP_API_Coinbase_Rest::CreateReportFills(TDateTime aStartDate, TDateTime aEndDate,
                                                          const std::string& aProductId, const std::string& aFormat,
                                                          const std::string& aEmail) {
  return Report("fills", aStartDate, aEndDate, "product_id", aProductId, aFormat, aEmail);
}

std::string TvrxHTTP_API_Coinbase_Rest::CreateReportAccount(TDateTime aStartDate, TDateTime aEndDate,
                                                            const std::string& aAccountId,
                                                            const std::string& aFormat, const std::string& aEmail) {
  return Report("account", aStartDate, aEndDate, "account_id", aAccountId, aFormat, aEmail);
}

std::string TvrxHTTP_API_Coinbase_Rest::GetReportStatus(const std::string& aReportId) {
  return DoSignedGetRequest("/reports/" + vrxRESTPathSegment(aReportId));
}
std::string TvrxHTTP_API_Coinbase_Rest::ListProfiles(bool aOnlyActive) {
  // The query is a literal part of the path, so it is signed as sent.
  return DoSignedGetRequest(aOnlyActive ? "/profiles?active=true" : "/profiles");
}
std::string TvrxHTTP_API_Coinbase_Rest::GetProfile(const std::string& aProfileId) {
  return DoSignedGetRequest("/profiles/" + vrxRESTPathSegment(aProfileId));
}

std::string TvrxHTTP_API_Coinbase_Rest::CreateProfileTransfer(const std::string& aFromProfileId,
                                                              const std::string& aToProfileId,
                                                              const std::string& aCurrency, double aAmount) {
  TvrxJSON body;
  AddText(body, "from", aFromProfileId);
  AddText(body, "to", aToProfileId);
  AddText(body, "currency", aCurrency);
  AddText(body, "amount", vrxCoinbaseNumberText(aAmount));
  return DoSignedPostRequest("/profiles/transfer", body.Text());
}

// ---- Margin and oracle ----

std::string TvrxHTTP_API_Coinbase_Rest::GetMarginProfileInformation(const std::string& aProductId) {
  TvrxRESTQuery q;
  q.Add("product_id", aProductId);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/margin/profile_information", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginBuyingPower(const std::string& aProductId) {
  TvrxRESTQuery q;
  q.Add("product_id", aProductId);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/margin/buying_power", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginWithdrawalPower(const std::string& aCurrency) {
  TvrxRESTQuery q;
  q.Add("currency", aCurrency);
  return DoSignedGetRequest(vrxRESTPathWithQuery("/margin/withdrawal_power", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginAllWithdrawalPowers() {
  return DoSignedGetRequest("/margin/withdrawal_power_all");
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginExitPlan() { return DoSignedGetRequest("/margin/exit_plan"); }
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginListLiquidationHistory(TDateTime aAfterDate) {
  TvrxRESTQuery q;
  // Without a date above 0, the query stays empty.
  if (aAfterDate > 0) q.Add("after", vrxCoinbaseDateText(aAfterDate));
  return DoSignedGetRequest(vrxRESTPathWithQuery("/margin/liquidation_history", q));
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginPositionRefreshAmounts() {
  return DoSignedGetRequest("/margin/position_refresh_amounts");
}
std::string TvrxHTTP_API_Coinbase_Rest::GetMarginStatus() { return DoSignedGetRequest("/margin/status"); }
std::string TvrxHTTP_API_Coinbase_Rest::GetOracle() { return DoSignedGetRequest("/oracle"); }

// ---- Market data ----

std::string TvrxHTTP_API_Coinbase_Rest::GetProducts() { return DoGetRequest("/products", "", nullptr); }
std::string TvrxHTTP_API_Coinbase_Rest::GetSingleProduct(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId), "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetProductOrderBook(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId) + "/book", "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetProductTicker(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId) + "/ticker", "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetTrades(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId) + "/trades", "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetHistoricRates(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId) + "/candles", "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::Get24hrStats(const std::string& aProductId) {
  return DoGetRequest("/products/" + vrxRESTPathSegment(aProductId) + "/stats", "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetCurrencies() { return DoGetRequest("/currencies", "", nullptr); }
std::string TvrxHTTP_API_Coinbase_Rest::GetCurrency(const std::string& aProductId) {
  return DoGetRequest("/currencies/" + vrxRESTPathSegment(aProductId), "", nullptr);
}
std::string TvrxHTTP_API_Coinbase_Rest::GetTime() { return DoGetRequest("/time", "", nullptr); }

}  // namespace vrx
