/*
 * Builds the text frames a client sends to a trading service's WebSocket stream and sorts the
 * frames it receives into events. Free functions do the pure work: they build the auth, ping,
 * room, chart and numbered request texts, check decimal texts, and classify an incoming text by
 * its "e" member. TvrxWS_API_Cex takes credentials, endpoint and clock from its options and Clock,
 * and writes each text through the client. Request methods check their symbols and numbers first
 * and then go through DoRequest, which takes a number from the shared atomic counter that
 * "connected" resets. Received texts go through DoEventMessage, then vrxCexClassify, then
 * DoReadEvent, which calls one DoEvent method per kind.
 */
#include "apis/streams/cex/vrxWebSocket_API_Cex.h"
#include "apis/streams/common/vrxWebSocket_API_Common.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxJSON.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

#include <array>

namespace vrx {

namespace {

// The index is the TvrxWSCexOrderType value: cxoBuy gives "buy" and cxoSell gives "sell".
constexpr std::array<const char*, 2> kOrderTypes = {"buy", "sell"};
constexpr std::array<const char*, 13> kPeriods = {"1m", "3m", "5m", "15m", "30m", "1h", "2h",
                                                  "4h", "6h", "12h", "1d", "3d", "1w"};
// Ties the table to the enumeration, so adding a period to one without the other fails to compile
// instead of reading past the table.
static_assert(kPeriods.size() == cxp1Week + 1);

// The array member aName holding the two symbols as strings.
void AddPairArray(TvrxJSON& aInto, std::string_view aName, const std::string& aPair1, const std::string& aPair2) {
  // The member is made as an array, and the "0" and "1" members fill it in order, so it comes out
  // as a two-string JSON array.
  IvrxJSON pair = aInto.AddArray(aName, "")->GetJSONObject();
  pair->AddPair("0", vrxRESTJSONString(aPair1));
  pair->AddPair("1", vrxRESTJSONString(aPair2));
}

void AddText(TvrxJSON& aInto, std::string_view aName, std::string_view aValue) {
  aInto.AddPair(aName, vrxRESTJSONString(aValue));
}

}  // namespace

// ---- Pure parts ----

std::string vrxCexOrderTypeToString(TvrxWSCexOrderType aValue) {
  // A value past the table, such as a cast 7, gives "" instead of indexing out of range.
  return aValue < kOrderTypes.size() ? kOrderTypes[aValue] : "";
}

std::string vrxCexPeriodToString(TvrxWSCexPeriods aValue) { return aValue < kPeriods.size() ? kPeriods[aValue] : ""; }

std::string vrxCexSignature(int64_t aTimestamp, const std::string& aApiKey, const std::string& aSecret) {
  // The message is the timestamp's decimal digits followed directly by the key: timestamp 100 and
  // key "K" sign "100K".
  return vrxHMACSHA256Text(std::to_string(aTimestamp) + aApiKey, aSecret, false);
}

std::string vrxCexAuthText(const std::string& aApiKey, const std::string& aSecret, int64_t aTimestamp) {
  // The key is escaped because it is caller text; the signature is hex and the timestamp is
  // digits, so neither needs escaping.
  return "{\"e\": \"auth\", \"auth\": {\"key\": \"" + vrxJSONEscape(aApiKey) + "\",\"signature\": \"" +
         vrxCexSignature(aTimestamp, aApiKey, aSecret) + "\",\"timestamp\": " + std::to_string(aTimestamp) + "}}";
}

std::string vrxCexRoomText(const std::string& aEvent, const std::string& aRoom) {
  return "{\"e\": \"" + vrxJSONEscape(aEvent) + "\",\"rooms\": [\"" + vrxJSONEscape(aRoom) + "\"]}";
}

std::string vrxCexPingText(int64_t aTimestamp) {
  return "{\"e\": \"ping\", \"time\": " + std::to_string(aTimestamp) + "}";
}

std::string vrxCexChartText(TvrxWSCexPeriods aPeriod, const std::string& aPair1, const std::string& aPair2) {
  // Symbols "A" and "B" give the room "pair-A-B", the same room name SubscribePair uses.
  return "{\"e\": \"init-ohlcv\",\"i\": \"" + vrxJSONEscape(vrxCexPeriodToString(aPeriod)) + "\",\"rooms\": [\"" +
         vrxJSONEscape("pair-" + aPair1 + "-" + aPair2) + "\"]}";
}

std::string vrxCexRequestText(const std::string& aEvent, const std::string& aPair1, const std::string& aPair2,
                              const TvrxCexExtra& aExtra, int64_t aTimestamp, int64_t aNumber) {
  TvrxJSON message;
  AddText(message, "e", aEvent);
  // If either symbol is empty, no pair is written at all, and the extra members go to the top
  // level beside "e" and "oid".
  if (!aPair1.empty() && !aPair2.empty()) {
    // For "ticker", "data" is the bare pair array and aExtra is never called.
    if (aEvent == "ticker") {
      AddPairArray(message, "data", aPair1, aPair2);
    } else {
      IvrxJSON data = message.AddObject("data", "")->GetJSONObject();
      AddPairArray(*data, "pair", aPair1, aPair2);
      if (aExtra) aExtra(*data);
    }
  } else if (aExtra) {
    aExtra(message);
  }
  // Timestamp 12, number 3 and event "ticker" give "12_3_ticker"; the event suffix keeps oids of
  // different requests apart even when their numbers match.
  AddText(message, "oid", std::to_string(aTimestamp) + "_" + std::to_string(aNumber) + "_" + aEvent);
  return message.Text();
}

std::string vrxCexNumberText(std::string_view aText) {
  std::string text = vrxRESTDecimalText(aText);
  // JSON has no leading zeros ("007", "-01.5"); the service would not read them.
  const size_t first = text[0] == '-' ? 1 : 0;
  // "0", "-0" and "0.5" pass; "007" and "-01.5" are refused, because the character after the
  // leading zero exists and is not '.'.
  if (text[first] == '0' && first + 1 < text.size() && text[first + 1] != '.')
    throw EvrxRESTValue("Value '" + text + "' is not a JSON number");
  return text;
}

void vrxCexAddNumber(TvrxJSON& aInto, std::string_view aName, std::string_view aDecimal) {
  // A number member whose stored text is the caller's decimal: the writer puts it out
  // as it is, where a double would round it.
  aInto.AddPair(aName, int64_t(0))->SetValue(Variant(vrxCexNumberText(aDecimal)));
}

TvrxCexMessage vrxCexClassify(std::string_view aText) {
  TvrxCexMessage m;
  TvrxJSON doc;
  doc.Read(aText);
  // Arrays, texts that don't parse to one whole document, and objects without "e" all keep Kind
  // None, which sends them on unchanged.
  if (doc.GetIsArray() || doc.LastRead() != jrWhole || !vrxAPIHasMember(doc, "e")) return m;
  m.Event = vrxAPIMemberText(doc, "e");
  if (m.Event == "ping") {
    m.Kind = TvrxCexMessageKind::Ping;
  } else if (m.Event == "auth") {
    std::string_view ok;
    TvrxJSONtype type = vrxJSONUndefined;
    // Only a string member "ok" equal to "ok" counts as success; if it is missing, is another type
    // or has another value, the result is AuthError.
    if (doc.FindText("ok", ok, &type) && type == vrxJSONString && ok == "ok") {
      m.Kind = TvrxCexMessageKind::Authenticated;
    } else {
      m.Kind = TvrxCexMessageKind::AuthError;
      // When "data" is absent, Text1 stays empty and OnCexError still fires.
      if (const TvrxJSON* data = doc.FindChild("data")) m.Text1 = vrxAPIMemberText(*data, "error");
    }
  } else if (m.Event == "connected") {
    m.Kind = TvrxCexMessageKind::Connected;
  } else if (m.Event == "disconnected") {
    m.Kind = TvrxCexMessageKind::Disconnected;
  } else if (m.Event == "disconnecting") {
    m.Kind = TvrxCexMessageKind::Disconnecting;
    m.Text1 = vrxAPIMemberText(doc, "reason");
    m.Text2 = vrxAPIMemberText(doc, "time");
  } else {
    m.Kind = TvrxCexMessageKind::Message;
  }
  return m;
}

// ---- Options ----

VRX_ASSIGN_OR_PARENT(TvrxWSCex_Options, TPersistent, *this = *s;)

// ---- The API ----

TvrxWS_API_Cex::TvrxWS_API_Cex(TComponent* aOwner) : TvrxWSAPI_client(aOwner) {}

std::string TvrxWS_API_Cex::GetURL() { return FCex.Endpoint + "/ws"; }

bool TvrxWS_API_Cex::DoKeepAlive() {
  DoPing();
  return true;
}

// Clock is a std::function, so an empty one falls back to the system clock; 12345 ms gives 12
// seconds.
int64_t TvrxWS_API_Cex::NowSeconds() const { return (Clock ? Clock() : vrxRESTUnixMs()) / 1000; }

void TvrxWS_API_Cex::DoWriteData(const std::string& aText) {
  // With no client the text is dropped, but a request has already used its number by then.
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Cex::DoPing() { DoWriteData(vrxCexPingText(NowSeconds())); }

void TvrxWS_API_Cex::DoAuthenticate() { DoWriteData(vrxCexAuthText(FCex.ApiKey, FCex.ApiSecret, NowSeconds())); }

void TvrxWS_API_Cex::DoSubscribe(const std::string& aRoom) { DoWriteData(vrxCexRoomText("subscribe", aRoom)); }

void TvrxWS_API_Cex::DoUnSubscribe(const std::string& aRoom) { DoWriteData(vrxCexRoomText("unsubscribe", aRoom)); }

void TvrxWS_API_Cex::DoRequest(const std::string& aEvent, const std::string& aPair1, const std::string& aPair2,
                               const TvrxCexExtra& aExtra) {
  // One atomic step: requests from several threads never share a number.
  const int64_t number = FRequestNum.fetch_add(1) + 1;
  DoWriteData(vrxCexRequestText(aEvent, aPair1, aPair2, aExtra, NowSeconds(), number));
}

void TvrxWS_API_Cex::NeedPair(const char* aEvent, const std::string& aPair1, const std::string& aPair2) {
  if (aPair1.empty() || aPair2.empty())
    throw EvrxWSCexRequest(std::string("A ") + aEvent + " request needs both symbols of the pair");
}

void TvrxWS_API_Cex::SubscribeChart(TvrxWSCexPeriods aPeriod, const std::string& aSymbolPair1,
                                    const std::string& aSymbolPair2) {
  // Unlike the requests, the chart subscription carries no "oid" and takes no request number.
  DoWriteData(vrxCexChartText(aPeriod, aSymbolPair1, aSymbolPair2));
}

void TvrxWS_API_Cex::GetTicker(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
  DoRequest("ticker", aSymbolPair1, aSymbolPair2, nullptr);
}

void TvrxWS_API_Cex::GetBalance() { DoRequest("get-balance", "", "", nullptr); }

void TvrxWS_API_Cex::SubscribeOrderBook(const std::string& aSymbolPair1, const std::string& aSymbolPair2,
                                        bool aSubscribe, int32_t aDepth) {
  NeedPair("order-book-subscribe", aSymbolPair1, aSymbolPair2);
  // The lambda runs inside DoRequest before this call returns, so capturing the arguments by
  // reference reaches live values.
  DoRequest("order-book-subscribe", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) {
    aInto.AddPair("subscribe", aSubscribe);
    aInto.AddPair("depth", aDepth);
  });
}

void TvrxWS_API_Cex::UnSubscribeOrderBook(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
  // There is no NeedPair here, so with a symbol missing the request goes out with only "e" and
  // "oid".
  DoRequest("order-book-unsubscribe", aSymbolPair1, aSymbolPair2, nullptr);
}

void TvrxWS_API_Cex::GetOpenOrders(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
  DoRequest("open-orders", aSymbolPair1, aSymbolPair2, nullptr);
}

void TvrxWS_API_Cex::PlaceOrder(const std::string& aSymbolPair1, const std::string& aSymbolPair2,
                                const std::string& aAmount, const std::string& aPrice, TvrxWSCexOrderType aType) {
  NeedPair("place-order", aSymbolPair1, aSymbolPair2);
  // The values are checked before a number is taken: a refused call uses none.
  const std::string amount = vrxCexNumberText(aAmount);
  // The price is only put into decimal form and is written as a quoted string, so unlike the
  // amount it is not checked for leading zeros.
  const std::string price = vrxRESTDecimalText(aPrice);
  DoRequest("place-order", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) {
    vrxCexAddNumber(aInto, "amount", amount);
    AddText(aInto, "price", price);
    AddText(aInto, "type", vrxCexOrderTypeToString(aType));
  });
}

void TvrxWS_API_Cex::CancelReplaceOrder(const std::string& aOrderId, const std::string& aSymbolPair1,
                                        const std::string& aSymbolPair2, const std::string& aAmount,
                                        const std::string& aPrice, TvrxWSCexOrderType aType) {
  NeedPair("cancel-replace-order", aSymbolPair1, aSymbolPair2);
  const std::string amount = vrxCexNumberText(aAmount);
  const std::string price = vrxRESTDecimalText(aPrice);
  DoRequest("cancel-replace-order", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) {
    AddText(aInto, "order_id", aOrderId);
    vrxCexAddNumber(aInto, "amount", amount);
    AddText(aInto, "price", price);
    AddText(aInto, "type", vrxCexOrderTypeToString(aType));
  });
}

void TvrxWS_API_Cex::GetOrderRequest(const std::string& aOrderId) {
  // The empty pair sends the extra to the top level, so the lambda builds "data" itself to hold
  // order_id.
  DoRequest("get-order", "", "", [&](TvrxJSON& aInto) {
    AddText(*aInto.AddObject("data", "")->GetJSONObject(), "order_id", aOrderId);
  });
}

void TvrxWS_API_Cex::CancelOrderRequest(const std::string& aOrderId) {
  DoRequest("cancel-order", "", "", [&](TvrxJSON& aInto) {
    AddText(*aInto.AddObject("data", "")->GetJSONObject(), "order_id", aOrderId);
  });
}

void TvrxWS_API_Cex::GetArchivedOrders(const std::string& aSymbolPair1, const std::string& aSymbolPair2,
                                       int32_t aLimit) {
  NeedPair("archived-orders", aSymbolPair1, aSymbolPair2);
  // The limit is written as a JSON integer, not as text.
  DoRequest("archived-orders", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) { aInto.AddPair("limit", aLimit); });
}

void TvrxWS_API_Cex::OpenPosition(const std::string& aSymbolPair1, const std::string& aSymbolPair2,
                                  const std::string& aSymbol, int32_t aAmount, int32_t aLeverage, bool aAnySlippage,
                                  const std::string& aEOPrice, const std::string& aStopLossPrice) {
  NeedPair("open-position", aSymbolPair1, aSymbolPair2);
  const std::string eoPrice = vrxRESTDecimalText(aEOPrice);
  const std::string stopLossPrice = vrxRESTDecimalText(aStopLossPrice);
  DoRequest("open-position", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) {
    // Amount and leverage are sent as quoted decimal strings and anySlippage as the string "true"
    // or "false"; ptype is always "long".
    AddText(aInto, "amount", std::to_string(aAmount));
    AddText(aInto, "symbol", aSymbol);
    AddText(aInto, "leverage", std::to_string(aLeverage));
    AddText(aInto, "ptype", "long");
    AddText(aInto, "anySlippage", aAnySlippage ? "true" : "false");
    AddText(aInto, "eoprice", eoPrice);
    AddText(aInto, "stopLossPrice", stopLossPrice);
  });
}

void TvrxWS_API_Cex::GetPosition(const std::string& aId) {
  // Checked before DoRequest, so an id that is not a plain decimal throws and uses no request
  // number.
  const std::string id = vrxCexNumberText(aId);
  DoRequest("get-position", "", "", [&](TvrxJSON& aInto) {
    vrxCexAddNumber(*aInto.AddObject("data", "")->GetJSONObject(), "id", id);
  });
}

void TvrxWS_API_Cex::GetOpenPositions(const std::string& aSymbolPair1, const std::string& aSymbolPair2) {
  DoRequest("open-positions", aSymbolPair1, aSymbolPair2, nullptr);
}

void TvrxWS_API_Cex::ClosePosition(const std::string& aId, const std::string& aSymbolPair1,
                                   const std::string& aSymbolPair2) {
  NeedPair("close-position", aSymbolPair1, aSymbolPair2);
  DoRequest("close-position", aSymbolPair1, aSymbolPair2, [&](TvrxJSON& aInto) { AddText(aInto, "id", aId); });
}

void TvrxWS_API_Cex::DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  // RawMessages skips classifying, so none of the Cex events fire and every text reaches the base
  // handler.
  if (RawMessages) {
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
    return;
  }
  const TvrxCexMessage m = vrxCexClassify(Text);
  // Texts the API can't read as a service event go to the base OnMessage path exactly as received.
  if (m.Kind == TvrxCexMessageKind::None)
    TvrxWSAPI_client::DoEventMessage(Connection, Text);
  else
    DoReadEvent(m, Text);
}

void TvrxWS_API_Cex::DoReadEvent(const TvrxCexMessage& aMessage, const std::string& aText) {
  switch (aMessage.Kind) {
    case TvrxCexMessageKind::None: break;
    // The reply carries no timestamp, and no user event is raised for a ping.
    case TvrxCexMessageKind::Ping: DoWriteData("{\"e\": \"pong\"}"); break;
    case TvrxCexMessageKind::Authenticated: DoEventAuthenticated(); break;
    case TvrxCexMessageKind::AuthError: DoEventError(aMessage.Text1); break;
    case TvrxCexMessageKind::Connected:
      // Resetting before the user's OnCexConnect means the first request sent from that handler
      // gets number 1 (fetch_add returns 0, plus one).
      FRequestNum.store(0);
      DoEventCexConnect();
      break;
    case TvrxCexMessageKind::Disconnected: DoEventCexDisconnect(); break;
    // Reason and time are passed on as the service's text, without parsing.
    case TvrxCexMessageKind::Disconnecting: DoEventDisconnecting(aMessage.Text1, aMessage.Text2); break;
    // The whole received text is passed along so handlers can parse the payload themselves.
    case TvrxCexMessageKind::Message: DoEventCexMessage(aMessage.Event, aText); break;
  }
}

void TvrxWS_API_Cex::DoEventCexConnect() {
  // Each DoEvent method does nothing when its handler is unset, so subclasses can override them to
  // catch events without assigning handlers.
  if (OnCexConnect) OnCexConnect(this);
}
void TvrxWS_API_Cex::DoEventSubscribed(const std::string& aChannel) {
  if (OnCexSubscribed) OnCexSubscribed(this, aChannel);
}
void TvrxWS_API_Cex::DoEventCexMessage(const std::string& aEvent, const std::string& aText) {
  if (OnCexMessage) OnCexMessage(this, aEvent, aText);
}
void TvrxWS_API_Cex::DoEventAuthenticated() {
  if (OnCexAuthenticated) OnCexAuthenticated(this);
}
void TvrxWS_API_Cex::DoEventError(const std::string& aError) {
  if (OnCexError) OnCexError(this, aError);
}
void TvrxWS_API_Cex::DoEventDisconnecting(const std::string& aReason, const std::string& aTime) {
  if (OnCexDisconnecting) OnCexDisconnecting(this, aReason, aTime);
}
void TvrxWS_API_Cex::DoEventCexDisconnect() {
  if (OnCexDisconnect) OnCexDisconnect(this);
}

}  // namespace vrx
