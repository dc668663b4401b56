// The exchange's hub protocol without a connection: invocation texts, the signed
// authentication (fixed clock and UUID, the signature as Python's hmac computes it),
// payloads (raw deflate in Base64, made with Python's zlib), pushes, results and the
// log rule.
#include "apis/streams/bittrex/vrxWebSocket_API_Bittrex_Protocol.h"

#include "core/log/vrxSocket_Classes_Indy.h"

#include <gtest/gtest.h>

namespace vrx {
namespace bittrex_protocol_test {
namespace {

TEST(BittrexProtocol, InvocationTextsAreTheServicesWithValuesEscaped) {
  EXPECT_EQ(vrxBittrexSubscriptionText("Subscribe", "trade_BTC-USD"),
            R"({"H":"c3", "I":"Subscribe_trade_BTC-USD", "M":"Subscribe", "A":[["trade_BTC-USD"]]})");
  EXPECT_EQ(vrxBittrexSubscriptionText("Unsubscribe", "ticker_A\"B"),
            R"({"H":"c3", "I":"Unsubscribe_ticker_A\"B", "M":"Unsubscribe", "A":[["ticker_A\"B"]]})");
  EXPECT_EQ(vrxBittrexIsAuthenticatedText(), R"({"H":"c3","M":"isauthenticated","A":[],"I":"isauthenticated"})");
  EXPECT_STREQ(vrxBittrexCandleIntervalText(btxc5Hour), "HOUR_1");
  EXPECT_STREQ(vrxBittrexCandleIntervalText(btxc1Day), "DAY_1");
  EXPECT_STREQ(vrxBittrexOrderBookDepthText(btxd500), "500");
}

TEST(BittrexProtocol, AuthenticationSignsTheTimeStampAndUuid) {
  const std::string uuid = vrxBittrexUuid("0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(uuid, "01234567-89ab-cdef-0123-456789abcdef");
  // Milliseconds of the clock are dropped: Unix seconds followed by "000".
  const TvrxBittrexAuthentication a = vrxBittrexAuthentication("key\"1", "s3cr3t", 1700000000123, uuid);
  EXPECT_EQ(a.Timestamp, "1700000000000");
  EXPECT_EQ(a.Signature,
            "d5218e407a7075bd137c757a57ecb6d0e669268fb5ab1ec915d445ba5668d0e7eb6928a340bb2701abebdc1e24a5f9aa98469ce112ffcc"
            "2bb45b791c714c5286");
  EXPECT_EQ(a.Text, R"({"H":"c3","M":"authenticate","A":["key\"1",1700000000000,")" + uuid + R"(",")" + a.Signature +
                        R"("],"I":"authenticate"})");
}

TEST(BittrexProtocol, PayloadsInflateWithinTheirBound) {
  struct Case {
    const char* Name;
    std::string Payload;
    int64_t MaxBytes;
    TvrxBittrexPayloadStatus Status;
    std::string Text;
  };
  const std::string trade = "{\"trade\":\"" + std::string(163, '?') + "\"}";
  const std::vector<Case> cases = {
      {"a payload", "q1bKTSzKTi0JrsxNys9RslJyCnHWDQ12UdJRSknNKUksVrKKjq0FAA==", 0, btxpOk,
       R"({"marketSymbol":"BTC-USD","deltas":[]})"},
      {"\"/\" escaped by the JSON writer", R"(q1YqKUpMSVWyUrIf\/ECpFgA=)", 0, btxpOk, trade},
      {"exactly at the bound", "q1YqKUpMSVWyUrIf/ECpFgA=", int64_t(trade.size()), btxpOk, trade},
      {"one byte past the bound", "q1YqKUpMSVWyUrIf/ECpFgA=", int64_t(trade.size()) - 1, btxpTooBig, ""},
      {"a bomb of 4 KB in 35 bytes", "7cExEQAgDAQwL6+gM264QwA7V++VwZLk5e6TlQIAAAC+Sw8=", 1000, btxpTooBig, ""},
      {"cut short", "q1bKTSzKTi0JrsxNys9RslJyCnHWDQ12UdJRSknNKUksVg==", 0, btxpCorrupt, ""},
      {"a zlib header", "eJyrVkpUsjKsBQAIKgIJ", 0, btxpCorrupt, ""},
      {"no deflate data", "AAAAAAAA", 0, btxpCorrupt, ""},
      {"empty", "", 0, btxpCorrupt, ""},
      {"characters outside Base64", "q1bK*TSz", 0, btxpNotBase64, ""},
      {"a group cut short", "q1bKT", 0, btxpNotBase64, ""},
      {"padding inside", "q1==q1bK", 0, btxpNotBase64, ""},
      {"another escape", R"(q1bK\nTSz)", 0, btxpNotBase64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = "stale", detail;
    EXPECT_EQ(vrxBittrexDecodePayload(c.Payload, c.MaxBytes, text, detail), c.Status);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(detail.empty(), c.Status == btxpOk);
  }
}

TEST(BittrexProtocol, EveryInvocationOfAPushIsRead) {
  TvrxJSON doc;
  const auto pushes = vrxBittrexReadPush(
      doc, R"([{"H":"C3","M":"heartbeat","A":[]},{"H":"C3","M":"trade","A":["abc"]},5,{"H":"C3"},)"
           R"({"H":"C3","M":"orderBook","A":["x","y"]},{"H":"C3","M":"balance"}])");
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes[0].Method, "heartbeat");
  EXPECT_EQ(pushes[0].ArgumentCount, 0);
  EXPECT_EQ(pushes[1].Method, "trade");
  EXPECT_EQ(pushes[1].ArgumentCount, 1);
  EXPECT_EQ(pushes[1].Argument, "abc");
  EXPECT_EQ(pushes[2].ArgumentCount, 2);
  EXPECT_EQ(pushes[3].ArgumentCount, 0);
  EXPECT_TRUE(vrxBittrexReadPush(doc, "not json").empty());
}

TEST(BittrexProtocol, ResultsBecomeTypedOutcomes) {
  struct Case {
    const char* Id;
    const char* Result;
    const char* Error;
    TvrxBittrexResultKind Kind;
    const char* Channel;
    const char* ErrorText;
    bool Authenticated;
  };
  const std::vector<Case> cases = {
      {"Subscribe_trade_BTC-USD", R"([{"Success":true,"ErrorCode":null}])", "", btxrSubscribed, "trade_BTC-USD", "",
       false},
      // Split at the first "_" only: the candle channel keeps its own.
      {"Subscribe_candle_BTC-USD_HOUR_1", R"([{"Success":true}])", "", btxrSubscribed, "candle_BTC-USD_HOUR_1", "",
       false},
      {"Unsubscribe_heartbeat", R"([{"Success":true,"ErrorCode":null}])", "", btxrUnSubscribed, "heartbeat", "", false},
      {"Subscribe_nope", R"([{"Success":false,"ErrorCode":"INVALID_CHANNEL"}])", "", btxrError, "", "INVALID_CHANNEL",
       false},
      {"Subscribe_nope", R"([{"Success":false,"ErrorCode":null}])", "", btxrNone, "", "", false},
      {"Subscribe_x", "[]", "", btxrNone, "", "", false},
      {"other", R"([{"Success":true}])", "", btxrNone, "", "", false},
      {"authenticate", R"({"Success":true,"ErrorCode":null})", "", btxrAuthenticated, "", "", false},
      {"authenticate", R"({"Success":false,"ErrorCode":"INVALID_SIGNATURE"})", "", btxrError, "", "INVALID_SIGNATURE",
       false},
      {"authenticate", R"({"Success":false,"ErrorCode":null})", "", btxrError, "", "Authentication Error", false},
      {"authenticate", R"({"Success":false})", "", btxrError, "", "Authentication Error", false},
      {"isauthenticated", "true", "", btxrIsAuthenticated, "", "", true},
      {"isauthenticated", "false", "", btxrIsAuthenticated, "", "", false},
      // A failed invocation is reported, not dropped.
      {"isauthenticated", "", "'x' Hub could not be resolved.", btxrIsAuthenticated, "", "'x' Hub could not be resolved.",
       false},
      {"Subscribe_trade_X", "", "boom", btxrError, "", "boom", false},
      {"Subscribe_trade_X", "", "", btxrNone, "", "", false},
  };
  TvrxJSON doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Id) + " " + c.Result + " " + c.Error);
    const TvrxBittrexResult r = vrxBittrexReadResult(doc, c.Id, c.Result, c.Error);
    EXPECT_EQ(r.Kind, c.Kind);
    EXPECT_EQ(r.Channel, c.Channel);
    EXPECT_EQ(r.Error, c.ErrorText);
    EXPECT_EQ(r.Authenticated, c.Authenticated);
  }
}

TEST(BittrexProtocol, LogsShowNoAuthenticationArguments) {
  const TvrxBittrexAuthentication a = vrxBittrexAuthentication("my-key", "s", 1700000000000, "u-u-i-d");
  const std::string line = "Sent 20240101T000000Z: " + a.Text + "\r\n";
  const std::string redacted = vrxBittrexRedactLog(line);
  EXPECT_EQ(redacted, R"(Sent 20240101T000000Z: {"H":"c3","M":"authenticate","A":["***"],"I":"authenticate"})"
                      "\r\n");
  // Through the log routine, once the rule is added; other invocations stay as they are.
  vrxAddLogRedactor(vrxBittrexRedactLog, {});
  EXPECT_EQ(vrxRedactLogSecrets(line), redacted);
  const std::string subscribe = vrxBittrexSubscriptionText("Subscribe", "trade_BTC-USD");
  EXPECT_EQ(vrxRedactLogSecrets(subscribe), subscribe);
  EXPECT_EQ(vrxBittrexRedactLog(R"({"M":"Authenticate","A":["k",1,"u",)"), R"({"M":"Authenticate","A":["***"])");
}

}  // namespace
}  // namespace bittrex_protocol_test
}  // namespace vrx
