// The KuCoin order records and the wire texts of the service's enumerations.
//
// An order record is a plain object the caller fills and hands to PlaceOrder (or
// one of its siblings); GetJSON writes it as the request body with the JSON writer:
// members in a fixed order, only those that are set (as each writer says), every
// text escaped, prices, sizes and funds as decimal texts with eight decimals, counts
// the service reads as numbers (seconds, contracts, the leverage) as JSON numbers,
// flags as the literal true. A price or size that eight decimals would change raises EvrxRESTValue. An
// empty ClientOid is filled with a new GUID (32 hex digits) that the record keeps,
// so writing it again sends the same order id.
//
// Threading: a record belongs to one thread; the text functions are pure.
#pragma once

#include <cstdint>
#include <string>

namespace vrx {

// The first value of each enumeration ("None") has the empty text.
enum TvrxHTTPKucoinOrderSide : uint8_t { kosNone, kosBuy, kosSell };
enum TvrxHTTPKucoinOrderType : uint8_t { kotNone, kotMarket, kotLimit };
enum TvrxHTTPKucoinSelfTradePrevention : uint8_t { kstpNone, kstpCN, kstpCO, kstpCB, kstpDC };
enum TvrxHTTPKucoinTimeInForce : uint8_t { ktifNone, ktifGTC, ktifGTT, ktifIOC, ktifFOK };
enum TvrxHTTPKucoinTradeType : uint8_t { kttNone, kttTrade, kttMarginTrade };
enum TvrxHTTPKucoinMarginMode : uint8_t { kmmNone, kmmCross, kmmIsolated };
enum TvrxHTTPKucoinStopType : uint8_t { kstNone, kstLoss, kstEntry };
enum TvrxHTTPKucoinStopFuturesType : uint8_t { ksftNone, ksftDown, ksftUp };
enum TvrxHTTPKucoinStopFuturesPriceType : uint8_t { ksptNone, ksptTP, ksptIP, ksptMP };
enum TvrxHTTPKucoinTimeInForceFutures : uint8_t { ktiffNone, ktiffGTC, ktiffIOC };
// Candle intervals of the spot REST client; there is no "None".
enum TvrxHTTPKucoinChartIntervals : uint8_t {
  kcih1m, kcih3m, kcih5m, kcih15m, kcih30m, kcih1h, kcih2h, kcih4h, kcih6h, kcih8h, kcih12h, kcih1d, kcih1w
};

// The wire text of each value ("buy", "GTC", "1hour", ...); a value outside its
// enumeration gives the empty text.
std::string vrxKucoinText(TvrxHTTPKucoinOrderSide aValue);
std::string vrxKucoinText(TvrxHTTPKucoinOrderType aValue);
std::string vrxKucoinText(TvrxHTTPKucoinSelfTradePrevention aValue);
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForce aValue);
std::string vrxKucoinText(TvrxHTTPKucoinTradeType aValue);
std::string vrxKucoinText(TvrxHTTPKucoinMarginMode aValue);
std::string vrxKucoinText(TvrxHTTPKucoinStopType aValue);
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesType aValue);
std::string vrxKucoinText(TvrxHTTPKucoinStopFuturesPriceType aValue);
std::string vrxKucoinText(TvrxHTTPKucoinTimeInForceFutures aValue);
std::string vrxKucoinText(TvrxHTTPKucoinChartIntervals aValue);

// A price, size or amount as the service receives it: eight decimals, "." whatever
// the locale (0.1 gives "0.10000000"); raises EvrxRESTValue for a value the eight
// decimals would change, or one that is not finite.
std::string vrxKucoinFloatText(double aValue);

// One spot, margin or stop order.
//
// GetJSON: "clientOid", "side" (also when kosNone, as ""), "symbol"; "type",
// "remark", "stp", "tradeType" when set, and for kttMarginTrade "marginModel" (the
// margin endpoint's name) when set and "autoBorrow" when true. A market order then has "size" when Size is not 0,
// else "funds" when Funds is not 0 (one of them is required); any other order "price"
// and "size" always,
// "timeInForce" when set, "cancelAfter" (a number) above 0, "postOnly" when PostOnly and the
// time in force is none, GTC or GTT, "hidden", "iceberg" when true, "visibleSize"
// above 0. With Stop set: "stop" and "stopPrice". Sizes, funds and prices are
// numbers above 0: anything else raises EvrxRESTValue.
class TvrxHTTPKucoinSpotOrder {
public:
  virtual ~TvrxHTTPKucoinSpotOrder() = default;
  virtual std::string GetJSON();

  std::string ClientOid;
  TvrxHTTPKucoinOrderSide Side = kosNone;
  std::string Symbol;
  TvrxHTTPKucoinOrderType OrderType = kotNone;
  std::string Remark;
  TvrxHTTPKucoinSelfTradePrevention Stp = kstpNone;
  double Price = 0;
  double Size = 0;
  double Funds = 0;
  TvrxHTTPKucoinTimeInForce TimeInForce = ktifNone;
  int32_t CancelAfter = 0;
  bool PostOnly = false;
  bool Hidden = false;
  bool Iceberg = false;
  TvrxHTTPKucoinTradeType TradeType = kttNone;
  int32_t VisibleSize = 0;
  TvrxHTTPKucoinMarginMode MarginMode = kmmNone;
  bool AutoBorrow = false;
  TvrxHTTPKucoinStopType Stop = kstNone;
  double StopPrice = 0;
};

// One futures order.
//
// GetJSON: "clientOid", "side", "symbol"; "type" when set; "leverage" always, a
// JSON number written from the Leverage text (the service requires it: 1 when
// Leverage is empty); "remark" when set;
// "reduceOnly", "closeOrder", "forceHold" when true. Any order but a market order:
// "price" and "size" always, "timeInForce" when set, "postOnly" when PostOnly and
// the time in force is not IOC, "hidden" and "iceberg" when true and not PostOnly,
// "visibleSize" above 0; a market order: "size" when not 0. "size" and
// "visibleSize" count contracts: JSON integers. With Stop set: "stop",
// "stopPriceType" (empty for ksptNone) and "stopPrice". Sizes, prices and the
// leverage are numbers above 0: anything else raises EvrxRESTValue.
class TvrxHTTPKucoinFuturesOrder {
public:
  virtual ~TvrxHTTPKucoinFuturesOrder() = default;
  virtual std::string GetJSON();

  std::string ClientOid;
  TvrxHTTPKucoinOrderSide Side = kosNone;
  std::string Symbol;
  TvrxHTTPKucoinOrderType OrderType = kotNone;
  std::string Remark;
  std::string Leverage;
  TvrxHTTPKucoinStopFuturesType Stop = ksftNone;
  TvrxHTTPKucoinStopFuturesPriceType StopPriceType = ksptNone;
  double StopPrice = 0;
  bool ReduceOnly = false;
  bool CloseOrder = false;
  bool ForceHold = false;
  double Price = 0;
  int32_t Size = 0;
  TvrxHTTPKucoinTimeInForceFutures TimeInForce = ktiffNone;
  bool PostOnly = false;
  bool Iceberg = false;
  bool Hidden = false;
  int32_t VisibleSize = 0;
};

}  // namespace vrx
