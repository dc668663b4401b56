// The Kraken spot and futures REST clients against the Kraken fixture over verified
// TLS (tests/interop/services/kraken_fixture.py, written from the service's
// documentation; it checks every signature and refuses a nonce that does not rise):
// what each operation sends, the oracle's bytes for an order and a balance query,
// value texts, failures, two threads signing at once, and every operation's verb and
// path against ccxt's endpoint lists.
#include "KrakenTestSupport.h"
#include "../../../common/SigningOracle.h"
#include "../common/RESTEndpointTable.h"

#include "core/log/vrxSocket_Classes_Indy.h"
#include "platform/net/HTTP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vrx::test {
namespace kraken_rest_test {
namespace {

class KrakenRest : public ::testing::Test {
protected:
  // The whole suite uses one fixture. It is created before the first test and deleted, with the
  // pointer nulled, after the last one.
  static void SetUpTestSuite() { Fixture = new TKrakenRestFixture(); }
  static void TearDownTestSuite() {
    delete Fixture;
    Fixture = nullptr;
  }
  // gtest builds a new test object for each test, which means new clients. SetUp clears what the
  // previous test left on the fixture, loads the keys, and aims both new clients at it before any
  // call is made.
  void SetUp() override {
    Fixture->Reset();
    Fixture->Keys();
    Fixture->Aim(*Spot);
    Fixture->Aim(*Futures);
  }
  // The spot answer's "error" member as text ("[]" when the service refused nothing).
  static std::string Errors(const std::string& aAnswer) {
    // The answer is parsed as JSON, and only its top-level "error" node is read.
    TvrxJSON doc;
    doc.Read(aAnswer);
    IvrxObjectJSON errors = doc.GetNode("error");
    return errors ? errors->GetValue().AsString() : "<none>";
  }

  static TKrakenRestFixture* Fixture;
  TComponentPtr<TvrxHTTP_API_Kraken_Rest> Spot = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  TComponentPtr<TvrxHTTP_API_Kraken_Futures_Rest> Futures = TComponent::Create<TvrxHTTP_API_Kraken_Futures_Rest>();
};
TKrakenRestFixture* KrakenRest::Fixture = nullptr;

// Public spot calls must send a GET whose parameters sit in the query string. Empty or default
// arguments are left out of the query.
TEST_F(KrakenRest, PublicCallsSendTheirParametersInTheQuery) {
  struct Case {
    std::function<std::string(TvrxHTTP_API_Kraken_Rest&)> Call;
    const char* Target;
  };
  // Each Target is the whole request target, query included. The one-minute interval and a depth
  // count of 0 add nothing. Sixty minutes sends interval=60, and a count of 25 sends count=25. The
  // characters "," and "/" are percent-encoded as %2C and %2F.
  const Case cases[] = {
      {[](auto& r) { return r.GetServerTime(); }, "/0/public/Time"},
      // One comma-separated value: the service reads "pair" once.
      {[](auto& r) { return r.GetTicker({"XBTUSD", "ETHUSD"}); }, "/0/public/Ticker?pair=XBTUSD%2CETHUSD"},
      {[](auto& r) { return r.GetOHLC("XBTUSD", kinh1min, ""); }, "/0/public/OHLC?pair=XBTUSD"},
      {[](auto& r) { return r.GetOHLC("XBTUSD", kinh60min, "1688671200"); },
       "/0/public/OHLC?pair=XBTUSD&interval=60&since=1688671200"},
      {[](auto& r) { return r.GetOrderBook("XBT/USD", 0); }, "/0/public/Depth?pair=XBT%2FUSD"},
      {[](auto& r) { return r.GetOrderBook("XBTUSD", 25); }, "/0/public/Depth?pair=XBTUSD&count=25"},
      {[](auto& r) { return r.GetAssetPairs({"XBTUSD"}, "fees", "", "", ""); },
       "/0/public/AssetPairs?info=fees&pair=XBTUSD"},
      {[](auto& r) { return r.GetAssets("", "currency", "XBT,ETH"); }, "/0/public/Assets?class=currency&asset=XBT%2CETH"},
      {[](auto& r) { return r.GetTrades("XBTUSD", ""); }, "/0/public/Trades?pair=XBTUSD"},
      {[](auto& r) { return r.GetSpread("XBTUSD", "5"); }, "/0/public/Spread?pair=XBTUSD&since=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    // Clearing before each call makes LastRequest this case's request and no earlier one.
    Fixture->Clear();
    // An error list of "[]" means the fixture took the parameters as valid.
    EXPECT_EQ(Errors(c.Call(*Spot)), "[]");
    const TRecordedRequest r = Fixture->LastRequest();
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Target, c.Target);
    // Header returns an empty text for a header the request did not carry.
    EXPECT_EQ(r.Header("API-Key"), "") << "public calls carry no credentials";
  }
}

// Private spot calls must post a form body that starts with the nonce. The key goes in API-Key,
// and the target carries no query.
TEST_F(KrakenRest, PrivateCallsPostTheirParametersAfterTheNonceAndTheFixtureAcceptsEach) {
  TvrxHTTPKrakenOrder market;
  market.Pair = "XBTUSD";
  market._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  market.OrderType = kothMarket;
  market.Volume = 0.5;
  // This order fills every optional field, so that each one's name, encoding and position in the
  // body is checked.
  TvrxHTTPKrakenOrder full;
  full.Pair = "XBT/USD";
  full._Type = TvrxHTTPKrakenOrderSide::koshSell;
  full.OrderType = kothStopLossLimit;
  full.Price = 37000;
  full.Price2 = 36999.5;
  full.Volume = 0.00012;
  full.OFlags = "post,fciq";
  full.UserRef = "7";
  full.Validate = true;
  full.Close_OrderType = kothLimit;
  full.Close_Price = 40000.25;
  struct Case {
    const char* Path;
    std::function<std::string(TvrxHTTP_API_Kraken_Rest&)> Call;
    std::string Params;  // the body after "nonce=N&"
  };
  // Empty or false arguments are left out. GetOpenPositions("", false, "") sends nothing after the
  // nonce, while the second call sends all three fields. Prices and volumes are written with ten
  // decimals. The brackets of close[ordertype] are encoded as %5B and %5D, and "&" and spaces in a
  // description become %26 and %20.
  const Case cases[] = {
      {"/0/private/Balance", [](auto& r) { return r.GetAccountBalance(); }, ""},
      {"/0/private/GetWebSocketsToken", [](auto& r) { return r.GetWebSocketsToken(); }, ""},
      {"/0/private/OpenPositions", [](auto& r) { return r.GetOpenPositions("", false, ""); }, ""},
      {"/0/private/OpenPositions", [](auto& r) { return r.GetOpenPositions("T1,T2", true, "market"); },
       "txid=T1%2CT2&docalcs=true&consolidation=market"},
      {"/0/private/OpenOrders", [](auto& r) { return r.GetOpenOrders(true, "12"); }, "trades=true&userref=12"},
      {"/0/private/ClosedOrders", [](auto& r) { return r.GetClosedOrders(false, "", "1", "", "20", "both"); },
       "start=1&ofs=20&closetime=both"},
      {"/0/private/AddOrder", [&](auto& r) { return r.AddOrder(market); },
       "ordertype=market&type=buy&pair=XBTUSD&volume=0.5000000000"},
      {"/0/private/AddOrder", [&](auto& r) { return r.AddOrder(full); },
       "ordertype=stop-loss-limit&type=sell&pair=XBT%2FUSD&price=37000.0000000000&price2=36999.5000000000"
       "&volume=0.0001200000&oflags=post%2Cfciq&userref=7&validate=true&close%5Bordertype%5D=limit"
       "&close%5Bprice%5D=40000.2500000000"},
      {"/0/private/AddExport", [](auto& r) { return r.AddExport("my trades & fees", "trades", "CSV", "", "", "", ""); },
       "description=my%20trades%20%26%20fees&report=trades&format=CSV"},
      {"/0/private/RemoveExport", [](auto& r) { return r.RemoveExport("TCJA", "delete"); }, "type=delete&id=TCJA"},
      {"/0/private/TradeVolume", [](auto& r) { return r.GetTradeVolume("XBTUSD", "true"); },
       "pair=XBTUSD&fee-info=true"},
      {"/0/private/CancelOrder", [](auto& r) { return r.CancelOrder("OU22CG-KLAF2-FWUDD7"); },
       "txid=OU22CG-KLAF2-FWUDD7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Fixture->Clear();
    EXPECT_EQ(Errors(c.Call(*Spot)), "[]");
    const TRecordedRequest r = Fixture->LastRequest();
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Target, c.Path) << "nothing in the query";
    // Only the part after "nonce=N&" is compared, because N changes with every request.
    EXPECT_EQ(AfterNonce(r.Body), c.Params);
    EXPECT_EQ(r.Header("API-Key"), kKrakenKey);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

// The order and the balance query the client sent, signed again by npm ccxt with the
// same nonce: the same body bytes and the same API-Sign.
TEST_F(KrakenRest, AnOrderAndABalanceQueryAreSignedAsTheOracleSignsThem) {
  // The oracle is ccxt run from npm, so the test is skipped when ccxt is not installed.
  if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TvrxHTTPKrakenOrder order;
  order.Pair = "XBT/USD";
  order._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  order.OrderType = kothLimit;
  order.Price = 37500;
  order.Volume = 1.25;
  order.UserRef = "42";
  EXPECT_EQ(Errors(Spot->AddOrder(order)), "[]");
  EXPECT_EQ(Errors(Spot->GetAccountBalance()), "[]");
  // sent[0] is the order and sent[1] is the balance query, in the order the calls were made.
  const auto sent = Fixture->Requests(2);
  ASSERT_EQ(sent.size(), 2u);
  std::string orderNonce, balanceNonce;
  // Each nonce is read back so that the oracle signs with the same value. A different nonce would
  // give a different body and a different API-Sign.
  AfterNonce(sent[0].Body, &orderNonce);
  AfterNonce(sent[1].Body, &balanceNonce);
  const std::string credentials = R"("credentials":{"apiKey":")" + kKrakenKey + R"(","secret":")" + kKrakenSecret + R"("})";
  // The oracle's params repeat what the client wrote: the ten-decimal texts for price and volume,
  // and the pair unencoded as "XBT/USD", which the oracle must then encode the same way.
  const auto oracle = SigningOracle({
      R"({"exchange":"kraken",)" + credentials + R"(,"clock":)" + orderNonce +
          R"(,"call":"privatePostAddOrder","params":{"ordertype":"limit","type":"buy","pair":"XBT/USD",)"
          R"("price":"37500.0000000000","volume":"1.2500000000","userref":"42"}})",
      R"({"exchange":"kraken",)" + credentials + R"(,"clock":)" + balanceNonce + R"(,"call":"privatePostBalance"})",
  });
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sent[i].Path);
    EXPECT_EQ(sent[i].Body, OracleText(oracle[i], "body"));
    EXPECT_EQ(sent[i].Header("API-Sign"), OracleHeader(oracle[i], "API-Sign"));
    EXPECT_EQ(sent[i].Header("API-Key"), OracleHeader(oracle[i], "API-Key"));
    // The oracle builds the service's real URL, while the client talks to the fixture. Only the
    // target after the origin can match, so it is compared under the real origin.
    EXPECT_EQ("https://api.kraken.com" + sent[i].Target, OracleText(oracle[i], "url"));
  }
}

// Every order type as the service spells it (with hyphens), and the offsets of
// trailing orders with their sign: the fixture refuses anything else the way the
// service does, inside a success answer whose "error" list names the argument.
TEST_F(KrakenRest, OrderTypesAndTrailingOffsetsGoOutAsTheServiceReadsThem) {
  struct Case {
    TvrxHTTPKrakenOrderType Type;
    double Price, Price2;
    bool Percent, Percent2;
    const char* Params;  // from "ordertype=" to before "&volume="
  };
  // Trailing offsets carry an explicit sign. "+" goes out as %2B and a percent offset ends in %25.
  // A negative price2, such as -5 on a trailing-stop-limit, keeps its "-". A market order sends no
  // price at all.
  const Case cases[] = {
      {kothMarket, 0, 0, false, false, "ordertype=market&type=sell&pair=XBTUSD"},
      {kothLimit, 30000, 0, false, false, "ordertype=limit&type=sell&pair=XBTUSD&price=30000.0000000000"},
      {kothStopLoss, 29000, 0, false, false, "ordertype=stop-loss&type=sell&pair=XBTUSD&price=29000.0000000000"},
      {kothTakeProfit, 31000, 0, false, false, "ordertype=take-profit&type=sell&pair=XBTUSD&price=31000.0000000000"},
      {kothStopLossLimit, 29000, 28990, false, false,
       "ordertype=stop-loss-limit&type=sell&pair=XBTUSD&price=29000.0000000000&price2=28990.0000000000"},
      {kothTakeProfitLimit, 31000, 30990, false, false,
       "ordertype=take-profit-limit&type=sell&pair=XBTUSD&price=31000.0000000000&price2=30990.0000000000"},
      {kothStopLossProfit, 29000, 31000, false, false,
       "ordertype=stop-loss-profit&type=sell&pair=XBTUSD&price=29000.0000000000&price2=31000.0000000000"},
      {kothStopLossProfitLimit, 29000, 31000, false, false,
       "ordertype=stop-loss-profit-limit&type=sell&pair=XBTUSD&price=29000.0000000000&price2=31000.0000000000"},
      {kothStopLossAndLimit, 29000, 31000, false, false,
       "ordertype=stop-loss-and-limit&type=sell&pair=XBTUSD&price=29000.0000000000&price2=31000.0000000000"},
      {kothTrailingStop, 500, 0, false, false, "ordertype=trailing-stop&type=sell&pair=XBTUSD&price=%2B500.0000000000"},
      {kothTrailingStop, 1, 0, true, false, "ordertype=trailing-stop&type=sell&pair=XBTUSD&price=%2B1.0000000000%25"},
      {kothTrailingStopLimit, 500, -5, false, false,
       "ordertype=trailing-stop-limit&type=sell&pair=XBTUSD&price=%2B500.0000000000&price2=-5.0000000000"},
      {kothTrailingStopLimit, 1.5, 0.5, true, true,
       "ordertype=trailing-stop-limit&type=sell&pair=XBTUSD&price=%2B1.5000000000%25&price2=%2B0.5000000000%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Params);
    TvrxHTTPKrakenOrder order;
    order.Pair = "XBTUSD";
    order._Type = TvrxHTTPKrakenOrderSide::koshSell;
    order.OrderType = c.Type;
    order.Price = c.Price;
    order.Price2 = c.Price2;
    order.PricePercent = c.Percent;
    order.Price2Percent = c.Percent2;
    order.Volume = 0.5;
    Fixture->Clear();
    EXPECT_EQ(Errors(Spot->AddOrder(order)), "[]");
    // Volume always follows the prices, so every case ends with the same "&volume=0.5000000000".
    EXPECT_EQ(AfterNonce(Fixture->LastRequest().Body), std::string(c.Params) + "&volume=0.5000000000");
  }
  // A close order's type and trailing offset follow the same spelling.
  TvrxHTTPKrakenOrder closing;
  closing.Pair = "XBTUSD";
  closing._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  closing.OrderType = kothLimit;
  closing.Price = 30000;
  closing.Volume = 1;
  closing.Close_OrderType = kothTrailingStop;
  closing.Close_Price = 200;
  // A limit buy with a trailing-stop close order at 200.
  EXPECT_EQ(Errors(Spot->AddOrder(closing)), "[]");
  // The match stops at the decimal point, so it checks that the close offset gained "+" and the
  // hyphenated type, whatever decimals follow.
  EXPECT_NE(AfterNonce(Fixture->LastRequest().Body).find("close%5Bordertype%5D=trailing-stop&close%5Bprice%5D=%2B200."),
            std::string::npos);
  // Offsets and volumes that are no distance are refused before anything is sent.
  Fixture->Clear();
  // The copy drops the close order, so each change below is the only thing that can be refused.
  TvrxHTTPKrakenOrder wrong = closing;
  wrong.Close_OrderType = kothNone;
  wrong.Close_Price = 0;
  // Each change adds one bad value: a negative trailing offset, a NaN second offset, or a negative
  // or NaN volume.
  for (auto change : std::vector<std::function<void(TvrxHTTPKrakenOrder&)>>{
           [](auto& o) { o.OrderType = kothTrailingStop, o.Price = -500; },
           [](auto& o) { o.OrderType = kothTrailingStopLimit, o.Price = 500, o.Price2 = NAN; },
           [](auto& o) { o.Volume = -1; },
           [](auto& o) { o.Volume = NAN; },
       }) {
    TvrxHTTPKrakenOrder o = wrong;
    change(o);
    // Each bad order must raise EvrxRESTValue from AddOrder.
    EXPECT_THROW(Spot->AddOrder(o), EvrxRESTValue);
  }
  // Nothing is recorded since the Clear above, so each refusal happened before any request was
  // sent.
  EXPECT_TRUE(Fixture->Requests(0, 0).empty());
  // The service refuses inside a success answer: the result is that answer, its
  // "error" list names the argument, and no HTTP failure is recorded.
  const std::string refused =
      Spot->DoSignedPostRequest("/0/private/AddOrder", "", "ordertype=stop_loss&type=sell&pair=XBTUSD&volume=1");
  EXPECT_EQ(Errors(refused), R"(["EGeneral:Invalid arguments:ordertype"])");
  // Status 0 in LastError means no HTTP failure was recorded for that call.
  EXPECT_EQ(Spot->LastError().Status, 0);
}

TEST_F(KrakenRest, PricesAndAmountsAreWrittenWithoutLossOrRefused) {
  struct Case {
    double Value;
    const char* Spot;     // ten decimals; nullptr: refused
    const char* Futures;  // shortest exact text
  };
  const Case cases[] = {
      {1234.5, "1234.5000000000", "1234.5"},
      {0.123456, "0.1234560000", "0.123456"},
      {0.00012, "0.0001200000", "0.00012"},
      {0.00004, "0.0000400000", "0.00004"},
      {0, "0.0000000000", "0"},
      {0.12345678901, nullptr, "0.12345678901"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    if (c.Spot)
      EXPECT_EQ(Spot->FormatExtendedValue(c.Value), c.Spot);
    else
      EXPECT_THROW(Spot->FormatExtendedValue(c.Value), EvrxRESTValue);
    EXPECT_EQ(Futures->FormatExtendedValue(c.Value), c.Futures);
  }
  // A refused value sends nothing.
  TvrxHTTPKrakenOrder order;
  order.Pair = "XBTUSD";
  order.OrderType = kothMarket;
  order._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  // 1e-11 needs eleven decimals, so the ten-decimal writer refuses it before the order is sent.
  order.Volume = 0.00000000001;
  EXPECT_THROW(Spot->AddOrder(order), EvrxRESTValue);
  // A size just past INT32_MAX is refused.
  EXPECT_THROW(Futures->SendMarketOrder(kosfBuy, "PI_XBTUSD", int64_t(INT32_MAX) + 1), EvrxRESTValue);
  // Sizes, prices and amounts the service cannot take: NaN is no more "not set" than Inf.
  EXPECT_THROW(Futures->SendMarketOrder(kosfBuy, "PI_XBTUSD", 0), EvrxRESTValue);
  EXPECT_THROW(Futures->SendMarketOrder(kosfBuy, "PI_XBTUSD", -3), EvrxRESTValue);
  EXPECT_THROW(Futures->SendLimitOrder(kosfBuy, "PI_XBTUSD", 1, -30000), EvrxRESTValue);
  EXPECT_THROW(Futures->SendStopOrder(kosfBuy, "PI_XBTUSD", 1, NAN, 30000), EvrxRESTValue);
  EXPECT_THROW(Futures->SendStopOrder(kosfBuy, "PI_XBTUSD", 1, 30000, NAN), EvrxRESTValue);
  EXPECT_THROW(Futures->EditOrderByOrderId("179f9af8", 1, NAN, 0), EvrxRESTValue);
  EXPECT_THROW(Futures->EditOrderByOrderId("179f9af8", 1, 0, NAN), EvrxRESTValue);
  EXPECT_THROW(Futures->EditOrderByOrderId("179f9af8", -1, 0, 0), EvrxRESTValue);
  EXPECT_THROW(Futures->WithdrawalToSpotWallet("xbt", 0), EvrxRESTValue);
  EXPECT_THROW(Futures->Transfer("cash", "fi_xbtusd", "xbt", -0.5), EvrxRESTValue);
  // No refused call reached the fixture.
  EXPECT_TRUE(Fixture->Requests(0, 0).empty());
}

TEST_F(KrakenRest, FailuresGoToTheEventOutsideTheSigningLockOrAreRaised) {
  // The 503 applies to one balance request. The inner call from the handler below gets the
  // fixture's normal answer, which is why inner ends up as "[]".
  Fixture->Answer("POST", "/0/private/Balance", 503, R"({"error":["EService:Unavailable"]})", {}, true);
  std::string inner;
  int events = 0;
  // The event receives the exception; its message carries the service's error text.
  Spot->OnHTTPAPIException = [&](TComponent*, const Exception& E) {
    ++events;
    EXPECT_NE(E.Message().find("EService:Unavailable"), std::string::npos) << E.Message();
    // A signed call from the handler: it would wait forever if the key's lock were
    // still held.
    inner = Spot->GetAccountBalance();
  };
  // With a handler set, the failure goes to the event and the call returns an empty text instead
  // of throwing.
  EXPECT_EQ(Spot->GetAccountBalance(), "");
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Errors(inner), "[]");
  // LastError describes the most recent call, which is the inner one that succeeded.
  EXPECT_EQ(Spot->LastError().Status, 0) << "the inner call succeeded last";

  // With no handler, the same kind of failure is raised to the caller.
  Spot->OnHTTPAPIException = nullptr;
  Fixture->Answer("POST", "/0/private/Balance", 429, R"({"error":["EAPI:Rate limit exceeded"]})",
                  {{"Retry-After", "3"}}, true);
  try {
    Spot->GetAccountBalance();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    // The exception carries the HTTP status. LastError keeps the Retry-After header as text.
    EXPECT_EQ(e.ErrorCode(), 429);
    EXPECT_EQ(Spot->LastError().RetryAfter, "3");
  }
  // A refusal inside a success answer comes back as the service sent it.
  Spot->KrakenOptions().ApiKey = "unknown";
  EXPECT_EQ(Errors(Spot->GetAccountBalance()), "[\"EAPI:Invalid key\"]");
  Spot->KrakenOptions().ApiKey = kKrakenKey;
  // A different secret makes the signature fail the fixture's check.
  Spot->KrakenOptions().ApiSecret = "d3Jvbmc=";
  EXPECT_EQ(Errors(Spot->GetAccountBalance()), "[\"EAPI:Invalid signature\"]");
}

// A spot client whose posts fail inside the REST base with something that is no
// Exception (of the C++ library, or anything thrown).
class TFailingSpot : public TvrxHTTP_API_Kraken_Rest {
public:
  using TvrxHTTP_API_Kraken_Rest::TvrxHTTP_API_Kraken_Rest;
  // Runs in place of the HTTP exchange. It must throw, so DoPost never returns "never".
  std::function<void()> Fail;

protected:
  // Keeps DoRequest, which runs the lambda through the REST base, but replaces the exchange with
  // Fail. A throw from inside therefore passes through the base's failure handling.
  std::string DoPost(const std::string&, const std::string&, const TvrxStringList* aHeaders) override {
    return DoRequest(
        [this](TvrxIdHTTP&) -> std::string {
          Fail();
          return "never";
        },
        aHeaders);
  }
};

// Three kinds of throw are covered. std::bad_alloc reports its what() text, std::out_of_range
// reports its message "stoll", and an int, which is no exception class, reports "Unknown
// exception".
TEST(KrakenRestFailures, FailuresOfAnyKindLeaveTheSigningLockAndReachTheEvent) {
  const struct {
    const char* Name;
    std::function<void()> Fail;
    const char* Reported;
  } cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"std::out_of_range", [] { throw std::out_of_range("stoll"); }, "stoll"},
      {"anything else", [] { throw 42; }, "Unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new client per case, so handlers and LastError do not carry over between cases.
    TComponentPtr<TFailingSpot> spot = TComponent::Create<TFailingSpot>();
    spot->Fail = c.Fail;
    // With no handler, the failure is raised whatever its kind.
    EXPECT_ANY_THROW(spot->GetAccountBalance()) << "raised without a handler";
    std::vector<std::string> reported;
    spot->OnHTTPAPIException = [&](TComponent*, const Exception& E) {
      reported.push_back(E.Message());
      // Signing again from the handler: it would wait forever under the key's lock.
      if (reported.size() == 1) spot->GetAccountBalance();
    };
    EXPECT_EQ(spot->GetAccountBalance(), "");
    EXPECT_EQ(reported, std::vector<std::string>(2, c.Reported));
    // LastError keeps the same text that the event received.
    EXPECT_EQ(spot->LastError().Message, c.Reported);
  }
}

TEST_F(KrakenRest, TwoThreadsOrderingAtOnceSendRisingNoncesTheServiceAccepts) {
  constexpr int kPerThread = 12;
  // A second client of the same key: the nonces of both must rise together.
  TComponentPtr<TvrxHTTP_API_Kraken_Rest> other = TComponent::Create<TvrxHTTP_API_Kraken_Rest>();
  // other uses the same keys as Spot, so both clients draw on one nonce sequence.
  Fixture->Aim(*other);
  // Both clocks stand still, and the second one lies behind: only the nonce
  // sequence keeps the nonces apart and rising.
  Spot->Clock = [] { return int64_t(1800000000000); };
  other->Clock = [] { return int64_t(1700000000000); };
  // Atomic because both threads increment it.
  std::atomic<int> refused{0};
  auto orders = [&](TvrxHTTP_API_Kraken_Rest& aClient) {
    TvrxHTTPKrakenOrder order;
    order.Pair = "XBTUSD";
    order._Type = TvrxHTTPKrakenOrderSide::koshBuy;
    order.OrderType = kothLimit;
    order.Price = 30000;
    order.Volume = 0.01;
    for (int i = 0; i < kPerThread; ++i)
      if (Errors(aClient.AddOrder(order)) != "[]") ++refused;
  };
  // std::thread copies its arguments, so std::ref is needed for the lambda to get the client
  // itself.
  std::thread a(orders, std::ref(*Spot));
  std::thread b(orders, std::ref(*other));
  a.join();
  b.join();
  EXPECT_EQ(refused.load(), 0);
  // All 2 * 12 = 24 orders are recorded, in the order the fixture received them.
  const auto sent = Fixture->Requests(2 * kPerThread);
  ASSERT_EQ(sent.size(), size_t(2 * kPerThread));
  int64_t last = 0;
  for (const TRecordedRequest& r : sent) {
    std::string nonce;
    AfterNonce(r.Body, &nonce);
    // Each nonce must be greater than the one received before it, across both clients.
    EXPECT_GT(std::stoll(nonce), last) << "in the order they arrived";
    last = std::stoll(nonce);
  }
}

// The nonce is the local time in milliseconds from 0000-12-31, where keys used by
// other programs of the same scale stand: here a zone two hours ahead of UTC, at
// 2100-01-01 00:00 UTC.
TEST_F(KrakenRest, NoncesAreLocalMillisecondsFromTheYearZero) {
  // Nonces rise across the whole process: each run of the test (--gtest_repeat) sets
  // the clock a day later than the one before.
  static int64_t runs = 0;
  // 86400000 ms is one day. runs is static, so it keeps counting across repeats within one
  // process.
  const int64_t later = 86400000 * runs++;
  const std::string expected = std::to_string(int64_t(66238135200000) + later);
  // getenv's pointer may not survive setenv, so the old value is copied into a string first.
  const char* saved = getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "UTC-2", 1);
  // tzset makes the local-time conversion pick up the new TZ.
  tzset();
  // Both clients read the same fixed clock, so the spot body and the futures header must hold the
  // same nonce.
  Spot->Clock = Futures->Clock = [later] { return int64_t(4102444800000) + later; };
  const std::string balance = Spot->GetAccountBalance();
  const std::string accounts = Futures->GetAccounts();
  // TZ is restored before any assertion. An ASSERT failure returning early then cannot leave the
  // zone changed for later tests.
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(Errors(balance), "[]");
  EXPECT_NE(accounts.find("\"result\": \"success\""), std::string::npos) << accounts;
  const auto sent = Fixture->Requests(2);
  ASSERT_EQ(sent.size(), 2u);
  // The balance call has no parameters, so the spot body is the nonce alone. Futures carries its
  // nonce in a Nonce header instead.
  EXPECT_EQ(sent[0].Body, "nonce=" + expected);
  EXPECT_EQ(sent[1].Header("Nonce"), expected);
}

TEST_F(KrakenRest, FuturesCallsGoToTheirEndpointSignedAsTheServiceChecks) {
  struct Case {
    std::function<std::string(TvrxHTTP_API_Kraken_Futures_Rest&)> Call;
    const char* Method;
    const char* Target;
    const char* Body;
    bool Signed;
  };
  // Public futures calls carry no Authent. The colons of lastFillTime are encoded as %3A. The stop
  // order sends limitPrice only when it is nonzero, and the edit by cliOrdId with zero size and
  // prices sends only the id.
  const Case cases[] = {
      {[](auto& r) { return r.GetTickers(); }, "GET", "/derivatives/api/v3/tickers", "", false},
      {[](auto& r) { return r.GetOrderBook("PI_XBTUSD"); }, "GET", "/derivatives/api/v3/orderbook?symbol=PI_XBTUSD", "",
       false},
      {[](auto& r) { return r.GetAccounts(); }, "GET", "/derivatives/api/v3/accounts", "", true},
      {[](auto& r) { return r.GetFills(""); }, "GET", "/derivatives/api/v3/fills", "", true},
      {[](auto& r) { return r.GetFills("2019-02-15T19:20:31.000Z"); }, "GET",
       "/derivatives/api/v3/fills?lastFillTime=2019-02-15T19%3A20%3A31.000Z", "", true},
      {[](auto& r) { return r.CancelAllOrdersAfter(60); }, "POST", "/derivatives/api/v3/cancelallordersafter",
       "timeout=60", true},
      {[](auto& r) { return r.CancelAllOrders("PI_XBTUSD"); }, "POST", "/derivatives/api/v3/cancelallorders",
       "symbol=PI_XBTUSD", true},
      {[](auto& r) { return r.GetAccountLogCSV(); }, "GET", "/api/history/v2/accountlogcsv", "", true},
      {[](auto& r) { return r.GetHistoricalOrders(vrxUnixToDateTime(1700000000), 0, "asc", ""); }, "GET",
       "/api/history/v2/orders?since=", "", true},  // local time: checked below
      {[](auto& r) { return r.SendMarketOrder(kosfBuy, "PI_XBTUSD", 1); }, "POST", "/derivatives/api/v3/sendorder",
       "orderType=mkt&symbol=PI_XBTUSD&side=buy&size=1", true},
      {[](auto& r) { return r.SendStopOrder(kosfSell, "PF_XBTUSD", 2, 29000.5, 0); }, "POST",
       "/derivatives/api/v3/sendorder", "orderType=stp&symbol=PF_XBTUSD&side=sell&size=2&stopPrice=29000.5", true},
      {[](auto& r) { return r.SendStopOrder(kosfSell, "PF_XBTUSD", 2, 29000.5, 28990); }, "POST",
       "/derivatives/api/v3/sendorder",
       "orderType=stp&symbol=PF_XBTUSD&side=sell&size=2&limitPrice=28990&stopPrice=29000.5", true},
      {[](auto& r) { return r.EditOrderByCliOrderId("my-1", 0, 0, 0); }, "POST", "/derivatives/api/v3/editorder",
       "cliOrdId=my-1", true},
      {[](auto& r) { return r.EditOrderByOrderId("179f9af8", 5, 30000.5, 0); }, "POST",
       "/derivatives/api/v3/editorder", "orderId=179f9af8&size=5&limitPrice=30000.5", true},
      {[](auto& r) { return r.CancelOrderByOrderId("179f9af8"); }, "POST", "/derivatives/api/v3/cancelorder",
       "order_id=179f9af8", true},
      {[](auto& r) { return r.WithdrawalToSpotWallet("xbt", 0.25); }, "POST", "/derivatives/api/v3/withdrawal",
       "currency=xbt&amount=0.25", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    Fixture->Clear();
    const std::string answer = c.Call(*Futures);
    EXPECT_NE(answer.find("\"result\": \"success\""), std::string::npos) << answer;
    const TRecordedRequest r = Fixture->LastRequest();
    EXPECT_EQ(r.Method, c.Method);
    // The target is compared up to the length of c.Target, so the local-time case checks only its
    // prefix.
    EXPECT_EQ(r.Target.substr(0, std::string(c.Target).size()), c.Target);
    EXPECT_EQ(r.Body, c.Body);
    // Authent is present exactly when the case is signed, and a signed request must also carry a
    // nonce.
    EXPECT_EQ(r.Header("Authent").empty(), !c.Signed);
    if (c.Signed) {
      EXPECT_FALSE(r.Header("Nonce").empty());
    }
  }
  // The history dates are local date-times sent as Unix milliseconds, as the history
  // service reads them; "before" only when set.
  Fixture->Clear();
  const TDateTime since = vrxUnixToDateTime(1700000000);
  // vrxDateTimeToUnixText gives seconds. Multiplying by 1000 gives the milliseconds the history
  // service reads.
  const std::string sinceMs = std::to_string((std::stoll(vrxDateTimeToUnixText(since, false))) * 1000);
  const std::string beforeMs = std::to_string((std::stoll(vrxDateTimeToUnixText(since + 1, false))) * 1000);
  Futures->GetHistoricalExecutions(since, 0, "", "");
  EXPECT_EQ(Fixture->LastRequest().Query, "since=" + sinceMs);
  // sort and continuationToken follow before. The space in "tok en" goes out as %20.
  Futures->GetHistoricalTriggers(since, since + 1, "desc", "tok en");
  EXPECT_EQ(Fixture->LastRequest().Query,
            "since=" + sinceMs + "&before=" + beforeMs + "&sort=desc&continuationToken=tok%20en");
  // A changed secret is refused by the service's check.
  Futures->KrakenOptions().ApiSecret = "d3Jvbmc=";
  EXPECT_NE(Futures->GetAccounts().find("authenticationError"), std::string::npos);
}

TEST_F(KrakenRest, TheDemoSwitchChoosesTheDemoEndpointAndOptionsCopyWhole) {
  // Endpoint points to a port where nothing listens, so a successful call proves the demo endpoint
  // was used.
  TvrxHTTPKrakenFutures_Options options;
  options.ApiKey = kKrakenKey;
  options.ApiSecret = kKrakenSecret;
  options.Endpoint = "https://127.0.0.1:1";  // nothing listens there
  options.DemoEndpoint = Fixture->Origin();
  options.Demo = true;
  Futures->SetKrakenOptions(options);
  EXPECT_EQ(Futures->KrakenOptions().ApiKey, kKrakenKey);
  EXPECT_TRUE(Futures->KrakenOptions().Demo);
  // Paths under "/api/history/" go to the bare origin, and all other paths get "/derivatives".
  // "/api/historyx" does not match that prefix and so still gets "/derivatives".
  EXPECT_EQ(Futures->GetBaseURL("/api/v3/tickers"), Fixture->Origin() + "/derivatives");
  EXPECT_EQ(Futures->GetBaseURL("/api/history/v2/orders"), Fixture->Origin());
  EXPECT_EQ(Futures->GetBaseURL("/api/historyx"), Fixture->Origin() + "/derivatives");
  EXPECT_NE(Futures->GetAccounts().find("success"), std::string::npos);
  // The spot options copy the credentials and the endpoint, not the log options.
  TvrxHTTPKraken_Options spot;
  spot.ApiKey = "k2";
  spot.LogOptions.Enabled = true;
  Spot->SetKrakenOptions(spot);
  EXPECT_EQ(Spot->KrakenOptions().ApiKey, "k2");
  EXPECT_FALSE(Spot->KrakenOptions().LogOptions.Enabled);
  // Assigning log options to Kraken options raises EConvertError instead of copying.
  EXPECT_THROW(Spot->KrakenOptions().Assign(TvrxHTTPKrakenLog_Options()), EConvertError);
}

TEST_F(KrakenRest, CredentialsAreHiddenInLogTexts) {
  // A log text holding each credential header, plus a Nonce that must survive.
  const std::string text =
      "POST /0/private/Balance HTTP/1.1\r\nAPI-Key: K1\r\nAPI-Sign: S1\r\nAPIKey: K2\r\nAuthent: A1\r\nNonce: 5\r\n";
  const std::string redacted = vrxRedactLogSecrets(text);
  // No credential value may remain anywhere in the redacted text.
  for (const char* secret : {"K1", "S1", "K2", "A1"}) EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
  EXPECT_NE(redacted.find("Nonce: 5"), std::string::npos);
}

// Every spot and futures operation, called once against the fixture (which refuses
// another verb and an unknown path): the verb and path each sends, held against ccxt's
// endpoint lists of "kraken" and "krakenfutures".
TEST_F(KrakenRest, EverySpotOperationSendsAVerbAndPathCcxtLists) {
  // Every public and private spot operation is called once. Its verb and path must appear in
  // ccxt's "kraken" list, and the fixture must accept the call.
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TEndpointTable table;
  table.AddCcxt("", "kraken");
  auto& r = *Spot;
  TvrxHTTPKrakenOrder order;
  order.Pair = "XBTUSD";
  order._Type = TvrxHTTPKrakenOrderSide::koshBuy;
  order.OrderType = kothLimit;
  order.Price = 37500;
  order.Volume = 1.25;
  const std::vector<TRestOperation> operations = {
      {"GetServerTime", [&] { return r.GetServerTime(); }, "GET", "/0/public/Time"},
      {"GetAssets", [&] { return r.GetAssets("", "currency", "XBT"); }, "GET", "/0/public/Assets"},
      {"GetAssetPairs", [&] { return r.GetAssetPairs({"XBTUSD"}, "fees", "", "", ""); }, "GET",
       "/0/public/AssetPairs"},
      {"GetTicker", [&] { return r.GetTicker({"XBTUSD"}); }, "GET", "/0/public/Ticker"},
      {"GetOHLC", [&] { return r.GetOHLC("XBTUSD", kinh5min, ""); }, "GET", "/0/public/OHLC"},
      {"GetOrderBook", [&] { return r.GetOrderBook("XBTUSD", 10); }, "GET", "/0/public/Depth"},
      {"GetTrades", [&] { return r.GetTrades("XBTUSD", ""); }, "GET", "/0/public/Trades"},
      {"GetSpread", [&] { return r.GetSpread("XBTUSD", ""); }, "GET", "/0/public/Spread"},
      {"GetWebSocketsToken", [&] { return r.GetWebSocketsToken(); }, "POST", "/0/private/GetWebSocketsToken"},
      {"GetAccountBalance", [&] { return r.GetAccountBalance(); }, "POST", "/0/private/Balance"},
      {"GetTradeBalance", [&] { return r.GetTradeBalance("", "ZUSD"); }, "POST", "/0/private/TradeBalance"},
      {"GetOpenOrders", [&] { return r.GetOpenOrders(true, ""); }, "POST", "/0/private/OpenOrders"},
      {"GetClosedOrders", [&] { return r.GetClosedOrders(false, "", "", "", "", ""); }, "POST",
       "/0/private/ClosedOrders"},
      {"QueryOrders", [&] { return r.QueryOrders("OU22CG-KLAF2-FWUDD7", false, ""); }, "POST",
       "/0/private/QueryOrders"},
      {"GetTradesHistory", [&] { return r.GetTradesHistory("all", false, "", "", ""); }, "POST",
       "/0/private/TradesHistory"},
      {"QueryTrades", [&] { return r.QueryTrades("THVRQM-33VKH-UCI7BS", false); }, "POST", "/0/private/QueryTrades"},
      {"GetOpenPositions", [&] { return r.GetOpenPositions("", false, ""); }, "POST", "/0/private/OpenPositions"},
      {"GetLedgers", [&] { return r.GetLedgers("", "", "", "", "", ""); }, "POST", "/0/private/Ledgers"},
      {"QueryLedgers", [&] { return r.QueryLedgers("L4UESK-KG3EQ-UFO4T5"); }, "POST", "/0/private/QueryLedgers"},
      {"GetTradeVolume", [&] { return r.GetTradeVolume("XBTUSD", ""); }, "POST", "/0/private/TradeVolume"},
      {"AddExport", [&] { return r.AddExport("my trades", "trades", "CSV", "", "", "", ""); }, "POST",
       "/0/private/AddExport"},
      {"ExportStatus", [&] { return r.ExportStatus("trades"); }, "POST", "/0/private/ExportStatus"},
      {"RetrieveExport", [&] { return r.RetrieveExport("TCJA"); }, "POST", "/0/private/RetrieveExport"},
      {"RemoveExport", [&] { return r.RemoveExport("TCJA", "delete"); }, "POST", "/0/private/RemoveExport"},
      {"AddOrder", [&] { return r.AddOrder(order); }, "POST", "/0/private/AddOrder"},
      {"CancelOrder", [&] { return r.CancelOrder("OU22CG-KLAF2-FWUDD7"); }, "POST", "/0/private/CancelOrder"},
  };
  // Acceptance means the exact text "\"error\": []" in the answer, the empty error list as the
  // fixture writes it.
  CheckOperations(*Fixture, table, operations,
                  [](const std::string& aAnswer) { return aAnswer.find("\"error\": []") != std::string::npos; });
}

// Futures paths fall under two roots, /derivatives/api/v3 and /api/history/v2, and both are held
// against ccxt's "krakenfutures" list.
TEST_F(KrakenRest, EveryFuturesOperationSendsAVerbAndPathCcxtLists) {
  if (!CcxtInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  TEndpointTable table;
  table.AddCcxt("", "krakenfutures");
  auto& r = *Futures;
  TvrxHTTPKrakenFuturesOrder order;
  order.Symbol = "PI_XBTUSD";
  order.Side = kosfBuy;
  order.OrderType = kotfLMT;
  order.Size = 1;
  order.LimitPrice = 30000.5;
  // The history calls need a start date; the same fixed instant is used for all three.
  const TDateTime since = vrxUnixToDateTime(1700000000);
  const std::vector<TRestOperation> operations = {
      {"GetFeeSchedules", [&] { return r.GetFeeSchedules(); }, "GET", "/derivatives/api/v3/feeschedules"},
      {"GetOrderBook", [&] { return r.GetOrderBook("PI_XBTUSD"); }, "GET", "/derivatives/api/v3/orderbook"},
      {"GetTickers", [&] { return r.GetTickers(); }, "GET", "/derivatives/api/v3/tickers"},
      {"GetInstruments", [&] { return r.GetInstruments(); }, "GET", "/derivatives/api/v3/instruments"},
      {"GetHistory", [&] { return r.GetHistory("PI_XBTUSD", ""); }, "GET", "/derivatives/api/v3/history"},
      {"GetAccounts", [&] { return r.GetAccounts(); }, "GET", "/derivatives/api/v3/accounts"},
      {"GetOpenPositions", [&] { return r.GetOpenPositions(); }, "GET", "/derivatives/api/v3/openpositions"},
      {"GetNotifications", [&] { return r.GetNotifications(); }, "GET", "/derivatives/api/v3/notifications"},
      {"GetOpenOrders", [&] { return r.GetOpenOrders(); }, "GET", "/derivatives/api/v3/openorders"},
      {"GetFills", [&] { return r.GetFills(""); }, "GET", "/derivatives/api/v3/fills"},
      {"GetFeeScheduleVolumes", [&] { return r.GetFeeScheduleVolumes(); }, "GET",
       "/derivatives/api/v3/feeschedules/volumes"},
      {"GetHistoricalOrders", [&] { return r.GetHistoricalOrders(since, 0, "", ""); }, "GET",
       "/api/history/v2/orders"},
      {"GetHistoricalTriggers", [&] { return r.GetHistoricalTriggers(since, 0, "", ""); }, "GET",
       "/api/history/v2/triggers"},
      {"GetHistoricalExecutions", [&] { return r.GetHistoricalExecutions(since, 0, "", ""); }, "GET",
       "/api/history/v2/executions"},
      {"GetAccountLogCSV", [&] { return r.GetAccountLogCSV(); }, "GET", "/api/history/v2/accountlogcsv"},
      {"CancelAllOrders", [&] { return r.CancelAllOrders("PI_XBTUSD"); }, "POST",
       "/derivatives/api/v3/cancelallorders"},
      {"CancelAllOrdersAfter", [&] { return r.CancelAllOrdersAfter(60); }, "POST",
       "/derivatives/api/v3/cancelallordersafter"},
      {"SendOrder", [&] { return r.SendOrder(order); }, "POST", "/derivatives/api/v3/sendorder"},
      {"SendMarketOrder", [&] { return r.SendMarketOrder(kosfBuy, "PI_XBTUSD", 1); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendLimitOrder", [&] { return r.SendLimitOrder(kosfSell, "PI_XBTUSD", 1, 31000); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendStopOrder", [&] { return r.SendStopOrder(kosfSell, "PI_XBTUSD", 1, 29000, 28990); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"SendTakeProfit", [&] { return r.SendTakeProfit(kosfSell, "PI_XBTUSD", 1, 32000, 32010); }, "POST",
       "/derivatives/api/v3/sendorder"},
      {"EditOrderByOrderId", [&] { return r.EditOrderByOrderId("179f9af8", 2, 30001, 0); }, "POST",
       "/derivatives/api/v3/editorder"},
      {"EditOrderByCliOrderId", [&] { return r.EditOrderByCliOrderId("my-1", 2, 0, 0); }, "POST",
       "/derivatives/api/v3/editorder"},
      {"CancelOrderByOrderId", [&] { return r.CancelOrderByOrderId("179f9af8"); }, "POST",
       "/derivatives/api/v3/cancelorder"},
      {"CancelOrderByCliOrderId", [&] { return r.CancelOrderByCliOrderId("my-1"); }, "POST",
       "/derivatives/api/v3/cancelorder"},
      {"Transfer", [&] { return r.Transfer("fi_xbtusd", "cash", "xbt", 0.1); }, "POST",
       "/derivatives/api/v3/transfer"},
      {"WithdrawalToSpotWallet", [&] { return r.WithdrawalToSpotWallet("xbt", 0.25); }, "POST",
       "/derivatives/api/v3/withdrawal"},
  };
  // Futures operations are accepted when the answer reports "\"result\": \"success\"".
  CheckOperations(*Fixture, table, operations, [](const std::string& aAnswer) {
    return aAnswer.find("\"result\": \"success\"") != std::string::npos;
  });
}

}  // namespace
}  // namespace kraken_rest_test
}  // namespace vrx::test
