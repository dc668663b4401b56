// The texts of the Kraken stream APIs without a connection: every request is valid
// JSON (checked with the strict reader) in the layout the services were always sent,
// inserted texts are JSON-escaped ("/" too, as the system's escaper writes it) and
// cannot break out of their strings, prices keep every digit, and the received event
// messages come out as their typed readings.
#include "apis/streams/kraken/vrxWebSocket_API_Kraken_Messages.h"

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "auth/jwt/vrxHTTP_JWT_StrictJSON.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace vrx {
namespace kraken_messages_test {
namespace {

// The strict reader is given the text. The members it returns are thrown away, and only whether
// the text reads as one valid object is kept.
bool StrictJSON(const std::string& aText) {
  std::vector<TvrxJWTMember> members;
  return vrxJWTReadObject(aText, members);
}

TEST(KrakenMessages, SpotRequestsKeepTheirLayoutAndAreValidJSON) {
  struct Case {
    std::string Text, Expected;
  };
  // A reqid, interval or depth of 0 is left out. An empty pair list is still written as [].
  // Private subscriptions carry a token and no pair. The last case shows a quote in a pair
  // escaped, so the pair cannot close its string or add a subscription.
  const Case cases[] = {
      {vrxKrakenSubscribePublicText("subscribe", {"XBT/USD", "ETH/USD"}, "ticker", 0, 0, 0),
       R"({"event": "subscribe","pair": ["XBT\/USD","ETH\/USD"],"subscription": {"name": "ticker"}})"},
      {vrxKrakenSubscribePublicText("subscribe", {"XBT/USD"}, "ohlc", 5, 0, 7),
       R"({"event": "subscribe","reqid": 7,"pair": ["XBT\/USD"],"subscription": {"name": "ohlc","interval": 5}})"},
      {vrxKrakenSubscribePublicText("unsubscribe", {}, "book", 0, 25, 0),
       R"({"event": "unsubscribe","pair": [],"subscription": {"name": "book","depth": 25}})"},
      {vrxKrakenSubscribePrivateText("subscribe", "ownTrades", "T", 0),
       R"({"event": "subscribe","subscription": {"name": "ownTrades", "token": "T"}})"},
      {vrxKrakenSubscribePrivateText("unsubscribe", "openOrders", "T", 3),
       R"({"event": "unsubscribe","reqid": 3,"subscription": {"name": "openOrders", "token": "T"}})"},
      {vrxKrakenUnsubscribeChannelText(42), R"({"event": "unsubscribe", "channelID": 42})"},
      {vrxKrakenCancelOrderText("T", "O", 0), R"({"event": "cancelOrder","token": "T", "txid": ["O"]})"},
      {vrxKrakenCancelOrderText("T", "O", 9), R"({"event": "cancelOrder","token": "T", "reqid": 9, "txid": ["O"]})"},
      {vrxKrakenPingText(93015123), R"({"event": "ping", "reqid": 93015123})"},
      // Texts from the caller stay inside their strings.
      {vrxKrakenSubscribePublicText("subscribe", {R"(X"],"subscription":{"name":"ownTrades"}})"}, "ticker", 0, 0, 0),
       R"({"event": "subscribe","pair": ["X\"],\"subscription\":{\"name\":\"ownTrades\"}}"],"subscription": {"name": "ticker"}})"},
  };
  // Each text must match its layout exactly and must also pass the strict JSON reader.
  for (const Case& c : cases) {
    EXPECT_EQ(c.Text, c.Expected);
    EXPECT_TRUE(StrictJSON(c.Text)) << c.Text;
  }
}

TEST(KrakenMessages, ThePingIdIsAValidNumberAtEveryTimeOfDay) {
  // hhmmsszzz: before ten o'clock it has fewer digits, never a leading zero.
  const int64_t id = vrxKrakenPingReqId();
  EXPECT_GE(id, 0);
  EXPECT_LT(id, 240000000);
  // Dividing by 1000 drops the milliseconds, and % 100 keeps the seconds. Dividing by 100000
  // instead gives the minutes.
  EXPECT_LT(id / 1000 % 100, 60) << "seconds";
  EXPECT_LT(id / 100000 % 100, 60) << "minutes";
  EXPECT_TRUE(StrictJSON(vrxKrakenPingText(id)));
  EXPECT_TRUE(StrictJSON(vrxKrakenPingText(0)));
  EXPECT_EQ(vrxKrakenPongText(R"({"event":"ping","reqid":42})"), R"({"event":"pong","reqid":42})");
  EXPECT_EQ(vrxKrakenPongText(R"({"event": "ping"})"), R"({"event": "pong"})");
}

TEST(KrakenMessages, OrdersKeepEveryDigitOfTheirPricesOrAreRefused) {
  TvrxWSKrakenOrder order;
  order.Pair = "XBT/USD";
  order._Type = TvrxWSKrakenOrderSide::kosBuy;
  order.OrderType = TvrxWSKrakenOrderType::kotLimit;
  order.Price = 9000;
  order.Volume = 0.5;
  EXPECT_EQ(vrxKrakenAddOrderText(order, "T", 7, "0.000000"),
            R"({"event": "addOrder", "token": "T", "reqid": 7, "ordertype": "limit", "type": "buy", )"
            R"("pair": "XBT\/USD", "price": "9000.000000", "volume": "0.500000"})");
  TvrxWSKrakenOrder full = order;
  full._Type = TvrxWSKrakenOrderSide::kosSell;
  full.OrderType = TvrxWSKrakenOrderType::kotStopLossLimit;
  full.Price = 0.00001234;  // four decimals would send 0.0000
  full.Price2 = 0.000012;
  full.Volume = 1234.5;
  full.Leverage = "2:1";
  full.OFlags = "post";
  full.StartTm = "+5";
  full.ExpireTm = "0";
  full.UserRef = "11";
  full.Validate = true;
  full.Close_OrderType = TvrxWSKrakenOrderType::kotLimit;
  full.Close_Price = 0.00002;
  full.Close_Price2 = 0.00003;
  full.TradingAgreement = "agree";
  // Every set field is written in a fixed order. Validate becomes the string "true", and the close
  // fields use "close[...]" keys. With the eight-decimal mask, 0.00001234 keeps all of its digits.
  const std::string text = vrxKrakenAddOrderText(full, "T", 0, "0.00000000");
  EXPECT_EQ(text, R"({"event": "addOrder", "token": "T", "ordertype": "stop-loss-limit", "type": "sell", )"
                  R"("pair": "XBT\/USD", "price": "0.00001234", "price2": "0.00001200", "volume": "1234.50000000", )"
                  R"("leverage": "2:1", "oflags": "post", "starttm": "+5", "expiretm": "0", "userref": "11", )"
                  R"("validate": "true", "close[ordertype]": "limit", "close[price]": "0.00002000", )"
                  R"("close[price2]": "0.00003000", "trading_agreement": "agree"})");
  EXPECT_TRUE(StrictJSON(text));
  // With six decimals the price would come out as 0.000012. That changes the value, so the builder
  // throws instead.
  EXPECT_THROW(vrxKrakenAddOrderText(full, "T", 0, "0.000000"), EvrxRESTValue) << "0.00001234 has eight decimals";
  // A trailing order's prices are offsets with their sign, "%" for a share of the price.
  TvrxWSKrakenOrder trailing = order;
  trailing.OrderType = TvrxWSKrakenOrderType::kotTrailingStopLimit;
  trailing.Price = 1.5;
  trailing.PricePercent = true;
  trailing.Price2 = -5;
  // With an empty mask, trailing prices are written as signed offsets: +1.5 with PricePercent set
  // becomes "+1.5%", and -5 stays "-5".
  EXPECT_NE(vrxKrakenAddOrderText(trailing, "T", 0, "").find(
                R"("ordertype": "trailing-stop-limit", "type": "buy", "pair": "XBT\/USD", "price": "+1.5%", )"
                R"("price2": "-5")"),
            std::string::npos)
      << vrxKrakenAddOrderText(trailing, "T", 0, "");
  trailing.OrderType = TvrxWSKrakenOrderType::kotTrailingStop;
  trailing.Price = -500;
  // A trailing stop with the negative offset -500 is refused.
  EXPECT_THROW(vrxKrakenAddOrderText(trailing, "T", 0, ""), EvrxRESTValue) << "no trailing distance";
  // The locale's decimal comma never reaches the wire.
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_NE(vrxKrakenAddOrderText(order, "T", 0, "0.000000").find(R"("price": "9000.000000")"), std::string::npos);
  if (german) std::setlocale(LC_ALL, "C");
}

TEST(KrakenMessages, FuturesRequestsKeepTheirLayout) {
  EXPECT_EQ(vrxKrakenFuturesPublicText("subscribe", "ticker", {"PI_XBTUSD", "PI_ETHUSD"}),
            R"({"event": "subscribe","feed":"ticker", "product_ids": ["PI_XBTUSD","PI_ETHUSD"]})");
  // An empty product list leaves product_ids out entirely.
  EXPECT_EQ(vrxKrakenFuturesPublicText("subscribe", "heartbeat", {}), R"({"event": "subscribe","feed":"heartbeat"})");
  EXPECT_EQ(vrxKrakenFuturesPublicText("unsubscribe", "ticker", {}), R"({"event": "unsubscribe","feed":"ticker"})");
  EXPECT_EQ(vrxKrakenFuturesPrivateText("subscribe", "fills", "K", "C", "S"),
            R"({"event": "subscribe","feed":"fills", "api_key":"K", "original_challenge":"C", "signed_challenge":"S"})");
  EXPECT_EQ(vrxKrakenFuturesChallengeText("K"), R"({"event":"challenge","api_key":"K"})");
  // A quote in the key is escaped, so the key cannot add its own members to the text.
  EXPECT_EQ(vrxKrakenFuturesChallengeText(R"(K","x":"1)"), R"({"event":"challenge","api_key":"K\",\"x\":\"1"})");
  // Empty credentials and a backslash in a product id must still give valid JSON.
  for (const std::string& text : {vrxKrakenFuturesPrivateText("subscribe", "fills", "", "", ""),
                                  vrxKrakenFuturesPublicText("subscribe", "book", {"a\\b"})})
    EXPECT_TRUE(StrictJSON(text)) << text;
}

TEST(KrakenMessages, SpotEventsAreReadIntoTheirKinds) {
  struct Case {
    const char* Text;
    TvrxKrakenSpotKind Kind;
    const char* Fields;  // "error|pair|name|channelName|channelId|reqId", or "id|status|version"
  };
  // When a member has the wrong JSON kind, it reads as empty or 0 but keeps the status's kind. The
  // unsubscribed case has no channelName, so that field is empty. A status of "ok", or no status
  // at all, gives kskSubscriptionOther. A connectionID given as text is read as text and decoded.
  const Case cases[] = {
      {R"({"event":"heartbeat"})", kskHeartbeat, "||||0|0"},
      {R"({"event":"ping","reqid":1})", kskPing, "||||0|0"},
      {R"({"event":"pong","reqid":1})", kskPong, "||||0|0"},
      {R"({"channelID":10001,"channelName":"ticker","event":"subscriptionStatus","pair":"XBT/EUR","reqid":7,)"
       R"("status":"subscribed","subscription":{"name":"ticker"}})",
       kskSubscribed, "|XBT/EUR|ticker|ticker|10001|7"},
      // A private channel: no channelID, no pair.
      {R"({"channelName":"ownTrades","event":"subscriptionStatus","status":"subscribed",)"
       R"("subscription":{"name":"ownTrades"}})",
       kskSubscribed, "||ownTrades|ownTrades|0|0"},
      {R"({"channelID":10001,"event":"subscriptionStatus","pair":"XBT/EUR","status":"unsubscribed",)"
       R"("subscription":{"name":"ticker"}})",
       kskUnSubscribed, "|XBT/EUR|ticker||10001|0"},
      {R"({"errorMessage":"Subscription depth not supported","event":"subscriptionStatus","pair":"XBT/USD",)"
       R"("status":"error","subscription":{"depth":42,"name":"book"},"reqid":5})",
       kskSubscriptionError, "Subscription depth not supported|XBT/USD|book||0|5"},
      {R"({"event":"subscriptionStatus","status":"ok"})", kskSubscriptionOther, "||||0|0"},
      {R"({"event":"subscriptionStatus"})", kskSubscriptionOther, "||||0|0"},
      // Wrong kinds read as absent or zero.
      {R"({"event":"subscriptionStatus","status":"subscribed","channelID":"x","reqid":1.5,"pair":[1],)"
       R"("subscription":"ticker"})",
       kskSubscribed, "||||0|0"},
      {R"({"connectionID":8628615390848610000,"event":"systemStatus","status":"online","version":"1.9.0"})",
       kskSystemStatus, "8628615390848610000|online|1.9.0"},
      {R"({"event":"addOrderStatus","status":"ok","txid":"OGTT3Y"})", kskOther, "||||0|0"},
      // Texts arrive JSON-escaped and reach the events decoded.
      {R"({"channelID":10001,"channelName":"ticker","event":"subscriptionStatus","pair":"XBT\/USD",)"
       R"("status":"subscribed","subscription":{"name":"ticker"}})",
       kskSubscribed, "|XBT/USD|ticker|ticker|10001|0"},
      {R"({"errorMessage":"Currency pair not supported \"XBT\/US\u00e9\"","event":"subscriptionStatus",)"
       R"("pair":"XBT\/US\u00e9","status":"error","subscription":{"name":"own\u0054rades"}})",
       kskSubscriptionError, "Currency pair not supported \"XBT/US\xC3\xA9\"|XBT/US\xC3\xA9|ownTrades||0|0"},
      {R"({"connectionID":"8628\/1","event":"systemStatus","status":"maint\u0065nance","version":"1.9\/0"})",
       kskSystemStatus, "8628/1|maintenance|1.9/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TvrxJSON doc;
    doc.Read(c.Text);
    std::string_view event;
    ASSERT_TRUE(doc.FindText("event", event));
    // The event text is read first and passed in along with the document. Each kind fills only its
    // own fields, so system statuses are compared on a different set of fields.
    const TvrxKrakenSpotMessage m = vrxKrakenReadSpotEvent(event, doc);
    EXPECT_EQ(m.Kind, c.Kind);
    const std::string fields =
        m.Kind == kskSystemStatus
            ? std::string(m.ConnectionId) + "|" + std::string(m.Status) + "|" + std::string(m.Version)
            : std::string(m.ErrorMessage) + "|" + std::string(m.Pair) + "|" + std::string(m.Subscription) + "|" +
                  std::string(m.ChannelName) + "|" + std::to_string(m.ChannelId) + "|" + std::to_string(m.ReqId);
    EXPECT_EQ(fields, c.Fields);
  }
}

TEST(KrakenMessages, FuturesEventsAreReadIntoTheirKinds) {
  struct Case {
    const char* Text;
    TvrxKrakenFuturesKind Kind;
    const char* Fields;  // "feed|product|message|version|hasMessage"
  };
  const Case cases[] = {
      {R"({"event":"info","version":1})", kfkInfo, "|||1|0"},
      {R"({"event":"subscribed","feed":"ticker","product_ids":["PI_XBTUSD","PI_ETHUSD"]})", kfkSubscribed,
       "ticker|PI_XBTUSD|||0"},
      {R"({"event":"unsubscribed","feed":"fills"})", kfkUnSubscribed, "fills||||0"},
      {R"({"event":"subscribed","feed":"book","product_ids":[]})", kfkSubscribed, "book||||0"},
      {R"({"event":"error","message":"Json Error"})", kfkError, "||Json Error||0"},
      {R"({"event":"challenge","message":"226aee50-88fc-4618-a42a-34f7709570b2"})", kfkChallenge,
       "||226aee50-88fc-4618-a42a-34f7709570b2||1"},
      {R"({"event":"challenge"})", kfkChallenge, "||||0"},
      {R"({"event":"heartbeat"})", kfkHeartbeat, "||||0"},
      {R"({"event":"alert","message":"Failed to subscribe to authenticated feed"})", kfkOther, "||||0"},
      {R"({"event":"subscribed","feed":"book\/x","product_ids":["PI_XBT\/USD"]})", kfkSubscribed,
       "book/x|PI_XBT/USD|||0"},
      {R"({"event":"error","message":"Invalid product \"PI_XBT\/US\u00e9\""})", kfkError,
       "||Invalid product \"PI_XBT/US\xC3\xA9\"||0"},
      {R"({"event":"challenge","message":"226aee50\u002d88fc"})", kfkChallenge, "||226aee50-88fc||1"},
      {R"({"event":"info","version":"1\/2"})", kfkInfo, "|||1/2|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TvrxJSON doc;
    doc.Read(c.Text);
    std::string_view event;
    ASSERT_TRUE(doc.FindText("event", event));
    // Every field is joined into one line, so a single comparison covers the kind's whole reading.
    const TvrxKrakenFuturesMessage m = vrxKrakenReadFuturesEvent(event, doc);
    EXPECT_EQ(m.Kind, c.Kind);
    EXPECT_EQ(std::string(m.Feed) + "|" + std::string(m.ProductId) + "|" + std::string(m.Message) + "|" +
                  std::string(m.Version) + "|" + (m.HasMessage ? "1" : "0"),
              c.Fields);
  }
}

}  // namespace
}  // namespace kraken_messages_test
}  // namespace vrx
