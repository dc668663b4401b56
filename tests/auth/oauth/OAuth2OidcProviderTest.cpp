// The OAuth 2 client's client-credentials grant against a second, independent
// authorization server, the npm package oidc-provider
// (tests/interop/oidc_provider_fixture.mjs). It checks client authentication to the
// letter: Basic credentials in the RFC 6749 2.3.1 form (a secret with a blank, "/",
// "+", "=", ":" and "%"), a secret in the body, and a wrong secret.
#include <gtest/gtest.h>

#include "OAuthTestSupport.h"

namespace vrx {
namespace o_auth2_oidc_provider_test {
namespace {

using test::TEventLog;
using test::TPeerProcess;

class OAuth2OidcProvider : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Provider = new TPeerProcess("node " + std::string(VRX_TEST_DATA) + "/interop/oidc_provider_fixture.mjs");
  }
  static void TearDownTestSuite() {
    delete Provider;
    Provider = nullptr;
  }
  static TPeerProcess* Provider;
};
TPeerProcess* OAuth2OidcProvider::Provider = nullptr;

TEST_F(OAuth2OidcProvider, ClientCredentialsWithEachClientAuthentication) {
  struct TCase {
    const char* Name;
    const char* ClientId;
    const char* Secret;
    bool Basic;
    bool AlsoInBody;       // ClientSecret set beside the Basic credentials
    const char* Expected;  // the start of the line after BeforeAccessToken
  };
  const TCase cases[] = {
      {"client_secret_basic", "svc-basic", "svc s3cret/+=:%", true, false, "AfterAccessToken Bearer 600 no-refresh"},
      {"client_secret_post", "svc-post", "post-secret", false, false, "AfterAccessToken Bearer 600 no-refresh"},
      // RFC 6749 2.3.1: "The client MUST NOT use more than one authentication method
      // in each request"; the provider refuses a request with two.
      {"both set: one method goes", "svc-basic", "svc s3cret/+=:%", true, true,
       "AfterAccessToken Bearer 600 no-refresh"},
      {"a wrong secret", "svc-post", "wrong", false, false,
       "ErrorAccessToken invalid_client|client authentication failed (HTTP status 401)"},
  };
  const std::string tokenURL = "https://127.0.0.1:" + std::to_string(Provider->Port("port")) + "/token";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEventLog log;
    std::mutex lock;
    std::string url;
    auto client = TComponent::Create<TvrxHTTPComponentClient_OAuth2>();
    client->AuthorizationServerOptions().TokenURL = tokenURL;
    client->AuthorizationServerOptions().Scope = {"api:read"};
    client->OAuth2Options().GrantType = auth2ClientCredentials;
    client->OAuth2Options().ClientId = c.ClientId;
    if (c.Basic) {
      client->OAuth2Options().Username = c.ClientId;
      client->OAuth2Options().Password = c.Secret;
      if (c.AlsoInBody) client->OAuth2Options().ClientSecret = c.Secret;
    } else {
      client->OAuth2Options().ClientSecret = c.Secret;
    }
    client->HTTPClientOptions().TLSOptions.RootCertFile = Provider->Text("ca");
    test::RecordEvents(*client, log, url, lock);
    client->Start();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "BeforeAccessToken");
    EXPECT_EQ(lines[1].rfind(c.Expected, 0), 0u) << lines[1];
    if (lines[1].rfind("After", 0) == 0) {
      EXPECT_EQ(lines[2].rfind("AuthToken Bearer ", 0), 0u) << lines[2];
    } else {
      EXPECT_EQ(lines[2], "AuthTokenError " + lines[1].substr(std::string("ErrorAccessToken ").size()));
    }
  }
}

}  // namespace
}  // namespace o_auth2_oidc_provider_test
}  // namespace vrx
