// What the OAuth 2 server tests share: our HTTP server over TLS (the test CA's
// localhost certificate) with an OAuth 2 server component in its authentication
// options, a clock the tests move, one HTTP exchange as a browser or a client sees it
// (no redirect followed, error statuses as answers), and the sign-in steps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../../common/NetPeers.h"
#include "../../common/ServiceFixtures.h"
#include "OAuthTestSupport.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Provider.h"
#include "connections/vrxWebSocket.h"

namespace vrx::test {

// A component on a clock that the test moves forward (in seconds).
template <class TComponentClass>
class TClockedServer : public TComponentClass {
public:
  using TComponentClass::TComponentClass;
  void Advance(double aSeconds) { FOffset.store(FOffset.load() + aSeconds / 86400.0); }

protected:
  TDateTime DoGetNow() const override { return TComponentClass::DoGetNow() + FOffset.load(); }

private:
  std::atomic<double> FOffset{0};
};

using TAuthorizationServer = TClockedServer<TvrxHTTPComponentServer_OAuth2>;
using TProviderServer = TClockedServer<TvrxHTTPComponentServer_OAuth2_Provider>;

// Our HTTP server on 127.0.0.1 over TLS, with authentication on and the given OAuth 2
// components; OnCommandGet answers GET /resource with "hello <path>" (what a request
// that passed the server's checks reaches). aPlainBinding: a second binding without
// TLS (the 80/443 pair), at PlainURL. aTLS false: no TLS at all (a server behind a
// proxy that ends TLS), URL gives http addresses.
class THTTPServerUnderTest {
public:
  THTTPServerUnderTest(TvrxHTTPComponentServerAuthToken_Base* aOAuth2,
                       TvrxHTTPComponentServerAuthToken_Base* aProvider = nullptr, bool aPlainBinding = false,
                       bool aTLS = true)
      : FScheme(aTLS ? "https" : "http") {
    Server = TComponent::Create<TvrxWebSocketHTTPServer>();
    Server->HeartBeat().Enabled = false;
    if (aTLS) {
      Server->SSLOptions().CertFile = TestCA().CertFile;
      Server->SSLOptions().KeyFile = TestCA().KeyFile;
      Server->SetSSL(true);
    }
    Server->Authentication().Enabled = true;
    Server->Authentication().OAuth.OAuth2 = aOAuth2;
    Server->Authentication().OAuth.OAuth2Provider = aProvider;
    Server->OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& aRequest, TIdHTTPResponseInfo& aResponse) {
      aResponse.ResponseNo = 200;
      aResponse.ContentType = "text/plain";
      aResponse.ContentText = "hello " + aRequest.Document;
    };
    if (aPlainBinding) {
      const int tlsPort = TNetPeers::TFreePort().Port;
      Server->Bindings().push_back({"127.0.0.1", tlsPort, Id_IPv4});
      Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
      Server->SSLOptions().Port = tlsPort;
    } else {
      Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    }
    Server->SetPort(0);
    Server->SetActive(true);
  }
  ~THTTPServerUnderTest() { Server->SetActive(false); }

  int Port() const { return Server->Bindings()[0].Port; }
  std::string URL(const std::string& aPath) const {
    return FScheme + "://127.0.0.1:" + std::to_string(Port()) + aPath;
  }
  std::string PlainURL(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(Server->Bindings().at(1).Port) + aPath;
  }

  TComponentPtr<TvrxWebSocketHTTPServer> Server;

private:
  std::string FScheme;
};

// One answer as its client sees it.
struct THTTPAnswer {
  int Status = 0;
  std::string Body;
  std::string Location;
  std::vector<std::string> Headers;
  // The value of the first header line aName ("" without one).
  std::string Header(const std::string& aName) const {
    for (const std::string& line : Headers) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos && SameText(line.substr(0, colon), aName)) return Trim(line.substr(colon + 1));
    }
    return std::string();
  }
  std::vector<std::string> AllHeaders(const std::string& aName) const {
    std::vector<std::string> values;
    for (const std::string& line : Headers) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos && SameText(line.substr(0, colon), aName))
        values.push_back(Trim(line.substr(colon + 1)));
    }
    return values;
  }
};

class TTestHTTP : public TvrxIdHTTP {
public:
  // aMethod to aURL with the body (when given) and the header lines; redirects are
  // not followed and every status is an answer.
  THTTPAnswer Send(const std::string& aMethod, const std::string& aURL, const std::string* aBody,
                   const std::vector<std::string>& aHeaders = {}, const std::string& aCA = TestCA().CAFile) {
    static const TIgnoreReplies errors = [] {
      TIgnoreReplies list;
      for (int16_t code = 300; code < 600; ++code) list.push_back(code);
      return list;
    }();
    TLSOptions().RootCertFile = aCA;
    ReadTimeout = 15000;
    for (const std::string& line : aHeaders) Request().CustomHeaders.Add(line);
    THTTPAnswer answer;
    DoRequest(aMethod, aURL, aBody, &answer.Body, errors);
    answer.Status = ResponseCode();
    answer.Location = Response().Location;
    answer.Headers = Response().RawHeaders.Lines;
    return answer;
  }
};

inline THTTPAnswer HTTPGet(const std::string& aURL, const std::vector<std::string>& aHeaders = {},
                           const std::string& aCA = TestCA().CAFile) {
  TTestHTTP http;
  return http.Send("GET", aURL, nullptr, aHeaders, aCA);
}

// A form POST (application/x-www-form-urlencoded).
inline THTTPAnswer HTTPPostForm(const std::string& aURL, const TvrxOAuth2Fields& aFields,
                                std::vector<std::string> aHeaders = {}) {
  TTestHTTP http;
  http.Request().ContentType = "application/x-www-form-urlencoded";
  const std::string body = vrxOAuth2EncodeFields(aFields);
  return http.Send("POST", aURL, &body, aHeaders);
}

// The request id the sign-in page carries in its form.
inline std::string SignInRequestId(const std::string& aPage) {
  std::smatch m;
  static const std::regex id(R"re(name="id" value="([0-9a-f]{64})")re");
  return std::regex_search(aPage, m, id) ? m[1].str() : std::string();
}

// A browser's cookies: what Set-Cookie lines of the answers set (Max-Age=0 removes),
// sent back with every request. Every host is one site here.
struct TCookieJar {
  std::map<std::string, std::string> Cookies;

  void Take(const THTTPAnswer& aAnswer) {
    for (const std::string& line : aAnswer.AllHeaders("Set-Cookie")) {
      const size_t eq = line.find('=');
      const std::string name = line.substr(0, eq);
      const std::string value = line.substr(eq + 1, line.find(';') - eq - 1);
      if (line.find("; Max-Age=0") != std::string::npos) Cookies.erase(name);
      else Cookies[name] = value;
    }
  }
  std::vector<std::string> Header() const {
    std::string text;
    for (const auto& [name, value] : Cookies) text += (text.empty() ? "" : "; ") + name + "=" + value;
    return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Cookie: " + text};
  }
  THTTPAnswer Get(const std::string& aURL, const std::string& aCA = TestCA().CAFile) {
    THTTPAnswer answer = HTTPGet(aURL, Header(), aCA);
    Take(answer);
    return answer;
  }
};

// The value of "name=value" in a Set-Cookie line.
inline std::string CookieOf(const THTTPAnswer& aAnswer, const std::string& aName) {
  for (const std::string& line : aAnswer.AllHeaders("Set-Cookie"))
    if (line.rfind(aName + "=", 0) == 0) return line.substr(aName.size() + 1, line.find(';') - aName.size() - 1);
  return std::string();
}

}  // namespace vrx::test
