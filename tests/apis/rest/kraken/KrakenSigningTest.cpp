// Kraken's three signatures as pure functions: the documentation's published
// examples (spot API-Sign, the futures feed's signed challenge) and the bytes npm
// ccxt signs for the same requests (the signing oracle), futures included.
#include "KrakenTestSupport.h"
#include "../../../common/SigningOracle.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken_Signing.h"

#include <gtest/gtest.h>

namespace vrx::test {
namespace kraken_signing_test {
namespace {

TEST(KrakenSigning, ThePublishedExamplesAreReproduced) {
  // docs.kraken.com, Spot REST Authentication: a limit order, buy 1.25 XBTUSD at 37500.
  EXPECT_EQ(vrxKrakenSpotSignature("/0/private/AddOrder", "1616492376594",
                                   "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25",
                                   kKrakenSecret),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
  const TvrxKrakenRequest request =
      vrxKrakenSignSpotRequest("https://api.kraken.com", "/0/private/AddOrder",
                               "ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25", 1616492376594, "K",
                               kKrakenSecret);
  EXPECT_EQ(request.URL, "https://api.kraken.com/0/private/AddOrder");
  EXPECT_EQ(request.Body, "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
  EXPECT_EQ(request.Headers,
            (TvrxStringList{"API-Key: K",
                            "API-Sign: 4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==",
                            "Content-Type: application/x-www-form-urlencoded"}));
  // docs.kraken.com, Derivatives WebSocket, Sign challenge.
  EXPECT_EQ(vrxKrakenSignChallenge("c100b894-1729-464d-ace1-52dbce11db42",
                                   "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm"),
            "4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A==");
}

// Milliseconds of the local time from 0000-12-31 00:00 (Python's datetime counts the
// same days from 0001-01-01, one day later).
TEST(KrakenSigning, NoncesCountLocalMillisecondsFromTheYearZero) {
  EXPECT_EQ(vrxKrakenNonceTime(0, 0), 62135683200000);
  EXPECT_EQ(vrxKrakenNonceTime(1700000000000, 0), 63835683200000);           // 2023-11-14 22:13:20
  EXPECT_EQ(vrxKrakenNonceTime(1700000000123, 3600000), 63835686800123);     // an hour ahead of UTC
  EXPECT_EQ(vrxKrakenNonceTime(1700000000000, -18000000), 63835665200000);   // five hours behind
}

TEST(KrakenSigning, SpotAndFuturesSignaturesAgreeWithTheOracle) {
  if (!SigningOracleInstalled()) GTEST_SKIP() << "npm ccxt is not installed (tests/interop: npm ci)";
  const std::string credentials = R"("credentials":{"apiKey":"K","secret":")" + kKrakenSecret + R"("})";
  const auto answers = SigningOracle({
      R"({"exchange":"kraken",)" + credentials + R"(,"clock":1700000000123,"call":"privatePostBalance"})",
      R"({"exchange":"kraken",)" + credentials +
          R"(,"clock":1700000000124,"call":"privatePostAddOrder","params":{"ordertype":"limit","type":"sell",)"
          R"("pair":"XBT/USD","price":"37500.5000000000","volume":"1.2500000000"}})",
      R"({"exchange":"krakenfutures",)" + credentials +
          R"(,"call":"privatePostSendorder","params":{"orderType":"lmt","symbol":"PI_XBTUSD","side":"buy",)"
          R"("size":"3","limitPrice":"30000.5","cliOrdId":"my order"}})",
      R"({"exchange":"krakenfutures",)" + credentials + R"(,"call":"privateGetFills","params":{"lastFillTime":"x y"}})",
  });
  struct SpotCase {
    int64_t Nonce;
    const char* Path;
    const char* Params;  // as our query writer encodes them
  };
  const SpotCase spot[] = {
      {1700000000123, "/0/private/Balance", ""},
      {1700000000124, "/0/private/AddOrder",
       "ordertype=limit&type=sell&pair=XBT%2FUSD&price=37500.5000000000&volume=1.2500000000"},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(spot[i].Path);
    const TvrxKrakenRequest ours =
        vrxKrakenSignSpotRequest("https://api.kraken.com", spot[i].Path, spot[i].Params, spot[i].Nonce, "K", kKrakenSecret);
    EXPECT_EQ(ours.URL, OracleText(answers[i], "url"));
    EXPECT_EQ(ours.Body, OracleText(answers[i], "body"));
    EXPECT_EQ(ours.Headers[1], "API-Sign: " + OracleHeader(answers[i], "API-Sign"));
  }
  // ccxt sends futures parameters in the query and no nonce; the signed text is the
  // same: the URL-encoded parameters, the nonce (empty), the path from /api/ on.
  struct FuturesCase {
    size_t Answer;
    const char* Path;
    const char* PostData;
  };
  const FuturesCase futures[] = {
      {2, "/api/v3/sendorder", "orderType=lmt&symbol=PI_XBTUSD&side=buy&size=3&limitPrice=30000.5&cliOrdId=my%20order"},
      {3, "/api/v3/fills", "lastFillTime=x%20y"},
  };
  for (const FuturesCase& c : futures) {
    SCOPED_TRACE(c.Path);
    EXPECT_NE(OracleText(answers[c.Answer], "url").find(std::string("?") + c.PostData), std::string::npos)
        << OracleText(answers[c.Answer], "url");
    EXPECT_EQ(vrxKrakenFuturesAuthent(c.PostData, "", c.Path, kKrakenSecret),
              OracleHeader(answers[c.Answer], "Authent"));
  }
}

TEST(KrakenSigning, FuturesRequestsCarryTheirDataWhereTheVerbPutsIt) {
  const TvrxKrakenRequest get = vrxKrakenSignFuturesRequest("GET", "https://f/derivatives", "/api/v3/fills",
                                                            "lastFillTime=1", "42", "K", kKrakenSecret);
  EXPECT_EQ(get.URL, "https://f/derivatives/api/v3/fills?lastFillTime=1");
  EXPECT_EQ(get.Body, "");
  EXPECT_EQ(get.Headers, (TvrxStringList{"APIKey: K", "Nonce: 42",
                                         "Authent: " + vrxKrakenFuturesAuthent("lastFillTime=1", "42", "/api/v3/fills",
                                                                               kKrakenSecret)}));
  const TvrxKrakenRequest empty =
      vrxKrakenSignFuturesRequest("GET", "https://f/derivatives", "/api/v3/fills", "", "42", "K", kKrakenSecret);
  EXPECT_EQ(empty.URL, "https://f/derivatives/api/v3/fills");
  const TvrxKrakenRequest post = vrxKrakenSignFuturesRequest("POST", "https://f/derivatives", "/api/v3/sendorder",
                                                             "size=1", "42", "K", kKrakenSecret);
  EXPECT_EQ(post.URL, "https://f/derivatives/api/v3/sendorder");
  EXPECT_EQ(post.Body, "size=1");
  EXPECT_EQ(post.Headers.back(), "Content-Type: application/x-www-form-urlencoded");
}

}  // namespace
}  // namespace kraken_signing_test
}  // namespace vrx::test
