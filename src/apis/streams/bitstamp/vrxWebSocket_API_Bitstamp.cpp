#include "apis/streams/bitstamp/vrxWebSocket_API_Bitstamp.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/component/vrxWebSocket_Component_Roles.h"

namespace vrx {

namespace {

// The first generation's channel of a pair: the prefix and the pair, or the prefix
// without its "_" for no pair.
std::string V1Channel(const char* aPrefix, const std::string& aPair) {
  return aPair.empty() ? std::string(aPrefix) : std::string(aPrefix) + "_" + aPair;
}

}  // namespace

// ---- First generation ----

TvrxWS_API_BitstampV1::TvrxWS_API_BitstampV1(TComponent* aOwner) : TvrxWS_API_Pusher(aOwner) {
  Pusher().Key = kvrxBitstampV1Key;
}

void TvrxWS_API_BitstampV1::SubscribeTicker(const std::string& aPair) {
  Subscribe(V1Channel("live_trades", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::UnSubscribeTicker(const std::string& aPair) {
  UnSubscribe(V1Channel("live_trades", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::SubscribeOrderBook(const std::string& aPair) {
  Subscribe(V1Channel("order_book", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::UnSubscribeOrderBook(const std::string& aPair) {
  UnSubscribe(V1Channel("order_book", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::SubscribeFullOrderBook(const std::string& aPair) {
  Subscribe(V1Channel("diff_order_book", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::UnSubscribeFullOrderBook(const std::string& aPair) {
  UnSubscribe(V1Channel("diff_order_book", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::SubscribeOrders(const std::string& aPair) {
  Subscribe(V1Channel("live_orders", aPair), pscPublicChannel);
}
void TvrxWS_API_BitstampV1::UnSubscribeOrders(const std::string& aPair) {
  UnSubscribe(V1Channel("live_orders", aPair), pscPublicChannel);
}

// ---- Second generation ----

std::string vrxBitstampEventText(const std::string& aEvent, const std::string& aChannel) {
  return "{\"event\": \"" + vrxJSONEscape(aEvent) + "\",\"data\": {\"channel\": \"" + vrxJSONEscape(aChannel) +
         "\"}}";
}

std::string TvrxWS_API_Bitstamp::GetURL() { return "wss://ws.bitstamp.net"; }

void TvrxWS_API_Bitstamp::DoWriteData(const std::string& aText) {
  if (TvrxWSComponent_WSClient* client = Client()) client->WriteData(aText);
}

void TvrxWS_API_Bitstamp::DoWriteEvent(const std::string& aEvent, const std::string& aChannel) {
  DoWriteData(vrxBitstampEventText(aEvent, aChannel));
}

void TvrxWS_API_Bitstamp::DoSubscribe(const std::string& aChannel) { DoWriteEvent("bts:subscribe", aChannel); }
void TvrxWS_API_Bitstamp::DoUnSubscribe(const std::string& aChannel) { DoWriteEvent("bts:unsubscribe", aChannel); }

void TvrxWS_API_Bitstamp::SubscribeLiveTicker(const std::string& aPair) { DoSubscribe("live_trades_" + aPair); }
void TvrxWS_API_Bitstamp::UnSubscribeLiveTicker(const std::string& aPair) { DoUnSubscribe("live_trades_" + aPair); }
void TvrxWS_API_Bitstamp::SubscribeLiveOrders(const std::string& aPair) { DoSubscribe("live_orders_" + aPair); }
void TvrxWS_API_Bitstamp::UnSubscribeLiveOrders(const std::string& aPair) { DoUnSubscribe("live_orders_" + aPair); }
void TvrxWS_API_Bitstamp::SubscribeLiveOrderBook(const std::string& aPair) { DoSubscribe("order_book_" + aPair); }
void TvrxWS_API_Bitstamp::UnSubscribeLiveOrderBook(const std::string& aPair) {
  DoUnSubscribe("order_book_" + aPair);
}
void TvrxWS_API_Bitstamp::SubscribeLiveDetailOrderBook(const std::string& aPair) {
  DoSubscribe("detail_order_book_" + aPair);
}
void TvrxWS_API_Bitstamp::UnSubscribeLiveDetailOrderBook(const std::string& aPair) {
  DoUnSubscribe("detail_order_book_" + aPair);
}
void TvrxWS_API_Bitstamp::SubscribeLiveFullOrderBook(const std::string& aPair) {
  DoSubscribe("diff_order_book_" + aPair);
}
void TvrxWS_API_Bitstamp::UnSubscribeLiveFullOrderBook(const std::string& aPair) {
  DoUnSubscribe("diff_order_book_" + aPair);
}

}  // namespace vrx
