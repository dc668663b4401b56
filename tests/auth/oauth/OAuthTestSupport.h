// What the OAuth 2 client tests share: the authorization server (python3-oauthlib
// behind TLS, tests/auth/oauth/oauthlib_server.py), a scripted browser that follows
// an authorization URL the way a user's browser would, and a recorder of the
// component's events.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"
#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "core/base/vrxBase_Encoding.h"
#include "http/vrxHTTP_Client.h"
#include "platform/net/URI.h"

namespace vrx::test {

// The secret of the fixture's confidential clients: blank, "+", "/", "=", ":" and
// "%" all need the RFC 6749 2.3.1 encoding in Basic credentials.
inline const char* const kClientSecret = "s3cret +/=:%";

// The oauthlib authorization server, started for one test program's cases.
class TOAuthServer {
public:
  TOAuthServer() : FProcess(TPeerProcess::Python("auth/oauth/oauthlib_server.py")) {}
  int Port() const { return FProcess.Port("port"); }
  std::string CA() const { return FProcess.Text("ca"); }
  std::string CertFile() const { return FProcess.Text("cert"); }
  std::string KeyFile() const { return FProcess.Text("key"); }
  std::string URL(const std::string& aPath) const { return "https://127.0.0.1:" + std::to_string(Port()) + aPath; }
  // The token requests so far, one JSON line each.
  std::vector<std::string> TokenRequests() const {
    std::ifstream in(FProcess.Text("log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  // Revokes (RFC 7009) a token that aClientId holds: the server refuses it from now on.
  void Revoke(const std::string& aClientId, const std::string& aToken) const {
    TvrxIdHTTP http;
    http.TLSOptions().RootCertFile = CA();
    http.Request().ContentType = "application/x-www-form-urlencoded";
    http.Post(URL("/revoke"), "token=" + vrxURLEncode(aToken) + "&client_id=" + aClientId +
                                  "&client_secret=" + vrxURLEncode(kClientSecret));
  }

private:
  TPeerProcess FProcess;
};

// The test suites that run against one oauthlib server, started for the program.
class TOAuthServerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new TOAuthServer(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  inline static TOAuthServer* Server = nullptr;
};

// One answer as a browser sees it: redirects are not followed, error statuses are
// answers too.
struct TBrowserAnswer {
  int Status = 0;
  std::string Body;
  std::string Location;
};

inline TBrowserAnswer BrowserGet(const std::string& aURL, const std::string& aCA) {
  TvrxIdHTTP http;
  http.ReadTimeout = 15000;
  http.TLSOptions().RootCertFile = aCA;
  TIdHTTP::TIgnoreReplies errors;
  for (int16_t code = 300; code < 600; ++code) errors.push_back(code);
  TBrowserAnswer answer;
  answer.Body = http.Get(aURL, errors);
  answer.Status = http.ResponseCode();
  answer.Location = http.Response().Location;
  return answer;
}

// The user's part of the authorization: the browser opens the authorization URL, the
// server (which signs the user in and asks nothing) redirects to the listener, and
// the browser shows what the listener answers. Redirect is the listener's URL that
// the browser was sent to.
struct TBrowserVisit {
  TBrowserAnswer Authorization;
  std::string Redirect;
  TBrowserAnswer Listener;
};

inline TBrowserVisit FollowAuthorization(const std::string& aURL, const std::string& aCA) {
  TBrowserVisit visit;
  visit.Authorization = BrowserGet(aURL, aCA);
  visit.Redirect = visit.Authorization.Location;
  if (visit.Authorization.Status == 302 && !visit.Redirect.empty()) visit.Listener = BrowserGet(visit.Redirect, aCA);
  return visit;
}

// A query parameter of a URL (percent-decoded), "" when it has none.
inline std::string QueryValue(const std::string& aURL, const std::string& aName) {
  const size_t query = aURL.find('?');
  if (query == std::string::npos) return std::string();
  std::stringstream in(aURL.substr(query + 1));
  for (std::string pair; std::getline(in, pair, '&');) {
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == aName) return TIdURI::URLDecode(eq == std::string::npos ? "" : pair.substr(eq + 1));
  }
  return std::string();
}

// The events of a component, in order, as "Name detail" lines; any thread.
class TEventLog {
public:
  void Add(const std::string& aLine) {
    {
      std::lock_guard lock(FLock);
      FLines.push_back(aLine);
    }
    FChanged.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(FLock);
    return FLines;
  }
  // Waits for a line starting with aPrefix; true when it came within aTimeoutMs.
  bool WaitFor(const std::string& aPrefix, int aTimeoutMs = 10000) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return Has(aPrefix); });
  }
  size_t Count(const std::string& aPrefix) {
    std::lock_guard lock(FLock);
    size_t n = 0;
    for (const std::string& line : FLines) n += line.rfind(aPrefix, 0) == 0;
    return n;
  }
  std::string Find(const std::string& aPrefix) {
    std::lock_guard lock(FLock);
    for (const std::string& line : FLines)
      if (line.rfind(aPrefix, 0) == 0) return line;
    return std::string();
  }

private:
  bool Has(const std::string& aPrefix) const {
    for (const std::string& line : FLines)
      if (line.rfind(aPrefix, 0) == 0) return true;
    return false;
  }
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
};

// Records every event of an OAuth 2 component. OnBeforeAuthorizeCode keeps the URL
// and takes the browser's part (Handled), so that the test plays the browser.
inline void RecordEvents(TvrxHTTPComponentClient_OAuth2& aClient, TEventLog& aLog, std::string& aAuthorizationURL,
                         std::mutex& aURLLock) {
  aClient.OnBeforeAuthorizeCode = [&](TComponent*, std::string& URL, bool& Handled) {
    {
      std::lock_guard lock(aURLLock);
      aAuthorizationURL = URL;
    }
    Handled = true;
    aLog.Add("BeforeAuthorizeCode");
  };
  aClient.OnAfterAuthorizeCode = [&](TComponent*, const std::string&, const std::string&, const std::string& Scope,
                                     const std::string&, bool&) { aLog.Add("AfterAuthorizeCode " + Scope); };
  aClient.OnErrorAuthorizeCode = [&](TComponent*, const std::string& Error, const std::string& Description,
                                     const std::string&, const std::string&, const std::string&) {
    aLog.Add("ErrorAuthorizeCode " + Error + "|" + Description);
  };
  aClient.OnBeforeAccessToken = [&](TComponent*, std::string&, std::string&, bool&) {
    aLog.Add("BeforeAccessToken");
  };
  aClient.OnAfterAccessToken = [&](TComponent*, const std::string&, const std::string& Type,
                                   const std::string& ExpiresIn, const std::string& Refresh, const std::string&,
                                   const std::string&, bool&) {
    aLog.Add("AfterAccessToken " + Type + " " + ExpiresIn + (Refresh.empty() ? " no-refresh" : " refresh"));
  };
  aClient.OnErrorAccessToken = [&](TComponent*, const std::string& Error, const std::string& Description,
                                   const std::string&, const std::string&) {
    aLog.Add("ErrorAccessToken " + Error + "|" + Description);
  };
  aClient.OnBeforeRefreshToken = [&](TComponent*, std::string&, std::string&, bool&) {
    aLog.Add("BeforeRefreshToken");
  };
  aClient.OnAfterRefreshToken = [&](TComponent*, const std::string& Token, const std::string&, const std::string&,
                                    const std::string&, const std::string&, const std::string&, bool&) {
    aLog.Add("AfterRefreshToken " + Token);
  };
  aClient.OnErrorRefreshToken = [&](TComponent*, const std::string& Error, const std::string& Description,
                                    const std::string&, const std::string&) {
    aLog.Add("ErrorRefreshToken " + Error + "|" + Description);
  };
  aClient.OnHTTPResponse = [&](TComponent*, int32_t& Code, std::string&) {
    aLog.Add("HTTPResponse " + std::to_string(Code));
  };
  aClient.OnAuthToken = [&](TComponent*, const std::string& Type, const std::string& Token, const std::string&) {
    aLog.Add("AuthToken " + Type + " " + Token);
  };
  aClient.OnAuthTokenError = [&](TComponent*, const std::string& Error, const std::string& Description,
                                 const std::string&) { aLog.Add("AuthTokenError " + Error + "|" + Description); };
}

// The token of the first "AuthToken" line after aSkip of them.
inline std::string TokenOf(TEventLog& aLog, size_t aSkip = 0) {
  for (const std::string& line : aLog.Lines()) {
    if (line.rfind("AuthToken ", 0) != 0) continue;
    if (aSkip-- == 0) return line.substr(line.rfind(' ') + 1);
  }
  return std::string();
}

}  // namespace vrx::test
