// The two feeds of the Bitstamp exchange.
//
// TvrxWS_API_BitstampV1: the first-generation feed, which runs on the Pusher
// protocol: a Pusher API with the exchange's public application key and helpers for
// its public channels ("live_trades_" + pair, ...; with an empty pair the name
// without its trailing "_").
//
// TvrxWS_API_Bitstamp: the second-generation feed at wss://ws.bitstamp.net with its
// own subscribe messages ({"event": "bts:subscribe","data": {"channel": ...}}).
// It keeps no state and raises no events of its own: every message the exchange
// sends (subscription answers, data, "bts:request_reconnect", errors) reaches
// OnMessage as it came, or the client's OnMessage with RawMessages set.
//
// Threading: as their bases; the operations write through the client, which
// serialises writes, from any thread.
#pragma once

#include "apis/streams/pusher/vrxWebSocket_API_Pusher.h"
#include "core/component/vrxWebSocket_API.h"

#include <string>

namespace vrx {

// The exchange's public application key of its first-generation feed.
inline constexpr const char* kvrxBitstampV1Key = "3b1f07a9c2e8461d0b5a";

class TvrxWS_API_BitstampV1 : public TvrxWS_API_Pusher {
public:
  explicit TvrxWS_API_BitstampV1(TComponent* aOwner);
  const char* ClassName() const override { return "TvrxWS_API_BitstampV1"; }

  void SubscribeTicker(const std::string& aPair);
  void UnSubscribeTicker(const std::string& aPair);
  void SubscribeOrderBook(const std::string& aPair);
  void UnSubscribeOrderBook(const std::string& aPair);
  void SubscribeFullOrderBook(const std::string& aPair);
  void UnSubscribeFullOrderBook(const std::string& aPair);
  void SubscribeOrders(const std::string& aPair);
  void UnSubscribeOrders(const std::string& aPair);
};

class TvrxWS_API_Bitstamp : public TvrxWSAPI_client {
public:
  using TvrxWSAPI_client::TvrxWSAPI_client;
  const char* ClassName() const override { return "TvrxWS_API_Bitstamp"; }

  // Each channel is the prefix + aPair, even for an empty pair.
  void SubscribeLiveTicker(const std::string& aPair);
  void UnSubscribeLiveTicker(const std::string& aPair);
  void SubscribeLiveOrders(const std::string& aPair);
  void UnSubscribeLiveOrders(const std::string& aPair);
  void SubscribeLiveOrderBook(const std::string& aPair);
  void UnSubscribeLiveOrderBook(const std::string& aPair);
  void SubscribeLiveDetailOrderBook(const std::string& aPair);
  void UnSubscribeLiveDetailOrderBook(const std::string& aPair);
  void SubscribeLiveFullOrderBook(const std::string& aPair);
  void UnSubscribeLiveFullOrderBook(const std::string& aPair);

  // "wss://ws.bitstamp.net".
  std::string GetURL() override;

  // Writes through the attached client; nothing without one.
  virtual void DoWriteData(const std::string& aText);
  // {"event": "<event>","data": {"channel": "<channel>"}}, both values JSON-escaped.
  virtual void DoWriteEvent(const std::string& aEvent, const std::string& aChannel);
  virtual void DoSubscribe(const std::string& aChannel);
  virtual void DoUnSubscribe(const std::string& aChannel);
};

// The text DoWriteEvent writes.
std::string vrxBitstampEventText(const std::string& aEvent, const std::string& aChannel);

}  // namespace vrx
