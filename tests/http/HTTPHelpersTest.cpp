// The HTTP component helpers and the token-event base.
#include <gtest/gtest.h>

#include "http/vrxHTTP_Classes.h"
#include "http/vrxHTTP_Helpers.h"

namespace vrx {
namespace http_helpers_test {
namespace {

TEST(HTTPHelpers, RequestQueryIsTheTextBetweenQuestionMarkAndBlank) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET /authorize?client_id=a&state=b HTTP/1.1", "client_id=a&state=b"},
      {"GET /authorize?client_id=a", "client_id=a"},
      {"GET /authorize HTTP/1.1", ""},
      {"GET /path?? HTTP/1.1", "?"},
  };
  for (const auto& [line, query] : cases) EXPECT_EQ(vrxGetRequestQuery({line, "Host: h"}), query) << line;
}

TEST(HTTPHelpers, PathEncodingLeavesNoSlashOrColon) {
  // Slash and colon come out as %2F and %3A and the blank as %20, while letters and dots stay, so
  // a whole URL fits into one path segment.
  EXPECT_EQ(vrxURLPathEncode("https://a.test/x y:z"), "https%3A%2F%2Fa.test%2Fx%20y%3Az");
  EXPECT_EQ(vrxURLPathEncode("read write"), "read%20write");
}

TEST(HTTPHelpers, BoundaryComesFromItsParameter) {
  // The parameter name matches in any case; a bare value ends at ";" or a blank; a quoted one
  // loses its quotes and backslash escapes; a blank around "=" or no parameter at all gives an
  // empty boundary.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=----abc123", "----abc123"},
      {"multipart/form-data;boundary=xyz", "xyz"},
      {"multipart/form-data; boundary=xyz; charset=utf-8", "xyz"},
      {"multipart/form-data; BOUNDARY=Up", "Up"},
      {"multipart/form-data; boundary=a=b", "a=b"},
      // a quoted boundary comes without its quotes, blanks inside kept
      {"multipart/form-data; boundary=\"quoted value\"", "quoted value"},
      {"multipart/form-data; boundary=\"esc\\\"aped\"", "esc\"aped"},
      {"multipart/form-data; \"boundary=whole\"", "whole"},
      {"multipart/form-data; boundary = spaced", ""},
      {"multipart/form-data; boundary=one two", "one"},
      {"multipart/form-data", ""},
      {"", ""},
      {"multipart/form-data;", ""},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(vrxExtractBoundary(type), boundary) << type;
}

// With no handler set, neither event raises; once set, the token handler gets the sender and all
// three texts, and an exception from the error handler reaches the caller of
// DoEventAuthTokenError.
TEST(HTTPComponentBases, TokenEventsReachTheirHandlersOrNobody) {
  TvrxHTTPComponentClientAuthToken_Base component(nullptr);
  EXPECT_NO_THROW(component.DoEventAuthToken("Bearer", "t", ""));
  EXPECT_NO_THROW(component.DoEventAuthTokenError("e", "d", ""));
  std::string seen;
  component.OnAuthToken = [&](TComponent* aSender, const std::string& aType, const std::string& aToken,
                              const std::string& aData) {
    EXPECT_EQ(aSender, &component);
    seen = aType + " " + aToken + " " + aData;
  };
  component.OnAuthTokenError = [&](TComponent*, const std::string& aError, const std::string& aDescription,
                                   const std::string&) { throw Exception(aError + ": " + aDescription); };
  component.DoEventAuthToken("Bearer", "tok", "{}");
  EXPECT_EQ(seen, "Bearer tok {}");
  EXPECT_THROW(component.DoEventAuthTokenError("invalid_grant", "expired", ""), Exception);
  TvrxHTTPProxy_Options a, b;
  a.Enabled = true;
  a.Host = "p";
  a.Port = 3128;
  a.ProxyType = pxySocks5;
  // Assign takes over the proxy settings; Enabled, Host and ProxyType are checked here.
  b.Assign(a);
  EXPECT_TRUE(b.Enabled);
  EXPECT_EQ(b.Host, "p");
  EXPECT_EQ(b.ProxyType, pxySocks5);
}

TEST(HTTPHelpers, AForwardKeepsTheTargetAsReceivedAndStaysInItsPath) {
  struct {
    const char* uri;
    const char* target;
  } const targets[] = {
      {"/a%2e%2e/b?q=%26#frag", "/a%2e%2e/b?q=%26"},
      {"http://host:80/p/x%3fy?z", "/p/x%3fy?z"},
      {"http://host?q=1", "/?q=1"},
      {"http://host", "/"},
      {"*", "/"},
  };
  // The target keeps the path and query as received, escapes untouched, and drops the fragment; no
  // path at all, or "*", gives "/".
  for (const auto& c : targets) EXPECT_EQ(vrxRequestTargetPath(c.uri), c.target) << c.uri;

  // A target server may decode "%2e", "%2f" and "%5c" (and take "\" for "/" or
  // ";..." for parameters) before it resolves dot segments: each way out is refused.
  struct {
    const char* url;
    const char* target;
    // Whether the target, joined to the URL's path and read after one decoding and dot-segment
    // resolution, still lies under that path.
    bool inside;
  } const cases[] = {
      {"http://t/api", "/x%3fadmin=1", true},
      {"http://t/api", "/a/b?next=../../x", true},
      {"http://t/api", "/a/../b", true},
      {"http://t/api/", "/./a/./b/..", true},
      {"http://t/api", "/../api/again", true},
      {"http://t/api", "", true},
      {"http://t/api", "v2/../x", false},  // "/apiv2/../x" is "/x"
      {"http://t/api", "/../admin", false},
      {"http://t/api", "/%2e%2e/admin", false},
      {"http://t/api", "/%2E%2e/admin", false},
      {"http://t/api", "/..%2fadmin", false},
      {"http://t/api", "/..%5Cadmin", false},
      {"http://t/api", "/..\\admin", false},
      {"http://t/api", "/..;jsessionid=1/admin", false},
      {"http://t/api", "/a/../../admin", false},
      {"http://t/api/v1", "/../v2", false},
      {"http://t/api", "/%252e%252e/admin", true},  // one decoding is all a server does
      {"http://t", "/../../etc/passwd", true},      // nothing is above the root
      {"http://t/api?x=", "/../admin", true},       // the target goes into the query
  };
  // For example, "/api" with "/a/../../admin" gives "/api/a/../../admin", which resolves to
  // "/admin" and is outside, while "/../api/again" resolves to "/api/again" and stays inside.
  for (const auto& c : cases)
    EXPECT_EQ(vrxIsForwardPathInside(c.url, c.target), c.inside) << c.url << " + " << c.target;
}

}  // namespace
}  // namespace http_helpers_test
}  // namespace vrx
