// The value texts, queries and nonces that every exchange REST client builds on.
#include "apis/rest/common/vrxHTTP_API_Common.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace vrx {
namespace rest_common_test {
namespace {

// aStep added up aCount times: ordinary floating-point results with their noise.
double Sum(double aStep, int aCount) {
  double sum = 0;
  for (int i = 0; i < aCount; ++i) sum += aStep;
  return sum;
}

// Each value as text with its fixed decimals and as a JSON number (the shortest text
// of the checked value), or refused by both.
TEST(RESTValues, FloatsAreWrittenWithTheirDecimalsOrRefused) {
  struct Case {
    double Value;
    int Decimals;
    const char* Expected;  // nullptr: refused
    const char* Number;    // vrxRESTNumberText
  };
  const Case cases[] = {
      {0.5, 8, "0.50000000", "0.5"},
      {1234.5, 8, "1234.50000000", "1234.5"},
      {-2, 8, "-2.00000000", "-2"},
      {0.1 + 0.2, 8, "0.30000000", "0.3"},  // binary noise only
      {0.00012345, 8, "0.00012345", "0.00012345"},
      {12345678.12345678, 8, "12345678.12345678", "12345678.12345678"},
      // The caller's digits, padded, never the binary value's digits past them.
      {12345678.12345678, 10, "12345678.1234567800", "12345678.12345678"},
      {123456789.1, 8, "123456789.10000000", "123456789.1"},
      {12345678.9, 10, "12345678.9000000000", "12345678.9"},
      {0.3, 17, "0.30000000000000000", "0.3"},
      {1e20, 2, "100000000000000000000.00", "100000000000000000000"},
      {3, 0, "3", "3"},
      {-0.0, 2, "0.00", "0"},
      {1e-9, 10, "0.0000000010", "0.000000001"},
      {Sum(0.1, 100), 8, "10.00000000", "10"},  // 9.9999999999999805
      {Sum(0.01, 1000), 2, "10.00", "10"},
      {Sum(0.1, 100), 0, "10", "10"},
      {100000.123456785, 8, nullptr, nullptr},  // half a unit beyond the last decimal
      {1000000.0000001, 6, nullptr, nullptr},   // a tenth of a unit beyond it
      {0.123456789, 8, nullptr, nullptr},       // a digit would be lost
      {1e-9, 8, nullptr, nullptr},              // would be sent as zero
      {2.675, 2, nullptr, nullptr},
      {1.5, 0, nullptr, nullptr},
      {INFINITY, 2, nullptr, nullptr},
      {NAN, 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " / " + std::to_string(c.Decimals));
    if (c.Expected) {
      EXPECT_EQ(vrxRESTFloatText(c.Value, c.Decimals), c.Expected);
      EXPECT_EQ(vrxRESTNumberText(c.Value, c.Decimals), c.Number);
    } else {
      EXPECT_THROW(vrxRESTFloatText(c.Value, c.Decimals), EvrxRESTValue);
      EXPECT_THROW(vrxRESTNumberText(c.Value, c.Decimals), EvrxRESTValue);
    }
  }
}

// One check for every amount a service cannot take: zero, below zero, NaN, Inf.
TEST(RESTValues, OnlyFiniteAmountsAboveZeroPassThePositiveCheck) {
  EXPECT_EQ(vrxRESTPositive(0.5, "Quantity"), 0.5);
  EXPECT_EQ(vrxRESTPositiveInt(3, "Leverage"), 3);
  for (double bad : {0.0, -0.0, -5.0, double(NAN), double(INFINITY), -double(INFINITY)})
    EXPECT_THROW(vrxRESTPositive(bad, "Quantity"), EvrxRESTValue) << bad;
  for (int64_t bad : {int64_t(0), int64_t(-5)}) EXPECT_THROW(vrxRESTPositiveInt(bad, "Leverage"), EvrxRESTValue);
  EXPECT_THROW(vrxRESTLimitPrice(NAN), EvrxRESTValue);
}

TEST(RESTValues, TheLocalesDecimalCommaNeverReachesTheWire) {
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(vrxRESTFloatText(0.25, 4), "0.2500");
  if (german) std::setlocale(LC_ALL, "C");
}

TEST(RESTValues, DecimalTextPassesOnlyWhenItIsAPlainNumber) {
  for (const char* ok : {"0", "-3", "12.5", "0.00012", "100000000000000000000.000000001"})
    EXPECT_EQ(vrxRESTDecimalText(ok), ok);
  for (const char* bad : {"", "-", ".5", "5.", "1e-5", " 1", "1 ", "1.2.3", "1,5", "1&side=SELL", "+1", "0x10"})
    EXPECT_THROW(vrxRESTDecimalText(bad), EvrxRESTValue) << bad;
}

TEST(RESTQuery, OptionalKeysOnlyWhenSetAndEveryValueEncoded) {
  TvrxRESTQuery q;
  EXPECT_TRUE(q.Empty());
  q.Add("symbol", "BTCUSDT")
      .AddText("side", "")
      .AddText("newClientOrderId", "a&b=c #1")
      .AddInt("limit", 0)
      .AddInt("recvWindow", 5000)
      .AddFloat("price", 0, 8)
      .AddFloat("quantity", 0.5, 8)
      .AddBool("reduceOnly", false)
      .Add("symbols", R"(["BTCUSDT","ETHUSDT"])");
  EXPECT_EQ(q.Text(),
            "symbol=BTCUSDT&newClientOrderId=a%26b%3Dc%20%231&recvWindow=5000&quantity=0.50000000&reduceOnly=false"
            "&symbols=%5B%22BTCUSDT%22%2C%22ETHUSDT%22%5D");
  EXPECT_THROW(TvrxRESTQuery().AddFloat("price", 0.123456789, 8), EvrxRESTValue);
}

TEST(RESTPaths, IdentifiersAreWholeSegmentsAndNeverEmptyOrDotSegments) {
  EXPECT_EQ(vrxRESTPathSegment("a/b?c#d"), "a%2Fb%3Fc%23d");
  EXPECT_EQ(vrxRESTPathSegment("..."), "...");
  EXPECT_EQ(vrxRESTPathSegment("../x"), "..%2Fx");
  EXPECT_EQ(vrxRESTPathSegments("BTC/USD"), "BTC/USD");
  EXPECT_EQ(vrxRESTPathSegments("BTC-PERP"), "BTC-PERP");
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_THROW(vrxRESTPathSegment(bad), EvrxRESTValue) << bad;
    EXPECT_THROW(vrxRESTPathSegments(bad), EvrxRESTValue) << bad;
  }
  for (const char* bad : {"BTC/..", "../USD", "BTC//USD", "/USD", "BTC/", "BTC/./USD"})
    EXPECT_THROW(vrxRESTPathSegments(bad), EvrxRESTValue) << bad;
}

TEST(RESTNonce, NoncesOnlyGoUpAcrossThreads) {
  TvrxRESTNonce nonce;
  EXPECT_EQ(nonce.Next(1000), 1000);
  EXPECT_EQ(nonce.Next(1000), 1001);  // same clock reading
  EXPECT_EQ(nonce.Next(900), 1002);   // the clock went back
  EXPECT_EQ(nonce.Next(5000), 5000);
  std::vector<std::vector<int64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& list : seen)
    threads.emplace_back([&nonce, &list] {
      for (int i = 0; i < 2000; ++i) list.push_back(nonce.Next(6000));
    });
  for (auto& t : threads) t.join();
  std::set<int64_t> all;
  for (const auto& list : seen) {
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace rest_common_test
}  // namespace vrx
