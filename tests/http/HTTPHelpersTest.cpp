// The HTTP component helpers and the token-event base.
#include <gtest/gtest.h>

#include "http/vrxHTTP_Classes.h"
#include "http/vrxHTTP_Helpers.h"

namespace vrx {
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
  EXPECT_EQ(vrxURLPathEncode("https://a.test/x y:z"), "https%3A%2F%2Fa.test%2Fx%20y%3Az");
  EXPECT_EQ(vrxURLPathEncode("read write"), "read%20write");
}

TEST(HTTPHelpers, BoundaryComesFromItsParameter) {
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
  b.Assign(a);
  EXPECT_TRUE(b.Enabled);
  EXPECT_EQ(b.Host, "p");
  EXPECT_EQ(b.ProxyType, pxySocks5);
}

}  // namespace
}  // namespace vrx
