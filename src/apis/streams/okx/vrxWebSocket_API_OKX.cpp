#include "apis/streams/okx/vrxWebSocket_API_OKX.h"

#include "apis/streams/common/vrxWebSocket_API_Common.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"
#include "core/log/vrxSocket_Classes_Indy.h"

#include <array>

namespace vrx {

namespace {

constexpr std::array<const char*, 6> kInstrumentTypes = {"SPOT", "MARGIN", "SWAP", "FUTURES", "OPTION", "ANY"};
constexpr std::array<const char*, 6> kOKXOrderTypes = {"market", "limit", "post_only", "fok", "ioc",
                                                    "optimal_limit_ioc"};
constexpr std::array<const char*, 28> kOKXChannels = {
    "instruments", "tickers", "open-interest", "trades", "estimated-prices", "mark-price", "price-limit",
    "opt-summary", "funding-rate", "index-tickers", "status", "public-struc-block-trades", "block-tickers",
    "account", "positions", "balance_and_position", "orders", "orders-algo", "algo-advance",
    "liquidation-warning", "account-greeks", "rfqs", "quotes", "struc-block-trades", "grid-orders-spot",
    "grid-orders-contract", "grid-positions", "grid-sub-orders"};
constexpr std::array<const char*, 29> kIntervals = {
    "1m",    "3m",    "5m",     "15m",    "30m",    "1H",    "2H",    "4H",    "6H",    "12H",
    "1D",    "2D",    "3D",     "5D",     "1W",     "1M",    "3M",    "6M",    "1Y",    "6Hutc",
    "12Hutc", "1Dutc", "2Dutc", "3Dutc", "5Dutc", "1Wutc", "1Mutc", "3Mutc", "1Yutc"};
constexpr std::array<const char*, 4> kBooks = {"books", "books5", "books50-l2-tbt", "books-l2-tbt"};
static_assert(kOKXChannels.size() == okxcGridSubOrders + 1);
static_assert(kIntervals.size() == okxCandle1Yutc + 1);
static_assert(int(okxMarkPriceCandle1Yutc) == int(okxCandle1Yutc) && int(okxIndexCandle1Yutc) == int(okxCandle1Yutc));

template <size_t N>
std::string OKXTextOf(const std::array<const char*, N>& aTexts, size_t aIndex) {
  return aIndex < N ? aTexts[aIndex] : "";
}

// The subscription's argument object: the service's "arg", or "args" as an object
// or as an array whose first element is one (a nested array's document reads its
// elements by index and has no names).
const TvrxJSON* ArgumentOf(const TvrxJSON& aDoc) {
  if (const TvrxJSON* arg = aDoc.FindChild("arg")) return arg;
  const TvrxJSON* args = aDoc.FindChild("args");
  if (!args) return nullptr;
  IvrxObjectJSON first = args->GetItem(0);
  if (args->GetIsArray() || (first && first->GetName().empty())) return args->ItemChild(0);
  return args;
}

// The service's credential names beside the shared ones.
struct TOKXLogSecrets {
  TOKXLogSecrets() { vrxAddLogSecretNames({"apiKey", "passphrase", "sign"}); }
};

}  // namespace

std::string vrxOKXInstrumentTypeToString(TvrxWSOKXInstrumentTypes aValue) {
  return OKXTextOf(kInstrumentTypes, aValue);
}
std::string vrxOKXOrderTypeToString(TvrxWSOKXOrderType aValue) { return OKXTextOf(kOKXOrderTypes, aValue); }
std::string vrxOKXChannelToString(TvrxWSOKXChannels aValue) { return OKXTextOf(kOKXChannels, aValue); }
std::string vrxOKXCandleToString(TvrxWSOKXCandlesticks aValue) {
  return aValue < kIntervals.size() ? "candle" + OKXTextOf(kIntervals, aValue) : "";
}
std::string vrxOKXMarkPriceCandleToString(TvrxWSOKXMarkPriceCandlesticks aValue) {
  return aValue < kIntervals.size() ? "mark-price-candle" + OKXTextOf(kIntervals, aValue) : "";
}
std::string vrxOKXIndexCandleToString(TvrxWSOKXIndexCandlesticks aValue) {
  return aValue < kIntervals.size() ? "index-candle" + OKXTextOf(kIntervals, aValue) : "";
}
std::string vrxOKXOrderBookToString(TvrxWSOKXOrderBook aValue) { return OKXTextOf(kBooks, aValue); }

bool vrxOKXIsBusinessChannel(std::string_view aChannel) {
  return aChannel.find("candle") != std::string_view::npos || aChannel == "orders-algo";
}

std::string vrxOKXNumberText(double aValue) {
  std::string text = vrxRESTFloatText(aValue, 10);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

std::string vrxOKXSignature(std::string_view aTimestamp, std::string_view aMethod, std::string_view aPath,
                            std::string_view aBody, std::string_view aSecret) {
  std::string text(aTimestamp);
  text += aMethod;
  text += aPath;
  text += aBody;
  return vrxHMACSHA256Text(text, aSecret, true);
}

std::string vrxOKXLoginText(const std::string& aApiKey, const std::string& aPassphrase,
                            const std::string& aApiSecret, int64_t aTimeMs) {
  const std::string ts = std::to_string(aTimeMs / 1000);
  const std::string sign = vrxOKXSignature(ts, "GET", "/users/self/verify", "", aApiSecret);
  return "{\"op\": \"login\", \"args\": [{\"apiKey\": " + vrxJSONQuoted(aApiKey) +
         ", \"passphrase\": " + vrxJSONQuoted(aPassphrase) + ", \"timestamp\": " + vrxJSONQuoted(ts) +
         ", \"sign\": " + vrxJSONQuoted(sign) + "}]}";
}

std::string vrxOKXSubscriptionText(TvrxWSOKXRequest aRequest, const std::string& aChannel, const std::string& aKey1,
                                   const std::string& aValue1, const std::string& aKey2, const std::string& aValue2,
                                   const std::string& aKey3, const std::string& aValue3) {
  const int pairs = !aKey3.empty() ? 3 : !aKey2.empty() ? 2 : !aValue1.empty() ? 1 : 0;
  std::string text = "{\"op\": ";
  text += vrxJSONQuoted(aRequest == okxrUnsubscribe ? "unsubscribe" : "subscribe");
  text += ", \"args\": [{\"channel\": " + vrxJSONQuoted(aChannel);
  if (pairs >= 1) text += ", " + vrxJSONQuoted(aKey1) + ": " + vrxJSONQuoted(aValue1);
  if (pairs >= 2) text += ", " + vrxJSONQuoted(aKey2) + ": " + vrxJSONQuoted(aValue2);
  if (pairs >= 3) text += ", " + vrxJSONQuoted(aKey3) + ": " + vrxJSONQuoted(aValue3);
  return text + "}]}";
}

TvrxOKXMessage vrxOKXClassify(std::string_view aText) {
  TvrxOKXMessage m;
  if (aText == "pong") {
    m.Kind = okmPong;
    return m;
  }
  TvrxJSON doc;
  doc.Read(aText);
  if (doc.GetIsArray() || doc.LastRead() != jrWhole) return m;
  if (vrxAPIScalarText(doc, "event", m.Type) || doc.GetNode("event")) {
    if (m.Type == "subscribed" || m.Type == "subscribe" || m.Type == "unsubscribed" || m.Type == "unsubscribe") {
      m.Kind = m.Type.rfind("subscribe", 0) == 0 ? okmSubscribed : okmUnsubscribed;
      if (const TvrxJSON* arg = ArgumentOf(doc)) {
        vrxAPIScalarText(*arg, "channel", m.Channel);
        vrxAPIScalarText(*arg, "instId", m.InstId);
      }
      return m;
    }
    vrxAPIScalarText(doc, "code", m.Code);
    vrxAPIScalarText(doc, "msg", m.Msg);
    m.Kind = m.Type == "error" ? okmError : m.Type == "login" ? okmLogin : okmEvent;
    return m;
  }
  if (doc.GetNode("data")) {
    m.Kind = okmData;
    if (const TvrxJSON* arg = doc.FindChild("arg")) vrxAPIScalarText(*arg, "channel", m.Type);
    // An answer to an order request has no channel: its operation says what it is.
    if (m.Type.empty()) vrxAPIScalarText(doc, "op", m.Type);
    vrxAPIScalarText(doc, "code", m.Code);
    vrxAPIScalarText(doc, "msg", m.Msg);
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSOKX_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxWSOKX_Options, TPersistent, *this = *s;)

// ---- Order ----

std::string TvrxWSOKX_Order::Write() {
  std::string tdMode;
  switch (TdMode) {
    case okxtmIsolated: tdMode = "isolated"; break;
    case okxtmCross: tdMode = "cross"; break;
    case okxtmCash: tdMode = "cash"; break;
    default:
      tdMode = InstType == okxitSpot || InstType == okxitOption ? "cash" : InstType == okxitMargin ? "cross" : "isolated";
      break;
  }
  std::string args = "{\"instId\": " + vrxJSONQuoted(InstId) + ", \"tdMode\": " + vrxJSONQuoted(tdMode) +
                     ", \"side\": " + vrxJSONQuoted(Side == okxosSell ? "sell" : "buy") +
                     ", \"ordType\": " + vrxJSONQuoted(vrxOKXOrderTypeToString(OrdType)) +
                     ", \"sz\": " + vrxJSONQuoted(vrxOKXNumberText(Sz));
  if (!Ccy.empty()) args += ", \"ccy\": " + vrxJSONQuoted(Ccy);
  if (!ClOrdId.empty()) args += ", \"clOrdId\": " + vrxJSONQuoted(ClOrdId);
  if (!Tag.empty()) args += ", \"tag\": " + vrxJSONQuoted(Tag);
  if (PosSide == okxpsLong || PosSide == okxpsShort)
    args += ", \"posSide\": " + vrxJSONQuoted(PosSide == okxpsLong ? "long" : "short");
  if (OrdType == okxotLimit || OrdType == okxotPostOnly || OrdType == okxotFok || OrdType == okxotIoc)
    args += ", \"px\": " + vrxJSONQuoted(vrxOKXNumberText(Px));
  if (ReduceOnly) args += ", \"reduceOnly\": true";
  if (TgtCcy == okxqtBaseCcy || TgtCcy == okxqtQuoteCcy)
    args += ", \"tgtCcy\": " + vrxJSONQuoted(TgtCcy == okxqtBaseCcy ? "base_ccy" : "quote_ccy");
  if (BanAmend) args += ", \"banAmend\": true";
  // Only an order that passed the value checks above gets its id: a refused one was
  // never sent, and no answer will ever name it.
  if (Id.empty()) Id = vrxNewGuidText();
  return "{\"id\": " + vrxJSONQuoted(Id) + ", \"op\": \"order\", \"args\": [" + args + "}]}";
}

// ---- API ----

TvrxWS_API_OKX::TvrxWS_API_OKX(TComponent* aOwner) : TvrxWSAPI_client(aOwner) { static const TOKXLogSecrets secrets; }

std::string TvrxWS_API_OKX::GetURL() {
  const std::string path = FOKX.IsBusiness ? "/ws/v5/business" : FOKX.IsPrivate ? "/ws/v5/private" : "/ws/v5/public";
  return FOKX.IsDemo ? FOKX.Endpoints.Demo + path + "?brokerId=9999" : FOKX.Endpoints.Production + path;
}

void TvrxWS_API_OKX::DoBeforeConnect() {
  TvrxWSAPI_client::DoBeforeConnect();
  vrxAPIDefaultHeartBeat(*this, 15);
}

bool TvrxWS_API_OKX::DoKeepAlive() {
  DoWriteData("ping");
  return true;
}

void TvrxWS_API_OKX::DoEventConnect(const TvrxWSConnectionPtr& Connection) {
  TvrxWSAPI_client::DoEventConnect(Connection);
  if (!FOKX.ApiKey.empty() && !FOKX.ApiSecret.empty()) DoLogin();
}

void TvrxWS_API_OKX::DoLogin() {
  DoWriteData(vrxOKXLoginText(FOKX.ApiKey, FOKX.Passphrase, FOKX.ApiSecret, Clock ? Clock() : vrxRESTUnixMs()));
}

void TvrxWS_API_OKX::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_OKX::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxOKXMessage m = vrxOKXClassify(Text);
  switch (m.Kind) {
    case okmNone: TvrxWSAPI_client::DoEventMessage(Connection, Text); break;
    case okmPong: break;  // the answer to our keep-alive
    case okmData: DoReadData(m, Text); break;
    default: DoReadEvent(m, Text); break;
  }
}

void TvrxWS_API_OKX::DoReadEvent(const TvrxOKXMessage& aMessage, const std::string& aText) {
  switch (aMessage.Kind) {
    case okmSubscribed: DoEventOKXSubscribed(aMessage, aText); break;
    case okmUnsubscribed: DoEventOKXUnsubscribed(aMessage, aText); break;
    case okmError: DoEventOKXError(aMessage, aText); break;
    case okmLogin: DoEventOKXConnect(aMessage, aText); break;
    default: DoEventOKXMessage(aMessage.Type, aText); break;
  }
}

void TvrxWS_API_OKX::DoReadData(const TvrxOKXMessage& aMessage, const std::string& aText) {
  DoEventOKXMessage(aMessage.Type, aText);
}

void TvrxWS_API_OKX::DoEventOKXSubscribed(const TvrxOKXMessage& aMessage, const std::string& aText) {
  if (OnOKXSubscribed) OnOKXSubscribed(this, aMessage.Channel, aMessage.InstId, aText);
}
void TvrxWS_API_OKX::DoEventOKXUnsubscribed(const TvrxOKXMessage& aMessage, const std::string& aText) {
  if (OnOKXUnsubscribed) OnOKXUnsubscribed(this, aMessage.Channel, aMessage.InstId, aText);
}
void TvrxWS_API_OKX::DoEventOKXMessage(const std::string& aType, const std::string& aText) {
  if (OnOKXMessage) OnOKXMessage(this, aType, aText);
}
void TvrxWS_API_OKX::DoEventOKXError(const TvrxOKXMessage& aMessage, const std::string& aText) {
  if (OnOKXError) OnOKXError(this, aMessage.Code, aMessage.Msg, aText);
}
void TvrxWS_API_OKX::DoEventOKXConnect(const TvrxOKXMessage& aMessage, const std::string& aText) {
  if (OnOKXConnect) OnOKXConnect(this, aMessage.Msg, aMessage.Code, aText);
}

// ---- Orders ----

std::string TvrxWS_API_OKX::PlaceOrder(TvrxWSOKX_Order& aOrder) {
  DoWriteData(aOrder.Write());
  return aOrder.Id;
}

std::string TvrxWS_API_OKX::PlaceMarketOrder(TvrxWSOKXOrderSide aSide, const std::string& aInstId,
                                             TvrxWSOKXTradeMode aTdMode, double aSz) {
  TvrxWSOKX_Order order;
  order.Side = aSide;
  order.InstId = aInstId;
  order.OrdType = okxotMarket;
  order.Sz = aSz;
  order.TdMode = aTdMode;
  return PlaceOrder(order);
}

std::string TvrxWS_API_OKX::PlaceLimitOrder(TvrxWSOKXOrderSide aSide, const std::string& aInstId,
                                            TvrxWSOKXTradeMode aTdMode, double aSz, double aPx) {
  TvrxWSOKX_Order order;
  order.Side = aSide;
  order.InstId = aInstId;
  order.OrdType = okxotLimit;
  order.Sz = aSz;
  order.TdMode = aTdMode;
  order.Px = aPx;
  return PlaceOrder(order);
}

namespace {

std::string OrderReference(const std::string& aOrdId, const std::string& aClOrdId) {
  if (!aOrdId.empty()) return ", \"ordId\": " + vrxJSONQuoted(aOrdId);
  if (!aClOrdId.empty()) return ", \"clOrdId\": " + vrxJSONQuoted(aClOrdId);
  return {};
}

}  // namespace

std::string TvrxWS_API_OKX::CancelOrder(const std::string& aInstId, const std::string& aOrdId,
                                        const std::string& aClOrdId) {
  const std::string id = vrxNewGuidText();
  DoWriteData("{\"id\": " + vrxJSONQuoted(id) + ", \"op\": \"cancel-order\", \"args\": [{\"instId\": " +
              vrxJSONQuoted(aInstId) + OrderReference(aOrdId, aClOrdId) + "}]}");
  return id;
}

std::string TvrxWS_API_OKX::AmendOrder(const std::string& aInstId, const std::string& aOrdId,
                                       const std::string& aClOrdId, bool aCxlOnFail, double aNewSz, double aNewPx) {
  // The numbers first: a refused value writes nothing.
  const std::string newSz = aNewSz > 0 ? ", \"newSz\": " + vrxJSONQuoted(vrxOKXNumberText(aNewSz)) : "";
  const std::string newPx = aNewPx > 0 ? ", \"newPx\": " + vrxJSONQuoted(vrxOKXNumberText(aNewPx)) : "";
  const std::string id = vrxNewGuidText();
  std::string args = "{\"instId\": " + vrxJSONQuoted(aInstId);
  if (aCxlOnFail) args += ", \"cxlOnFail\": true";
  args += OrderReference(aOrdId, aClOrdId) + newSz + newPx;
  DoWriteData("{\"id\": " + vrxJSONQuoted(id) + ", \"op\": \"amend-order\", \"args\": [" + args + "}]}");
  return id;
}

// ---- Channels ----

void TvrxWS_API_OKX::DoWriteSubscription(TvrxWSOKXRequest aRequest, const std::string& aChannel,
                                         const std::string& aValue1, const std::string& aKey1,
                                         const std::string& aKey2, const std::string& aValue2,
                                         const std::string& aKey3, const std::string& aValue3) {
  // The public and private endpoints refuse these channels: say so here rather than
  // send a request the service can only refuse.
  if (vrxOKXIsBusinessChannel(aChannel) && !FOKX.IsBusiness) {
    if (OnOKXError) OnOKXError(this, "", std::string(S_OKX_BUSINESS_CHANNEL) + aChannel, "");
    return;
  }
  DoWriteData(vrxOKXSubscriptionText(aRequest, aChannel, aKey1, aValue1, aKey2, aValue2, aKey3, aValue3));
}

void TvrxWS_API_OKX::OneKey(TvrxWSOKXRequest aRequest, const std::string& aChannel, const char* aKey,
                            const std::string& aValue) {
  DoWriteSubscription(aRequest, aChannel, aValue, aKey);
}

void TvrxWS_API_OKX::TypedSubscription(TvrxWSOKXRequest aRequest, TvrxWSOKXChannels aChannel,
                                       TvrxWSOKXInstrumentTypes aInstType, const char* aKey2,
                                       const std::string& aValue2, const char* aKey3, const std::string& aValue3,
                                       bool aAlways) {
  const std::string channel = vrxOKXChannelToString(aChannel);
  const std::string type = vrxOKXInstrumentTypeToString(aInstType);
  if (!aValue2.empty())
    DoWriteSubscription(aRequest, channel, type, "instType", aKey2, aValue2);
  else if (!aValue3.empty() || aAlways)
    DoWriteSubscription(aRequest, channel, type, "instType", aKey3, aValue3);
  else
    DoWriteSubscription(aRequest, channel, type, "instType");
}

#define VRX_OKX_PAIR(Name, Params, Body)                    \
  void TvrxWS_API_OKX::Subscribe##Name Params {              \
    const TvrxWSOKXRequest request = okxrSubscribe;          \
    Body;                                                    \
  }                                                          \
  void TvrxWS_API_OKX::UnSubscribe##Name Params {            \
    const TvrxWSOKXRequest request = okxrUnsubscribe;        \
    Body;                                                    \
  }

#define VRX_OKX_ONE_KEY(Name, Channel, Key, Arg) \
  VRX_OKX_PAIR(Name, (const std::string& Arg), OneKey(request, vrxOKXChannelToString(Channel), Key, Arg))
#define VRX_OKX_NO_KEY(Name, Channel) \
  VRX_OKX_PAIR(Name, (), DoWriteSubscription(request, vrxOKXChannelToString(Channel), ""))
#define VRX_OKX_TYPED(Name, Channel)                                                                          \
  VRX_OKX_PAIR(Name, (TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId), \
               TypedSubscription(request, Channel, aInstType, "uly", aUly, "instId", aInstId, false))
#define VRX_OKX_GRID(Name, Channel)                                                                              \
  VRX_OKX_PAIR(Name, (TvrxWSOKXInstrumentTypes aInstType, const std::string& aInstId, const std::string& aAlgoId), \
               TypedSubscription(request, Channel, aInstType, "algoId", aAlgoId, "instId", aInstId, false))

VRX_OKX_PAIR(Instruments, (TvrxWSOKXInstrumentTypes aInstType),
             OneKey(request, vrxOKXChannelToString(okxcInstruments), "instType",
                    vrxOKXInstrumentTypeToString(aInstType)))
VRX_OKX_ONE_KEY(Ticker, okxcTickers, "instId", aInstId)
VRX_OKX_ONE_KEY(OpenInterest, okxcOpenInterest, "instId", aInstId)
VRX_OKX_PAIR(Candlestick, (const std::string& aInstId, TvrxWSOKXCandlesticks aInterval),
             OneKey(request, vrxOKXCandleToString(aInterval), "instId", aInstId))
VRX_OKX_ONE_KEY(Trades, okxcTrades, "instId", aInstId)
VRX_OKX_PAIR(EstimatedPrices,
             (TvrxWSOKXInstrumentTypes aInstType, const std::string& aUly, const std::string& aInstId),
             TypedSubscription(request, okxcEstimatedPrices, aInstType, "uly", aUly, "instId", aInstId, true))
VRX_OKX_ONE_KEY(MarkPrice, okxcMarkPrice, "instId", aInstId)
VRX_OKX_PAIR(MarkPriceCandlestick, (const std::string& aInstId, TvrxWSOKXMarkPriceCandlesticks aInterval),
             OneKey(request, vrxOKXMarkPriceCandleToString(aInterval), "instId", aInstId))
VRX_OKX_ONE_KEY(PriceLimit, okxcPriceLimit, "instId", aInstId)
VRX_OKX_PAIR(OrderBook, (const std::string& aInstId, TvrxWSOKXOrderBook aDepth),
             OneKey(request, vrxOKXOrderBookToString(aDepth), "instId", aInstId))
VRX_OKX_ONE_KEY(OptionSummary, okxcOptSummary, "uly", aUly)
VRX_OKX_ONE_KEY(FundingRate, okxcFundingRate, "instId", aInstId)
VRX_OKX_PAIR(IndexCandlestick, (const std::string& aInstId, TvrxWSOKXIndexCandlesticks aInterval),
             OneKey(request, vrxOKXIndexCandleToString(aInterval), "instId", aInstId))
VRX_OKX_ONE_KEY(IndexTicker, okxcIndexTickers, "instId", aInstId)
VRX_OKX_NO_KEY(Status, okxcStatus)
VRX_OKX_NO_KEY(PublicStructureBlockTrades, okxcPublicStructureBlockTrades)
VRX_OKX_ONE_KEY(BlockTickers, okxcBlockTickers, "instId", aInstId)
VRX_OKX_ONE_KEY(Account, okxcAccount, "ccy", aCcy)
VRX_OKX_TYPED(Positions, okxcPositions)
VRX_OKX_NO_KEY(BalanceAndPosition, okxcBalanceAndPosition)
VRX_OKX_TYPED(Orders, okxcOrders)
VRX_OKX_TYPED(OrdersAlgo, okxcOrdersAlgo)
VRX_OKX_TYPED(AdvanceAlgo, okxcAdvanceAlgo)
VRX_OKX_TYPED(PositionRisk, okxcLiquidationWarning)
VRX_OKX_ONE_KEY(AccountGreeks, okxcAccountGreeks, "ccy", aCcy)
VRX_OKX_NO_KEY(Rfqs, okxcRfqs)
VRX_OKX_NO_KEY(Quotes, okxcQuotes)
VRX_OKX_NO_KEY(PrivateStructureBlockTrades, okxcPrivateStructureBlockTrades)
VRX_OKX_GRID(SpotGridAlgoOrders, okxcGridOrdersSpot)
VRX_OKX_GRID(ContactGridAlgoOrders, okxcGridOrdersContract)
VRX_OKX_ONE_KEY(GridPositions, okxcGridPositions, "algoId", aAlgoId)
VRX_OKX_ONE_KEY(GridSubOrders, okxcGridSubOrders, "algoId", aAlgoId)

#undef VRX_OKX_GRID
#undef VRX_OKX_TYPED
#undef VRX_OKX_NO_KEY
#undef VRX_OKX_ONE_KEY
#undef VRX_OKX_PAIR

}  // namespace vrx
