// The OAuth 2 client and the HTTP client's token step against a provider that
// answers from what it read (TokenProviderFixture.h): one that repeats the form
// values it read in its error answers, hangs while many consumers wait, rotates its
// refresh tokens, or refuses every token after a Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/NetPeers.h"
#include "../../common/ScriptedHTTPServer.h"
#include "../../common/SecretEncodings.h"
#include "OAuthTestSupport.h"
#include "TokenProviderFixture.h"
#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "http/vrxHTTP_Client.h"

namespace vrx {
namespace o_auth2_token_provider_test {
namespace {

using test::TEventLog;
using test::TTokenProvider;
using test::TTokenProviderAnswer;
using test::TTokenProviderRequest;

std::string TokenBody(const std::string& aToken, const std::string& aExtra = R"(,"expires_in":3600)") {
  return R"({"access_token":")" + aToken + R"(","token_type":"Bearer")" + aExtra + "}";
}

// Base64 secrets hold "+", "/" and "=", which the form carries percent-encoded.
const char* const kProviderSecret = "cl1ent+/secret==";

// An OAuth 2 client whose hand-out clock the test moves: it stands still unless the
// test advances it.
class TClockedOAuth2 : public TvrxHTTPComponentClient_OAuth2 {
public:
  using TvrxHTTPComponentClient_OAuth2::TvrxHTTPComponentClient_OAuth2;
  std::atomic<int64_t> ElapsedMs{0};

protected:
  std::chrono::steady_clock::time_point DoGetSteadyTime() const override {
    return FStart + std::chrono::milliseconds(ElapsedMs.load());
  }

private:
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// A component of aGrant for aProvider with every event recorded.
template <class TClient = TvrxHTTPComponentClient_OAuth2>
struct TProviderClientOf {
  TEventLog Log;
  std::mutex URLLock;
  std::string AuthorizationURL;
  TComponentPtr<TClient> Client = TComponent::Create<TClient>();

  explicit TProviderClientOf(const TTokenProvider& aProvider, TvrxOAuth2GrantTypes aGrant = auth2ClientCredentials) {
    Client->AuthorizationServerOptions().AuthURL = "https://localhost/authorize";
    Client->AuthorizationServerOptions().TokenURL = aProvider.URL();
    Client->OAuth2Options().ClientId = "app";
    Client->OAuth2Options().ClientSecret = kProviderSecret;
    Client->OAuth2Options().GrantType = aGrant;
    Client->HTTPClientOptions().TLSOptions.RootCertFile = TTokenProvider::CAFile();
    test::TNetPeers::TFreePort port;
    Client->LocalServerOptions().Port = port.Port;
    test::RecordEvents(*Client, Log, AuthorizationURL, URLLock);
  }
};
using TProviderClient = TProviderClientOf<>;

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- secrets in what the provider repeats ----

// The provider refuses the refresh and the code with 400 and repeats every form value
// it read, decoded, in the description and in members of its own (one of them with
// the "/" escaped, as some JSON writers write it). No secret of the request may reach
// an error event or the token request log, in any of these forms.
// "/" written "\/", as some JSON writers do.
std::string WithEscapedSlashes(std::string aValue) {
  for (size_t at = aValue.find('/'); at != std::string::npos; at = aValue.find('/', at + 2)) aValue.insert(at, "\\");
  return aValue;
}

// "é" written as a \u escape with these hex digits.
std::string WithEscapedE(std::string aValue, const char* aEscape) {
  for (size_t at = aValue.find("\xC3\xA9"); at != std::string::npos; at = aValue.find("\xC3\xA9", at))
    aValue.replace(at, 2, aEscape);
  return aValue;
}

// A secret as other JSON writers write it: an HTML-safe writer escapes "+" and what is
// not ASCII (upper-case hex), another "é" in lower-case hex.
std::vector<std::string> OtherWritersForms(const std::string& aValue) {
  std::string html;
  for (char c : aValue) html += c == '+' ? std::string("\\u002B") : std::string(1, c);
  html = WithEscapedE(html, "\\u00E9");
  const std::string lower = WithEscapedE(aValue, "\\u00e9");
  std::vector<std::string> forms;
  for (const std::string& form : {html, lower})
    if (form != aValue) forms.push_back(form);
  return forms;
}

TEST(OAuth2TokenProvider, SecretsAProviderRepeatsDecodedReachNoErrorTextAndNoLog) {
  TTokenProvider provider([](const TTokenProviderRequest& aRequest) {
    std::string said, escaped, others;
    for (const auto& [name, value] : aRequest.Form) {
      said += name + "=" + value + " ";
      escaped += WithEscapedSlashes(value) + " ";
      for (const std::string& form : OtherWritersForms(value)) others += form + " ";
    }
    return TTokenProviderAnswer{400, R"({"error":"invalid_grant","error_description":")" + said +
                                         R"(","seen":")" + said + R"(","escaped":")" + escaped +
                                         R"(","others":")" + others + R"("})"};
  });
  const struct {
    const char* Name;
    const char* Secret;  // the refresh token or the code
    bool Refresh;
  } cases[] = {{"a refresh token", "rt+/68==", true},
               {"an authorization code", "c0de+/abc==", false},
               {"a refresh token that is not ASCII", "rt+/\xC3\xA9t\xC3\xA9==", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TProviderClient component(provider, auth2Code);
    const std::string logFile = ::testing::TempDir() + "oauth2_provider_secrets_" + std::to_string(c.Refresh) + ".log";
    std::remove(logFile.c_str());
    component.Client->HTTPClientOptions().LogOptions.FileName = logFile;
    std::vector<std::string> texts;
    auto keep = [&](TComponent*, const std::string& Error, const std::string& Description, const std::string& URI,
                    const std::string& RawParams) { texts.insert(texts.end(), {Error, Description, URI, RawParams}); };
    component.Client->OnErrorRefreshToken = keep;
    component.Client->OnErrorAccessToken = keep;
    component.Client->OnAuthTokenError = [&](TComponent*, const std::string& Error, const std::string& Description,
                                             const std::string& Data) {
      texts.insert(texts.end(), {Error, Description, Data});
    };
    const size_t before = provider.RequestCount();
    std::string verifier;
    if (c.Refresh) {
      component.Client->Refresh(c.Secret);
    } else {
      component.Client->BeginAuthorization("state-1");
      int32_t status = 0;
      std::string text, body;
      EXPECT_FALSE(component.Client->ExchangeCode(c.Secret, status, text, body));
      EXPECT_EQ(status, 400);
    }
    ASSERT_EQ(provider.RequestCount(), before + 1);
    const TTokenProviderRequest sent = provider.Requests().back();
    // The provider did read the secrets as they were given.
    EXPECT_EQ(sent.Field(c.Refresh ? "refresh_token" : "code"), c.Secret);
    EXPECT_EQ(sent.Field("client_secret"), kProviderSecret);
    const std::vector<std::string> secrets = {c.Secret, kProviderSecret, sent.Field("code_verifier")};
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[0], "invalid_grant");
    texts.push_back(ReadFile(logFile));
    EXPECT_NE(texts.back().find("invalid_grant"), std::string::npos) << "the log holds the answer";
    for (const std::string& text : texts)
      for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        for (const std::string& form : OtherWritersForms(secret))
          EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
        EXPECT_EQ(text.find(WithEscapedSlashes(secret)), std::string::npos) << secret << " in " << text;
      }
    std::remove(logFile.c_str());
  }
}

// The provider repeats every secret it read (each form value decoded, and the value
// of the Basic credentials as the Authorization line carried it) in every encoding
// common libraries write: in a JSON error answer, or in an HTML error page. With the
// log on and with it off (the Basic credentials were once registered only with the
// log), no error event and no log holds any of them in any of these forms.
TEST(OAuth2TokenProvider, SecretsAProviderRepeatsInAnyCommonEncodingReachNoErrorEventAndNoLog) {
  const auto encodings = test::SecretEncodings();
  const auto echoed = [&](const TTokenProviderRequest& aRequest) {
    std::vector<std::string> values;
    for (const auto& [name, value] : aRequest.Form)
      if (name != "grant_type" && name != "client_id") values.push_back(value);
    const size_t basic = aRequest.Head.find("Basic ");
    if (basic != std::string::npos)
      values.push_back(aRequest.Head.substr(basic + 6, aRequest.Head.find('\r', basic) - basic - 6));
    std::string said;
    for (const std::string& value : values)
      for (const test::TSecretEncoding& encoding : encodings) said += encoding.Encode(value) + " | ";
    return said;
  };
  TTokenProvider jsonProvider([&](const TTokenProviderRequest& aRequest) {
    const std::string said = echoed(aRequest);
    return TTokenProviderAnswer{400, R"({"error":"invalid_grant","error_description":")" + said +
                                         R"(","seen":")" + said + R"("})"};
  });
  TTokenProvider htmlProvider([&](const TTokenProviderRequest& aRequest) {
    return TTokenProviderAnswer{400, "<html><body><p>invalid_grant: " + echoed(aRequest) + "</p></body></html>"};
  });
  const char* const kBasicPassword = "b4sic+/pass=word";
  for (const bool html : {false, true})
    for (const bool log : {true, false})
      for (const bool refresh : {true, false}) {
        SCOPED_TRACE(std::string(html ? "an HTML page" : "a JSON answer") + (log ? ", log on" : ", log off") +
                     (refresh ? ", refresh" : ", code"));
        const TTokenProvider& provider = html ? htmlProvider : jsonProvider;
        TProviderClient component(provider, auth2Code);
        component.Client->OAuth2Options().Username = "app-id";
        component.Client->OAuth2Options().Password = kBasicPassword;
        const std::string logFile = ::testing::TempDir() + "oauth2_provider_encodings.log";
        std::remove(logFile.c_str());
        if (log) component.Client->HTTPClientOptions().LogOptions.FileName = logFile;
        std::vector<std::string> texts;
        auto keep = [&](TComponent*, const std::string& Error, const std::string& Description, const std::string& URI,
                        const std::string& RawParams) {
          texts.insert(texts.end(), {Error, Description, URI, RawParams});
        };
        component.Client->OnErrorRefreshToken = keep;
        component.Client->OnErrorAccessToken = keep;
        component.Client->OnAuthTokenError = [&](TComponent*, const std::string& Error,
                                                 const std::string& Description, const std::string& Data) {
          texts.insert(texts.end(), {Error, Description, Data});
        };
        const char* const secret = refresh ? "rT+/9Qz=Lm8wKp" : "c0de<&>+/x y";
        const size_t before = provider.RequestCount();
        if (refresh) {
          component.Client->Refresh(secret);
        } else {
          component.Client->BeginAuthorization("state-1");
          int32_t status = 0;
          std::string text, body;
          EXPECT_FALSE(component.Client->ExchangeCode(secret, status, text, body));
        }
        ASSERT_EQ(provider.RequestCount(), before + 1);
        const TTokenProviderRequest sent = provider.Requests().back();
        EXPECT_EQ(sent.Field(refresh ? "refresh_token" : "code"), secret);
        const size_t basic = sent.Head.find("Basic ");
        ASSERT_NE(basic, std::string::npos);
        const std::vector<std::string> secrets = {
            secret, kProviderSecret, kBasicPassword, sent.Field("code_verifier"),
            sent.Head.substr(basic + 6, sent.Head.find('\r', basic) - basic - 6)};
        ASSERT_GE(texts.size(), 7u);
        EXPECT_NE((texts[0] + texts[1]).find("invalid_grant"), std::string::npos) << texts[1];
        if (log) {
          texts.push_back(ReadFile(logFile));
          EXPECT_NE(texts.back().find("invalid_grant"), std::string::npos) << "the log holds the answer";
        }
        for (const std::string& text : texts)
          for (const std::string& value : secrets) {
            if (value.empty()) continue;
            for (const test::TSecretEncoding& encoding : encodings)
              EXPECT_EQ(text.find(encoding.Encode(value)), std::string::npos)
                  << encoding.Name << ": " << encoding.Encode(value) << " in " << text;
          }
        std::remove(logFile.c_str());
      }
}

// ---- destruction while consumers wait ----

// Consumers wait for the token request that one of them runs against a provider that
// hangs; the component is destroyed meanwhile, by the test's thread or another one.
// Every wait ends at once, the request is aborted, and the destruction returns only
// after every consumer thread has left the component (AddressSanitizer finds any that
// is still inside).
TEST(OAuth2TokenProvider, DestructionDuringAConsumersTokenRequestWaitsForEveryConsumerToLeave) {
  TTokenProvider provider(
      [](const TTokenProviderRequest&) { return TTokenProviderAnswer{200, TokenBody("late"), 20000}; });
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "destroyed by another thread" : "destroyed by the test's thread");
    TProviderClient component(provider);
    constexpr size_t kThreads = 16;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    const size_t before = provider.RequestCount();
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        TvrxIdHTTP http;
        http.Authentication().Token.OAuth = component.Client.get();
        http.Authentication().Token.ReadTimeout = 5000;
        try {
          http.Get("https://localhost:1/never-reached");
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      });
    }
    ASSERT_TRUE(provider.WaitForRequests(before + 1));
    ASSERT_TRUE(test::WaitUntil([&] { return component.Client->TokenWaits() == kThreads; }, 20000));
    if (otherThread)
      std::thread([&] { component.Client.reset(); }).join();
    else
      component.Client.reset();
    for (std::thread& t : threads) t.join();
    for (const std::string& failure : failures)
      EXPECT_EQ(failure, "Error Destroyed. The token component was destroyed.");
  }
}

// ---- the consumer that starts the token request ----

// The provider holds its answer until the test lets it go. The consumer whose request
// starts the token request waits its ReadTimeout (1 s) like every other, not the
// request's own deadline (30 s); the request goes on for a consumer that waits
// longer, which gets its token, and no second request goes out meanwhile.
TEST(OAuth2TokenProvider, TheConsumerThatStartsTheTokenRequestWaitsOnlyItsReadTimeout) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> asked{0};
  TTokenProvider provider([&](const TTokenProviderRequest&) {
    ++asked;
    std::unique_lock held(lock);
    released.wait_for(held, std::chrono::seconds(30), [&] { return release; });
    return TTokenProviderAnswer{200, TokenBody("slow")};
  });
  auto letGo = [&] {
    std::lock_guard held(lock);
    release = true;
    released.notify_all();
  };
  test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  TProviderClient component(provider);
  std::string starterFailure, otherAnswer;
  std::chrono::steady_clock::duration starterTook{};
  std::thread starter([&] {
    TvrxIdHTTP http;
    http.Authentication().Token.OAuth = component.Client.get();
    http.Authentication().Token.ReadTimeout = 1000;
    const auto begun = std::chrono::steady_clock::now();
    try {
      http.Get("https://localhost:1/never-reached");
    } catch (const std::exception& e) {
      starterFailure = e.what();
    }
    starterTook = std::chrono::steady_clock::now() - begun;
  });
  // The other consumer comes while the request is under way (the starter may have
  // stopped waiting already).
  EXPECT_TRUE(test::WaitUntil([&] { return asked == 1; }, 20000));
  std::thread other([&] {
    TvrxIdHTTP http;
    http.Authentication().Token.OAuth = component.Client.get();
    http.Authentication().Token.ReadTimeout = 20000;
    try {
      otherAnswer = http.Get(resource.Url("/r"));
    } catch (const std::exception& e) {
      otherAnswer = e.what();
    }
  });
  starter.join();
  letGo();
  other.join();
  EXPECT_EQ(starterFailure, "No token arrived from the token component within 1000 ms.");
  EXPECT_LT(starterTook, std::chrono::seconds(5));
  EXPECT_EQ(otherAnswer, "ok");
  EXPECT_EQ(provider.RequestCount(), 1u);
}

// ---- rotating refresh tokens ----

// A provider that rotates its refresh tokens: each refresh with the current one
// answers a new one and spends the old; a spent or unknown one is refused with
// invalid_grant. The client credentials answer starts the grant. aRefreshExpiresIn
// is the lifetime of refreshed tokens, aRefreshDelayMs how long a refresh takes.
struct TRotatingProvider {
  std::mutex Lock;
  int Issued = 0;
  std::string Current;
  std::vector<std::string> Refused;
  bool RefuseAll = false;
  int RefreshDelayMs = 0;
  std::string RefreshExpiresIn = "3600";
  TTokenProvider Provider{[this](const TTokenProviderRequest& aRequest) { return Answer(aRequest); }};

  TTokenProviderAnswer Answer(const TTokenProviderRequest& aRequest) {
    std::lock_guard lock(Lock);
    const bool refresh = aRequest.Field("grant_type") == "refresh_token";
    if (refresh && (RefuseAll || aRequest.Field("refresh_token") != Current)) {
      Refused.push_back(aRequest.Field("refresh_token"));
      return {400, R"({"error":"invalid_grant"})"};
    }
    ++Issued;
    Current = "r+/" + std::to_string(Issued) + "==";
    const std::string expires = refresh ? RefreshExpiresIn : "3600";
    return {200,
            TokenBody("a-" + std::to_string(Issued), R"(,"expires_in":)" + expires + R"(,"refresh_token":")" +
                                                         Current + "\""),
            refresh ? RefreshDelayMs : 0};
  }
  std::string CurrentToken() {
    std::lock_guard lock(Lock);
    return Current;
  }
  size_t RefusedCount() {
    std::lock_guard lock(Lock);
    return Refused.size();
  }
};

// A consumer that refreshes with the refresh token it read before a rotation (on a
// 401, say) is behind the grant: nothing is sent (never the spent token), and the
// grant lives on. A refresh the provider refuses leaves the grant's token as it was
// and no timer running.
TEST(OAuth2TokenProvider, ARefreshWithAReplacedTokenSendsNothingAndAFailedOneStopsTheTimer) {
  TRotatingProvider rotating;
  TProviderClient component(rotating.Provider);
  component.Client->Start();
  ASSERT_EQ(component.Log.Count("AuthToken Bearer a-1"), 1u);
  const std::string first = rotating.CurrentToken();
  ASSERT_EQ(component.Client->RefreshTokenValue(), first);
  component.Client->Refresh(first);
  ASSERT_EQ(component.Log.Count("AuthToken Bearer a-2"), 1u);
  EXPECT_EQ(component.Client->RefreshTokenValue(), rotating.CurrentToken());
  // The consumer read "first" before the rotation.
  const size_t requests = rotating.Provider.RequestCount();
  component.Client->Refresh(first);
  EXPECT_EQ(rotating.Provider.RequestCount(), requests) << "the grant has a newer token than the caller";
  component.Client->Refresh(component.Client->RefreshTokenValue());
  EXPECT_EQ(component.Log.Count("AuthToken Bearer a-3"), 1u);
  EXPECT_EQ(rotating.RefusedCount(), 0u);
  EXPECT_EQ(component.Client->RefreshTokenValue(), rotating.CurrentToken());
  EXPECT_TRUE(component.Client->RefreshTimerActive());
  // The provider refuses from now on: the grant keeps what it had, no timer runs.
  const std::string held = component.Client->RefreshTokenValue();
  {
    std::lock_guard lock(rotating.Lock);
    rotating.RefuseAll = true;
  }
  component.Client->Refresh(held);
  EXPECT_EQ(component.Log.Count("ErrorRefreshToken invalid_grant"), 1u);
  EXPECT_EQ(component.Client->RefreshTokenValue(), held);
  EXPECT_FALSE(component.Client->RefreshTimerActive());
}

// Sixteen consumers refresh at once (the HTTP client's RefreshToken, each with the
// grant's refresh token and no token of its own yet, or each naming the access token
// a server refused) while the provider takes its time: one refresh goes out, and
// every consumer gets its token. A consumer that comes late finds the grant's token
// newer than the one it names and gets it without a request.
TEST(OAuth2TokenProvider, ConsumersRefreshingAtOnceShareOneRefresh) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "naming the refused access token" : "with the refresh token only");
    TRotatingProvider rotating;
    rotating.RefreshDelayMs = 300;
    TProviderClient component(rotating.Provider);
    test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
    constexpr int kConsumers = 16;
    std::vector<std::unique_ptr<TvrxHTTPClient>> clients;
    for (int i = 0; i < kConsumers; ++i) {
      clients.push_back(std::make_unique<TvrxHTTPClient>());
      clients.back()->Authentication().Token.OAuth = component.Client.get();
      clients.back()->Authentication().Token.ReadTimeout = 15000;
    }
    component.Client->Start();
    const std::string first = rotating.CurrentToken();
    // Each client holds the grant's token: the one a server refuses below.
    if (named) {
      for (auto& client : clients) ASSERT_EQ(client->Get(resource.Url("/r")), "ok");
    }
    const size_t before = rotating.Provider.RequestCount();
    std::atomic<int> ready{0};
    std::vector<std::string> failures(kConsumers);
    std::vector<std::thread> consumers;
    for (int i = 0; i < kConsumers; ++i)
      consumers.emplace_back([&, i] {
        ++ready;
        while (ready < kConsumers) std::this_thread::yield();
        try {
          clients[i]->RefreshToken(first);
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    for (std::thread& consumer : consumers) consumer.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(rotating.Provider.RequestCount(), before + 1);
    EXPECT_EQ(rotating.RefusedCount(), 0u);
    for (auto& client : clients) EXPECT_EQ(client->AuthToken(), "a-2");
    EXPECT_EQ(component.Client->RefreshTokenValue(), rotating.CurrentToken());
    EXPECT_TRUE(component.Client->RefreshTimerActive());
  }
}

// A refresh of the grant before is refused after a new grant began (Start while the
// refresh was at the provider): the failure is reported, and the new grant keeps its
// refresh token and its timer.
TEST(OAuth2TokenProvider, AFailedRefreshOfAnEarlierGrantLeavesTheCurrentGrantsTimer) {
  std::mutex lock;
  std::condition_variable changed;
  bool refreshing = false, release = false;
  int issued = 0;
  TTokenProvider provider([&](const TTokenProviderRequest& aRequest) {
    std::unique_lock hold(lock);
    if (aRequest.Field("grant_type") == "refresh_token") {
      refreshing = true;
      changed.notify_all();
      changed.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
      return TTokenProviderAnswer{400, R"({"error":"invalid_grant"})"};
    }
    ++issued;
    return TTokenProviderAnswer{200, TokenBody("a-" + std::to_string(issued), R"(,"expires_in":3600,"refresh_token":"r-)" +
                                                                                  std::to_string(issued) + "\"")};
  });
  TProviderClient component(provider);
  component.Client->Start();
  ASSERT_EQ(component.Client->RefreshTokenValue(), "r-1");
  std::thread consumer([&] {
    try {
      component.Client->Refresh("r-1");
    } catch (const std::exception&) {
    }
  });
  {
    std::unique_lock hold(lock);
    EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return refreshing; }));
  }
  component.Client->Start();  // the new grant, while the old one's refresh waits
  ASSERT_EQ(component.Client->RefreshTokenValue(), "r-2");
  ASSERT_TRUE(component.Client->RefreshTimerActive());
  {
    std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  consumer.join();
  EXPECT_EQ(component.Log.Count("ErrorRefreshToken invalid_grant"), 1u);
  EXPECT_EQ(component.Client->RefreshTokenValue(), "r-2");
  EXPECT_TRUE(component.Client->RefreshTimerActive());
}

// A handler refreshes at once from OnAuthToken, once, with the refresh token its After
// event gave it: on the grant's first token and on a refreshed one. The refresh
// inside the report must use the token the provider just issued (the one the report
// is about spent the one before), and the report that was under way must not put
// back the token that the refresh inside it replaced.
TEST(OAuth2TokenProvider, ARefreshFromInsideOnAuthTokenUsesAndKeepsTheNewestToken) {
  for (const bool onRefreshed : {false, true}) {
    SCOPED_TRACE(onRefreshed ? "from the report of a refreshed token" : "from the report of the first token");
    TRotatingProvider rotating;
    TProviderClient component(rotating.Provider);
    std::mutex lock;
    std::string given;  // the refresh token of the last After event
    const auto keep = [&](const std::string& aRefreshToken) {
      std::lock_guard hold(lock);
      given = aRefreshToken;
    };
    component.Client->OnAfterAccessToken = [&](TComponent*, const std::string&, const std::string&, const std::string&,
                                               const std::string& Refresh, const std::string&, const std::string&,
                                               bool&) { keep(Refresh); };
    component.Client->OnAfterRefreshToken = [&](TComponent*, const std::string&, const std::string&,
                                                const std::string&, const std::string& Refresh, const std::string&,
                                                const std::string&, bool&) { keep(Refresh); };
    const std::string reenterOn = onRefreshed ? "a-2" : "a-1";
    std::atomic<bool> reentered{false};
    std::string failure;
    component.Client->OnAuthToken = [&](TComponent*, const std::string&, const std::string& Token,
                                        const std::string&) {
      component.Log.Add("AuthToken Bearer " + Token);
      if (Token != reenterOn || reentered.exchange(true)) return;
      std::string token;
      {
        std::lock_guard hold(lock);
        token = given;
      }
      try {
        component.Client->Refresh(token);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    };
    component.Client->Start();
    if (onRefreshed) component.Client->Refresh(component.Client->RefreshTokenValue());
    const std::string last = onRefreshed ? "a-3" : "a-2";
    EXPECT_EQ(component.Log.Count("AuthToken Bearer " + last), 1u);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(component.Client->RefreshTokenValue(), rotating.CurrentToken());
    EXPECT_TRUE(component.Client->RefreshTimerActive());
    // The grant lives on: the next refresh is taken too.
    component.Client->Refresh(component.Client->RefreshTokenValue());
    EXPECT_EQ(rotating.RefusedCount(), 0u);
    EXPECT_EQ(component.Log.Count("ErrorRefreshToken"), 0u);
    EXPECT_EQ(component.Client->RefreshTokenValue(), rotating.CurrentToken());
  }
}

// The timer's refresh comes due (after 1 s) while a consumer's refresh is under way
// (the provider takes 2.5 s): it waits for it and then refreshes with the token that
// refresh brought, never with the one it replaced. Whenever the timer comes, no
// refresh is refused.
TEST(OAuth2TokenProvider, TheTimersRefreshDuringAConsumersRefreshUsesTheNewToken) {
  TRotatingProvider rotating;
  rotating.RefreshExpiresIn = "2";  // refreshed after 1 s
  TProviderClient component(rotating.Provider);
  component.Client->Start();
  component.Client->Refresh(rotating.CurrentToken());
  ASSERT_EQ(component.Log.Count("AuthToken Bearer a-2"), 1u);
  ASSERT_TRUE(component.Client->RefreshTimerActive());
  {
    std::lock_guard lock(rotating.Lock);
    rotating.RefreshDelayMs = 2500;
  }
  component.Client->Refresh(rotating.CurrentToken());
  ASSERT_EQ(component.Log.Count("AuthToken Bearer a-3"), 1u);
  {
    std::lock_guard lock(rotating.Lock);
    rotating.RefreshDelayMs = 0;
    rotating.RefreshExpiresIn = "3600";
  }
  // The timer's refresh, the one that came due during the last one or the next.
  ASSERT_TRUE(component.Log.WaitFor("AuthToken Bearer a-4", 20000));
  component.Client->Stop();
  EXPECT_EQ(rotating.RefusedCount(), 0u);
  EXPECT_EQ(component.Log.Count("ErrorRefreshToken"), 0u);
}

// ---- Stop ----

// The timer's refresh comes due while a consumer's refresh hangs at the provider, and
// waits for it; Stop comes meanwhile and aborts the consumer's request (whose token
// the provider has spent already). The tick belongs to the run Stop ended: it sends
// nothing, raises nothing and starts no timer once the lock is free.
TEST(OAuth2TokenProvider, ARefreshThatWaitedWhileStopCameGivesUp) {
  TRotatingProvider rotating;
  rotating.RefreshExpiresIn = "2";  // refreshed after 1 s
  TProviderClient component(rotating.Provider);
  component.Client->Start();
  component.Client->Refresh(rotating.CurrentToken());
  ASSERT_EQ(component.Log.Count("AuthToken Bearer a-2"), 1u);
  ASSERT_TRUE(component.Client->RefreshTimerActive());
  {
    std::lock_guard lock(rotating.Lock);
    rotating.RefreshDelayMs = 60000;  // until the client leaves
  }
  const std::string spent = component.Client->RefreshTokenValue();
  std::thread consumer([&] {
    try {
      component.Client->Refresh(rotating.CurrentToken());
    } catch (const std::exception&) {
      // aborted by Stop
    }
  });
  ASSERT_TRUE(rotating.Provider.WaitForRequests(3));
  // A tick stops the timer first and then waits for the refresh under way (the
  // consumer's, or the tick's own if it came first: then the consumer's call waits).
  const bool ticked = test::WaitUntil([&] { return !component.Client->RefreshTimerActive(); }, 20000);
  const size_t lines = component.Log.Lines().size();
  component.Client->Stop();
  consumer.join();
  ASSERT_TRUE(ticked);
  {
    std::lock_guard lock(rotating.Lock);
    rotating.RefreshDelayMs = 0;
  }
  // The provider may have spent the token of the refresh Stop cut off: it is
  // forgotten, and a later refresh (a consumer's, with the token it read) sends
  // nothing rather than show it again.
  EXPECT_EQ(component.Client->RefreshTokenValue(), "");
  component.Client->Refresh(spent);
  // The refresh that waited went out within milliseconds of Stop before; a bounded
  // wait for what must never come.
  EXPECT_FALSE(rotating.Provider.WaitForRequests(4, 1500));
  EXPECT_EQ(component.Log.Lines().size(), lines) << component.Log.Lines().back();
  EXPECT_FALSE(component.Client->RefreshTimerActive());
}

// Stop comes while the token is reported (from the user's OnAfterAccessToken): the
// waiting request fails with "Stopped", and the token of that report is not handed
// out afterwards. The provider refuses every later token, so a later request fails
// without reaching the resource server.
TEST(OAuth2TokenProvider, StopForgetsATokenWhoseReportIsUnderWay) {
  std::atomic<int> issued{0};
  TTokenProvider provider([&](const TTokenProviderRequest&) {
    if (issued++ == 0) return TTokenProviderAnswer{200, TokenBody("before-stop")};
    return TTokenProviderAnswer{401, R"({"error":"invalid_client"})"};
  });
  test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  TProviderClient component(provider);
  std::atomic<bool> stopInEvent{true};
  component.Client->OnAfterAccessToken = [&](TComponent*, const std::string&, const std::string&, const std::string&,
                                             const std::string&, const std::string&, const std::string&, bool&) {
    if (stopInEvent.exchange(false)) component.Client->Stop();
  };
  std::string first, second;
  for (std::string* failure : {&first, &second}) {
    TvrxIdHTTP http;
    http.Authentication().Token.OAuth = component.Client.get();
    http.Authentication().Token.ReadTimeout = 15000;
    try {
      http.Get(resource.Url("/r"));
    } catch (const std::exception& e) {
      *failure = e.what();
    }
  }
  EXPECT_EQ(first, "Error Stopped. The token component was stopped.");
  EXPECT_EQ(second.rfind("Error invalid_client.", 0), 0u) << second;
  EXPECT_EQ(resource.Requests().size(), 0u) << "no request carried the token from before Stop";
  EXPECT_EQ(provider.RequestCount(), 2u);
}

// ---- a strict provider ----

// A stand-in for a strict provider: codes and client credentials start a grant,
// which gets the scope "openid" whatever was asked for; refresh tokens rotate, and a
// replaced one presented again revokes the grant (reuse detection); a refresh that
// asks for a scope beyond the granted one is refused (invalid_scope), as is one with
// no refresh token. Refreshes may be held until the test lets them go, and then
// refused.
struct TStrictProvider {
  std::mutex Lock;
  std::condition_variable Changed;
  int Issued = 0;
  std::string Current;                 // the live grant's refresh token ("": none)
  std::vector<std::string> Replaced;   // its rotated-away refresh tokens
  std::vector<std::string> Refusals;   // "error: refresh token" of each refused refresh
  std::string ExpiresIn = "3600";
  bool HoldRefreshes = false, RefuseHeld = false;
  int Held = 0;                        // refreshes being held now
  TTokenProvider Provider{[this](const TTokenProviderRequest& aRequest) { return Answer(aRequest); }};

  TTokenProviderAnswer Answer(const TTokenProviderRequest& aRequest) {
    std::unique_lock lock(Lock);
    auto refuse = [&](const std::string& aError) {
      Refusals.push_back(aError + ": " + aRequest.Field("refresh_token"));
      return TTokenProviderAnswer{400, R"({"error":")" + aError + R"("})"};
    };
    if (aRequest.Field("grant_type") == "refresh_token") {
      if (HoldRefreshes) {
        ++Held;
        Changed.notify_all();
        Changed.wait_for(lock, std::chrono::seconds(20), [&] { return !HoldRefreshes; });
        --Held;
        if (RefuseHeld) return refuse("invalid_grant");
      }
      const std::string token = aRequest.Field("refresh_token");
      if (token.empty()) return refuse("invalid_request");
      if (std::find(Replaced.begin(), Replaced.end(), token) != Replaced.end()) {
        Current.clear();  // the grant goes, for the client and for whoever copied it
        return refuse("reused");
      }
      if (token != Current) return refuse("invalid_grant");
      const std::string scope = aRequest.Field("scope");
      if (!scope.empty() && scope != "openid") return refuse("invalid_scope");
      Replaced.push_back(Current);
    }
    ++Issued;
    Current = "r-" + std::to_string(Issued);
    return {200, TokenBody("a-" + std::to_string(Issued), R"(,"expires_in":)" + ExpiresIn +
                                                              R"(,"scope":"openid","refresh_token":")" + Current + "\"")};
  }
  void Release(bool aRefuse) {
    {
      std::lock_guard lock(Lock);
      HoldRefreshes = false;
      RefuseHeld = aRefuse;
    }
    Changed.notify_all();
  }
  std::vector<std::string> RefusalsNow() {
    std::lock_guard lock(Lock);
    return Refusals;
  }
};

// The provider grants less than the client asks for: every refresh asks for what was
// granted (or nothing), never for the configured scope, and the grant lives on.
// Consumers that refresh with tokens they read before a rotation never show the
// provider a replaced token.
TEST(OAuth2TokenProvider, RefreshesAskForTheGrantedScopeAndNeverShowAReplacedToken) {
  TStrictProvider strict;
  TProviderClient component(strict.Provider);
  component.Client->AuthorizationServerOptions().Scope = {"openid", "profile", "email"};
  component.Client->Start();
  ASSERT_EQ(component.Client->RefreshTokenValue(), "r-1");
  std::vector<std::string> read;  // what consumers read, one rotation after another
  for (int i = 0; i < 3; ++i) {
    read.push_back(component.Client->RefreshTokenValue());
    component.Client->Refresh(read.back());
  }
  for (const std::string& old : read) component.Client->Refresh(old);
  EXPECT_EQ(strict.RefusalsNow(), std::vector<std::string>{});
  EXPECT_EQ(component.Client->RefreshTokenValue(), "r-4");
  const std::vector<TTokenProviderRequest> requests = strict.Provider.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Field("scope"), "openid profile email");
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].Field("scope"), "openid") << i;
}

// A consumer's request waits for a sign-in (a new grant: the held token has expired)
// while the refresh of the grant before is at the provider; the provider then refuses
// that refresh. Its failure is reported, but the sign-in under way goes on: the
// waiting request is not failed, and a further request joins the sign-in rather
// than starting a second one. Meanwhile a consumer's refresh finds no refresh token
// (the new grant has none yet) and sends nothing: neither an empty one nor the one
// the grant before held.
TEST(OAuth2TokenProvider, AFailedRefreshDuringASignInLeavesTheSignInAlone) {
  TStrictProvider strict;
  test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  TProviderClientOf<TClockedOAuth2> component(strict.Provider, auth2Code);
  // The user's browser: the listener gets the code of the authorization under way.
  auto signIn = [&](const std::string& aCode) {
    std::string url;
    {
      std::lock_guard lock(component.URLLock);
      url = component.AuthorizationURL;
    }
    const std::string redirect = component.Client->LocalServerOptions().GetURL() + "/?code=" + aCode +
                                 "&state=" + test::QueryValue(url, "state");
    EXPECT_EQ(test::BrowserGet(redirect, TTokenProvider::CAFile()).Status, 200);
  };
  auto request = [&](std::string& aOutcome) {
    return std::thread([&] {
      TvrxIdHTTP http;
      http.Authentication().Token.OAuth = component.Client.get();
      http.Authentication().Token.ReadTimeout = 20000;
      try {
        aOutcome = http.Get(resource.Url("/r"));
      } catch (const std::exception& e) {
        aOutcome = e.what();
      }
    });
  };
  std::string first;
  std::thread firstRequest = request(first);
  ASSERT_TRUE(component.Log.WaitFor("BeforeAuthorizeCode", 20000));
  signIn("c-1");
  firstRequest.join();
  ASSERT_EQ(first, "ok");
  ASSERT_EQ(component.Client->RefreshTokenValue(), "r-1");

  // The grant's refresh goes to the provider and is held there.
  {
    std::lock_guard lock(strict.Lock);
    strict.HoldRefreshes = true;
  }
  std::thread refresh([&] {
    try {
      component.Client->Refresh("r-1");
    } catch (const std::exception&) {
    }
  });
  {
    std::unique_lock lock(strict.Lock);
    ASSERT_TRUE(strict.Changed.wait_for(lock, std::chrono::seconds(20), [&] { return strict.Held == 1; }));
  }
  // The held token has expired: the next request starts a sign-in and waits for it.
  component.Client->ElapsedMs = 7200 * 1000;
  std::string second, third;
  std::thread secondRequest = request(second);
  ASSERT_TRUE(test::WaitUntil([&] { return component.Log.Count("BeforeAuthorizeCode") == 2; }, 20000));
  ASSERT_TRUE(test::WaitUntil([&] { return component.Client->TokenWaits() == 1; }, 20000));
  // A consumer that got a 401 with the old token asks for a refresh: nothing to send.
  TvrxHTTPClient refresher;
  refresher.Authentication().Token.OAuth = component.Client.get();
  refresher.RefreshToken("r-1");
  {
    std::lock_guard lock(strict.Lock);
    EXPECT_EQ(strict.Held, 1) << "the held refresh only";
  }
  EXPECT_EQ(refresher.AuthToken(), "");

  strict.Release(true);
  refresh.join();
  EXPECT_EQ(component.Log.Count("ErrorRefreshToken invalid_grant"), 1u);
  std::thread thirdRequest = request(third);
  ASSERT_TRUE(test::WaitUntil([&] { return component.Client->TokenWaits() == 2; }, 20000));
  EXPECT_EQ(component.Log.Count("BeforeAuthorizeCode"), 2u) << "one sign-in under way, not a second";
  signIn("c-2");
  secondRequest.join();
  thirdRequest.join();
  EXPECT_EQ(second, "ok");
  EXPECT_EQ(third, "ok");
  EXPECT_EQ(component.Client->RefreshTokenValue(), "r-2");
  EXPECT_EQ(strict.RefusalsNow(), std::vector<std::string>{"invalid_grant: r-1"});
}

// ---- lifetimes ----

// "expires_in" 0 means the token has expired already: it serves the request that
// waited for it, and the next one asks for a new token. A fraction counts down to
// whole seconds: a token of 1.5 s is renewed after a second, never held for ever.
TEST(OAuth2TokenProvider, ExpiresInZeroOrAFractionIsALifetimeOfWholeSeconds) {
  test::TScriptedHTTPServer resource({{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0}}}});
  for (const char* expiresIn : {"0", "1.5", "\"1.5\""}) {
    SCOPED_TRACE(expiresIn);
    std::atomic<int> issued{0};
    TTokenProvider provider([&](const TTokenProviderRequest&) {
      return TTokenProviderAnswer{
          200, TokenBody("t-" + std::to_string(++issued), std::string(R"(,"expires_in":)") + expiresIn)};
    });
    TProviderClient component(provider);
    auto get = [&] {
      TvrxIdHTTP http;
      http.Authentication().Token.OAuth = component.Client.get();
      http.Authentication().Token.ReadTimeout = 15000;
      return http.Get(resource.Url("/r"));
    };
    EXPECT_EQ(get(), "ok");
    EXPECT_EQ(provider.RequestCount(), 1u);
    // Requests go on until one of them asks for a new token.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          EXPECT_EQ(get(), "ok");
          return provider.RequestCount() >= 2;
        },
        10000));
  }
}

// "expires_in" in every form of a JSON number is that number: 1e1 holds the token as
// 10 does (6.5 s on the hand-out's clock), -1e1 and 5e-1 are expired at once as -10
// and 0.5 are, and only what is no number holds the token until another replaces it.
// The refresh timer reads the same number: a grant whose first token lives 1.2e2 s is
// refreshed.
TEST(OAuth2TokenProvider, ExpiresInIsReadAsAnyJSONNumber) {
  constexpr int64_t kYearHeldMs = kMaxTokenLifetimeSeconds * 1000 - kTokenExpiryMarginMs;
  const struct {
    const char* ExpiresIn;
    int64_t HeldMs;  // how long the token is handed out again; -1: until replaced
  } cases[] = {
      {"10", 6500},  {"1e1", 6500},    {"\"1e1\"", 6500}, {"1.0E1", 6500}, {"0.1e2", 6500}, {"1E+1", 6500},
      {"-1e1", 0},   {"5e-1", 0},      {"\"5e-1\"", 0},   {"-10", 0},      {"0.5", 0},
      {"1e400", kYearHeldMs},       {"\"soon\"", -1}, {"\"1e\"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ExpiresIn);
    std::atomic<int> issued{0};
    TTokenProvider provider([&](const TTokenProviderRequest&) {
      return TTokenProviderAnswer{
          200, TokenBody("t-" + std::to_string(++issued), std::string(R"(,"expires_in":)") + c.ExpiresIn)};
    });
    TProviderClientOf<TClockedOAuth2> component(provider);
    // True when the held token went out, false when a new one was asked for (and came).
    auto held = [&] {
      auto wait = std::make_shared<TvrxAuthTokenWait>();
      TvrxAuthToken token;
      const bool atOnce = component.Client->AcquireToken(wait, token);
      if (!atOnce) {
        EXPECT_TRUE(wait->Wait(15000));
      }
      component.Client->RemoveTokenWait(wait);
      return atOnce;
    };
    ASSERT_FALSE(held());
    const size_t asked = provider.RequestCount();
    if (c.HeldMs < 0) {
      component.Client->ElapsedMs = 10LL * 365 * 24 * 3600 * 1000;
      EXPECT_TRUE(held());
    } else if (c.HeldMs == 0) {
      EXPECT_FALSE(held());
    } else {
      component.Client->ElapsedMs = c.HeldMs - 1;
      EXPECT_TRUE(held());
      component.Client->ElapsedMs = c.HeldMs;
      EXPECT_FALSE(held());
    }
    EXPECT_EQ(provider.RequestCount(), asked + (c.HeldMs < 0 ? 0 : 1));
  }
  // A first token that lives over 60 s is refreshed at half its life.
  TTokenProvider provider([&](const TTokenProviderRequest&) {
    return TTokenProviderAnswer{200, TokenBody("t", R"(,"expires_in":1.2e2,"refresh_token":"r")")};
  });
  TProviderClient component(provider);
  component.Client->Start();
  ASSERT_EQ(component.Log.Count("AuthToken Bearer t"), 1u);
  EXPECT_TRUE(component.Client->RefreshTimerActive());
}

}  // namespace
}  // namespace o_auth2_token_provider_test
}  // namespace vrx
