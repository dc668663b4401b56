#include "auth/jwt/vrxHTTP_JWT_Client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../common/ScriptedHTTPServer.h"
#include "JWTTestSupport.h"
#include "auth/jwt/vrxHTTP_JWT_Token.h"
#include "auth/jwt/vrxHTTP_JWT_Validator.h"
#include "core/base/vrxBase_Helpers.h"
#include "http/vrxHTTP_Client.h"

namespace vrx {
namespace jwt_client_test {
namespace {

using test::Key;
using test::Lines;

constexpr int64_t kNow = 1700000000;
constexpr const char* kSecret = "client-secret";

// A client whose clock the test sets.
class ClockedClient : public TvrxHTTPComponentClient_JWT {
public:
  using TvrxHTTPComponentClient_JWT::TvrxHTTPComponentClient_JWT;
  int64_t Now = kNow;

protected:
  int64_t DoGetUnixTime() const override { return Now; }
};

TComponentPtr<ClockedClient> HS256Client() {
  auto client = TComponent::Create<ClockedClient>();
  client->JWTOptions().Header.alg = jwtHS256;
  client->JWTOptions().Algorithms.HS.Secret = kSecret;
  return client;
}

// The raw JSON text of a claim of a token, or "absent".
std::string Claim(const std::string& aToken, std::string_view aName) {
  TvrxJWTToken parsed;
  if (vrxJWTReadToken(aToken, parsed) != TvrxJWTFault::None) return "unreadable token";
  const TvrxJWTMember* member = vrxJWTFindMember(parsed.Claims, aName);
  return member ? member->Raw : "absent";
}

// The outcome of our own full check of a token at aNow.
std::string Check(const std::string& aToken, int64_t aNow) {
  TvrxJWTValidator validator;
  validator.HS.Key = kSecret;
  validator.RS.Key = Key("rsa2048.pub.pem");
  validator.ES.Key = Key("p256.pub.pem");
  TvrxJWTToken parsed;
  std::string error;
  try {
    return validator.Validate(aToken, aNow, parsed, error) ? "valid" : error;
  } catch (const Exception& e) {
    return e.Message();
  }
}

TEST(JWTClientTest, RefreshGivesEachTokenFreshIatAndExpAndLeavesTheOptionsAsSet) {
  auto client = HS256Client();
  TvrxHTTP_JWTPayload& options = client->JWTOptions().Payload;
  options.sub = "joe";
  options.iat = 5;
  options.exp = 6;
  const std::string before = options.JSONText();
  client->JWTOptions().RefreshTokenAfter = 3600;

  const std::string first = client->Sign();
  EXPECT_EQ(Claim(first, "iat"), std::to_string(kNow));
  EXPECT_EQ(Claim(first, "exp"), std::to_string(kNow + 3600));
  EXPECT_EQ(Claim(first, "sub"), "\"joe\"");
  client->Now += 1800;
  const std::string second = client->Sign();
  EXPECT_EQ(Claim(second, "iat"), std::to_string(kNow + 1800));
  EXPECT_EQ(Claim(second, "exp"), std::to_string(kNow + 5400));
  // The claims went into the tokens only.
  EXPECT_EQ(options.JSONText(), before);

  EXPECT_EQ(Check(first, kNow + 3599), "valid");
  EXPECT_EQ(Check(first, kNow + 3600), "Invalid exp value. ");
  EXPECT_EQ(Check(second, kNow + 3600), "valid");

  // Without refresh the claims are the caller's; left at 0 they are not written.
  client->JWTOptions().RefreshTokenAfter = 0;
  const std::string own = client->Sign();
  EXPECT_EQ(Claim(own, "iat"), "5");
  EXPECT_EQ(Claim(own, "exp"), "6");
  options.iat = 0;
  options.exp = 0;
  const std::string bare = client->Sign();
  EXPECT_EQ(Claim(bare, "iat"), "absent");
  EXPECT_EQ(Claim(bare, "exp"), "absent");
}

TEST(JWTClientTest, StartReportsTheTokenOrWhySigningFailed) {
  struct Case {
    const char* Name;
    std::function<void(TvrxHTTP_JWT_Client_Options&)> Setup;
    std::string Event;
  } cases[] = {
      {"HS256", nullptr, "token Bearer valid"},
      {"alg none", [](TvrxHTTP_JWT_Client_Options& o) { o.Header.alg = jwtNone; },
       "error JWT Error|JWT Token cannot be empty.|"},
      {"RS256 without a key", [](TvrxHTTP_JWT_Client_Options& o) { o.Header.alg = jwtRS256; },
       "error JWT Error|Unable to load private key|"},
      {"RS256", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.alg = jwtRS256;
         o.Algorithms.RS.PrivateKey = Lines(Key("rsa2048.pem"));
       },
       "token Bearer valid"},
      {"ES256", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.alg = jwtES256;
         o.Algorithms.ES.PrivateKey = Lines(Key("p256.pem"));
       },
       "token Bearer valid"},
      {"empty secret", [](TvrxHTTP_JWT_Client_Options& o) { o.Algorithms.HS.Secret.clear(); },
       "error JWT Error|HMAC secret must not be empty.|"},
      {"secret that is a PEM key",
       [](TvrxHTTP_JWT_Client_Options& o) { o.Algorithms.HS.Secret = Key("rsa2048.pub.pem"); },
       "error JWT Error|HMAC secret must not be a PEM key.|"},
      {"encrypted private key: no prompt", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.alg = jwtRS256;
         o.Algorithms.RS.PrivateKey = Lines(Key("rsa2048.encrypted.pem"));
       },
       "error JWT Error|Unable to load private key|"},
      {"RSA-1024", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.alg = jwtRS256;
         o.Algorithms.RS.PrivateKey = Lines(Key("rsa1024.pem"));
       },
       "error JWT Error|RSA key must have at least 2048 bits.|"},
      {"ES256 with a P-521 key", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.alg = jwtES256;
         o.Algorithms.ES.PrivateKey = Lines(Key("p521.pem"));
       },
       "error JWT Error|EC key is not on the curve of the algorithm.|"},
      // Extra pairs add members; one that would replace a member the client writes
      // would make the token say what was not signed for.
      {"extra pairs that add", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Header.AddKeyValue("cty", "feed");
         o.Payload.AddKeyValue("role", "admin");
         o.Payload.AddKeyValue("exp", std::to_string(kNow + 60));  // no exp of the client's own
       },
       "token Bearer valid"},
      {"extra alg", [](TvrxHTTP_JWT_Client_Options& o) { o.Header.AddKeyValue("alg", "none"); },
       "error JWT Error|The extra header pair \"alg\" would replace a member the client sets itself.|"},
      {"extra typ", [](TvrxHTTP_JWT_Client_Options& o) { o.Header.AddKeyValue("typ", "x"); },
       "error JWT Error|The extra header pair \"typ\" would replace a member the client sets itself.|"},
      {"extra exp beside the refresh period", [](TvrxHTTP_JWT_Client_Options& o) {
         o.RefreshTokenAfter = 60;
         o.Payload.AddKeyValue("exp", "99999999999");
       },
       "error JWT Error|The extra payload pair \"exp\" would replace a claim the client sets itself.|"},
      // A token goes out only while its exp lies 2 s ahead of the clock, or 1 s for a
      // token that lives less than 2 s; a fixed exp that fails that now always will.
      {"exp past", [](TvrxHTTP_JWT_Client_Options& o) { o.Payload.exp = kNow - 10; },
       "error JWT Error|The token's \"exp\" (1699999990) is past or less than 2 s ahead of the client's clock "
       "(1700000000): every token of this configuration would expire before its use.|"},
      {"exp now", [](TvrxHTTP_JWT_Client_Options& o) { o.Payload.exp = kNow; },
       "error JWT Error|The token's \"exp\" (1700000000) is past or less than 2 s ahead of the client's clock "
       "(1700000000): every token of this configuration would expire before its use.|"},
      {"exp inside the margin", [](TvrxHTTP_JWT_Client_Options& o) { o.Payload.exp = kNow + 1; },
       "error JWT Error|The token's \"exp\" (1700000001) is past or less than 2 s ahead of the client's clock "
       "(1700000000): every token of this configuration would expire before its use.|"},
      {"exp at the margin", [](TvrxHTTP_JWT_Client_Options& o) { o.Payload.exp = kNow + 2; }, "token Bearer valid"},
      {"a lifetime shorter than the margin", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Payload.iat = kNow;
         o.Payload.exp = kNow + 1;
       },
       "token Bearer valid"},
      {"a lifetime shorter than the margin, expired", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Payload.iat = kNow - 1;
         o.Payload.exp = kNow;
       },
       "error JWT Error|The token's \"exp\" (1700000000) is past or less than 1 s ahead of the client's clock "
       "(1700000000): every token of this configuration would expire before its use.|"},
      {"RefreshTokenAfter 1", [](TvrxHTTP_JWT_Client_Options& o) { o.RefreshTokenAfter = 1; }, "token Bearer valid"},
      {"RefreshTokenAfter 2", [](TvrxHTTP_JWT_Client_Options& o) { o.RefreshTokenAfter = 2; }, "token Bearer valid"},
      {"extra sub over the set one", [](TvrxHTTP_JWT_Client_Options& o) {
         o.Payload.sub = "joe";
         o.Payload.AddKeyValue("sub", "root");
       },
       "error JWT Error|The extra payload pair \"sub\" would replace a claim the client sets itself.|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = HS256Client();
    if (c.Setup) c.Setup(client->JWTOptions());
    std::vector<std::string> events;
    client->OnAuthToken = [&](TComponent* aSender, const std::string& aType, const std::string& aToken,
                              const std::string& aData) {
      EXPECT_EQ(aSender, client.get());
      EXPECT_EQ(aData, "");
      events.push_back("token " + aType + " " + Check(aToken, kNow));
    };
    client->OnAuthTokenError = [&](TComponent* aSender, const std::string& aError, const std::string& aDescription,
                                   const std::string& aData) {
      EXPECT_EQ(aSender, client.get());
      events.push_back("error " + aError + "|" + aDescription + "|" + aData);
    };
    client->Start();
    EXPECT_EQ(events, std::vector<std::string>{c.Event});
  }
}

TEST(JWTClientTest, StartWithoutEventsDoesNothingAndAHandlersExceptionReachesTheCaller) {
  auto client = HS256Client();
  client->JWTOptions().Algorithms.HS.Secret.clear();
  EXPECT_NO_THROW(client->Start());
  client->JWTOptions().Algorithms.HS.Secret = kSecret;
  client->OnAuthToken = [](TComponent*, const std::string&, const std::string&, const std::string&) {
    throw Exception("handler failed");
  };
  EXPECT_THROW(client->Start(), Exception);
}

TEST(JWTClientOptionsTest, CopiesCarryEverySettingAndStayApart) {
  TvrxHTTP_JWT_Client_Options source;
  source.Header.alg = jwtES384;
  source.Header.kid = "key-1";
  source.Header.AddKeyValue("cty", "feed");
  source.Payload.sub = "joe";
  source.Payload.nbf = 77;
  source.Payload.AddKeyValue("role", "admin");
  source.Algorithms.HS.Secret = "s";
  source.Algorithms.RS.PrivateKey = {"rs line"};
  source.Algorithms.ES.PrivateKey = {"es line 1", "es line 2"};
  source.RefreshTokenAfter = 60;
  source.OpenSSL_Options.LibPath = oslpCustomPath;
  source.OpenSSL_Options.LibPathCustom = "/opt/ssl";
  source.OpenSSL_Options.UnixSymLinks = oslsSymLinksLoad;

  auto client = TComponent::Create<TvrxHTTPComponentClient_JWT>();
  client->SetJWTOptions(source);
  const TvrxHTTP_JWT_Client_Options& copy = client->JWTOptions();
  EXPECT_EQ(copy.Header.JSONText(), source.Header.JSONText());
  EXPECT_EQ(copy.Payload.JSONText(), source.Payload.JSONText());
  EXPECT_EQ(copy.Algorithms.HS.Secret, "s");
  EXPECT_EQ(copy.Algorithms.RS.PrivateKey, source.Algorithms.RS.PrivateKey);
  EXPECT_EQ(copy.Algorithms.ES.PrivateKey, source.Algorithms.ES.PrivateKey);
  EXPECT_EQ(copy.RefreshTokenAfter, 60);
  EXPECT_EQ(copy.OpenSSL_Options.LibPath, oslpCustomPath);
  EXPECT_EQ(copy.OpenSSL_Options.LibPathCustom, "/opt/ssl");
  EXPECT_EQ(copy.OpenSSL_Options.UnixSymLinks, oslsSymLinksLoad);
  source.Payload.sub = "mallory";
  source.Algorithms.ES.PrivateKey.clear();
  EXPECT_EQ(copy.Payload.sub, "joe");
  EXPECT_EQ(copy.Algorithms.ES.PrivateKey.size(), 2u);

  // Only a class's own kind is copied.
  TvrxHTTP_JWT_Client_RS_Options rs;
  EXPECT_THROW(rs.Assign(source.Algorithms.ES), EConvertError);
  EXPECT_THROW(source.Assign(rs), EConvertError);
}

TEST(JWTClientTest, SigningRecordsTheConfiguredOpenSSLLocation) {
  const std::string saved = vrxGetOpenSSLLibPath();
  auto client = HS256Client();
  vrxSetOpenSSLLibPath("/before");
  client->Sign();
  EXPECT_EQ(vrxGetOpenSSLLibPath(), "/before");
  client->JWTOptions().OpenSSL_Options.LibPath = oslpCustomPath;
  client->JWTOptions().OpenSSL_Options.LibPathCustom = "/opt/ssl/lib";
  client->Sign();
  EXPECT_EQ(vrxGetOpenSSLLibPath(), "/opt/ssl/lib");
  client->JWTOptions().OpenSSL_Options.LibPath = oslpDefaultFolder;
  client->Sign();
  EXPECT_EQ(vrxGetOpenSSLLibPath(), vrxGetResourcePath());
  vrxSetOpenSSLLibPath(saved);
}

// The HTTP client's request thread and a WebSocket client's connecting thread may
// ask one component for tokens at the same time.
TEST(JWTClientTest, SeveralThreadsSignAtOnce) {
  auto client = TComponent::Create<ClockedClient>();
  client->JWTOptions().Header.alg = jwtES256;
  client->JWTOptions().Algorithms.ES.PrivateKey = Lines(Key("p256.pem"));
  client->JWTOptions().RefreshTokenAfter = 60;
  client->JWTOptions().Payload.sub = "joe";
  const std::string before = client->JWTOptions().Payload.JSONText();
  constexpr int kThreads = 4;
  constexpr int kTokens = 20;
  std::vector<std::vector<std::string>> tokens(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTokens; ++i) tokens[t].push_back(client->Sign());
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : tokens)
    for (const std::string& token : list) EXPECT_EQ(Check(token, kNow), "valid");
  EXPECT_EQ(client->JWTOptions().Payload.JSONText(), before);
}

// A client whose signing takes a while and is counted, so that requests side by
// side ask while a token is being made.
class SlowClient : public ClockedClient {
public:
  using ClockedClient::ClockedClient;
  std::atomic<int> Signed{0};

protected:
  std::string DoSignTokenHS(const TvrxHTTP_JWTPayload& aPayload) override {
    ++Signed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ClockedClient::DoSignTokenHS(aPayload);
  }
};

// Threads with their own HTTP clients through one component: every request carries
// a token, and one token serves them all for RefreshTokenAfter; with 0, the requests
// that wait for one signing share it.
TEST(JWTClientTest, RequestsSideBySideShareOneToken) {
  test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  for (const int32_t refreshAfter : {3600, 0}) {
    SCOPED_TRACE(refreshAfter);
    auto client = TComponent::Create<SlowClient>();
    client->JWTOptions().Header.alg = jwtHS256;
    client->JWTOptions().Algorithms.HS.Secret = kSecret;
    client->JWTOptions().RefreshTokenAfter = refreshAfter;
    constexpr int kThreads = 4, kRequests = 5;
    std::atomic<int> ready{0}, succeeded{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        for (int r = 0; r < kRequests; ++r) {
          TvrxIdHTTP http;
          http.ReadTimeout = 10000;
          http.Authentication().Token.JWT = client.get();
          http.Authentication().Token.ReadTimeout = 15000;
          try {
            if (http.Get(resource.Url("/r")) == "ok") ++succeeded;
          } catch (const std::exception& e) {
            failures[t] = e.what();
          }
        }
      });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(succeeded, kThreads * kRequests);
    if (refreshAfter > 0) {
      EXPECT_EQ(client->Signed, 1);
    } else {
      EXPECT_GE(client->Signed, 1);
      EXPECT_LE(client->Signed, kThreads * kRequests);
    }
  }
  for (const std::string& request : resource.Requests())
    EXPECT_NE(request.find("\r\nAuthorization: Bearer ey"), std::string::npos) << request;
}

// A client whose clock turns a second while it signs its first token.
class TurningClockClient : public ClockedClient {
public:
  using ClockedClient::ClockedClient;
  std::atomic<int> Signed{0};

protected:
  std::string DoSignTokenHS(const TvrxHTTP_JWTPayload& aPayload) override {
    std::string token = ClockedClient::DoSignTokenHS(aPayload);
    if (Signed++ == 0) ++Now;
    return token;
  }
};

// The consumers that wait for a new token get it by the rule of every hand-out: a
// token whose exp came within the margin while it was signed is signed again, so the
// waiting consumers never get one with less left than a held token may have.
TEST(JWTClientTest, TheNewTokenForTheWaitingConsumersKeepsTheHandOutMargin) {
  auto client = TComponent::Create<TurningClockClient>();
  client->JWTOptions().Header.alg = jwtHS256;
  client->JWTOptions().Algorithms.HS.Secret = kSecret;
  client->JWTOptions().RefreshTokenAfter = 2;
  auto wait = std::make_shared<TvrxAuthTokenWait>();
  TvrxAuthToken token;
  ASSERT_FALSE(client->AcquireToken(wait, token));
  ASSERT_TRUE(wait->Wait(0)) << "the client signs in AcquireToken";
  ASSERT_FALSE(wait->Failed()) << wait->ErrorDescription();
  EXPECT_EQ(client->Signed, 2);
  EXPECT_EQ(Claim(wait->Token().Token, "exp"), std::to_string(client->Now + 2));
  EXPECT_EQ(Check(wait->Token().Token, client->Now + 1), "valid");
}

// The token is signed at the start of a Unix second, so "exp" comes RefreshTokenAfter
// seconds after that second began, up to a second before RefreshTokenAfter seconds of
// holding have passed. A held token goes out only while it has a margin left by the
// clock that set "exp"; after that a new one is signed. Each token handed out is
// valid by our own validator at the time it goes out and a second later.
TEST(JWTClientTest, AHeldTokenGoesOutOnlyUntilAMarginBeforeItsExpByTheClaimsClock) {
  const struct {
    int64_t Later;  // seconds after the first token was signed
    bool Held;      // the first token goes out again
  } cases[] = {{0, true}, {8, true}, {9, false}, {10, false}, {11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Later);
    auto client = HS256Client();
    client->JWTOptions().RefreshTokenAfter = 10;
    auto take = [&] {
      auto wait = std::make_shared<TvrxAuthTokenWait>();
      TvrxAuthToken token;
      if (!client->AcquireToken(wait, token)) {
        EXPECT_TRUE(wait->Wait(0)) << "the client signs in AcquireToken";
        token = wait->Token();
        client->RemoveTokenWait(wait);
      }
      return token.Token;
    };
    const std::string first = take();
    ASSERT_EQ(Claim(first, "exp"), std::to_string(kNow + 10));
    client->Now = kNow + c.Later;
    const std::string handed = take();
    EXPECT_EQ(handed == first, c.Held);
    EXPECT_EQ(Check(handed, client->Now), "valid");
    EXPECT_EQ(Check(handed, client->Now + 1), "valid");
  }
}

}  // namespace
}  // namespace jwt_client_test
}  // namespace vrx
