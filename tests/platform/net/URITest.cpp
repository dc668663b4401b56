// URI splitting, reference resolution (RFC 3986 5.4 examples) and the encoders.
#include <gtest/gtest.h>

#include "platform/net/HTTP.h"
#include "platform/net/URI.h"

namespace vrx {
namespace uri_test {
namespace {

TEST(URI, ReferencesResolveAsRFC3986Shows) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},            {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},         {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},  {"../../g", "http://a/g"},       {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},    {"g/../h", "http://a/b/c/h"},    {"http://x:8080/y", "http://x:8080/y"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(IdResolveURI(base, ref), expected) << ref;
  // The bracketed IPv6 host and its port are kept as they are, while "c?d" replaces the last path
  // segment "b".
  EXPECT_EQ(IdResolveURI("https://[::1]:8443/a/b", "c?d"), "https://[::1]:8443/a/c?d");
}

TEST(URI, SplitsHostsPortsAndRefusesBadPorts) {
  TIdURIParts p;
  // The scheme comes back lowercase and the host loses its brackets.
  ASSERT_TRUE(IdSplitURI("HTTPS://user:pw@[::1]:8443/p/a?q=1#f", p));
  EXPECT_EQ(p.Scheme, "https");
  EXPECT_EQ(p.UserInfo, "user:pw");
  EXPECT_EQ(p.Host, "::1");
  EXPECT_EQ(p.Port, 8443);
  EXPECT_EQ(p.Path, "/p/a");
  EXPECT_EQ(p.Query, "q=1");
  EXPECT_EQ(p.Fragment, "f");
  // Refused: port 0, a port above 65535, a port with a non-digit, unbalanced or misplaced
  // brackets, and two colons outside brackets.
  for (const char* bad : {"http://h:0/", "http://h:65536/", "http://h:8x/", "http://[::1/", "http://a:1:2/",
                          "https://u:pw@~::2]:8493/p", "http://[a[b]:80/"})
    EXPECT_FALSE(IdSplitURI(bad, p)) << bad;
  // TIdURI splits the path at its last slash; the directory keeps its trailing slash, and the port
  // stays text.
  TIdURI uri("http://h:81/dir/doc.html?x=1");
  EXPECT_EQ(uri.Path, "/dir/");
  EXPECT_EQ(uri.Document, "doc.html");
  EXPECT_EQ(uri.Params, "x=1");
  EXPECT_EQ(uri.Port, "81");
}

TEST(URI, FormFieldsEncodeNameAndValueApart) {
  // Only the first '=' separates name from value, so later '=' signs are encoded within the value.
  // A field without '=' stays a bare name, and a space becomes '+'.
  EXPECT_EQ(TIdHTTP::EncodeFormFields({"a b=&=+%\xC3\xA9", "k=v=w", "flag"}),
            "a+b=%26%3D%2B%25%C3%A9&k=v%3Dw&flag");
  EXPECT_EQ(IdPercentEncodeTarget("/a b/\xC3\xA9?x=%41\"<>"), "/a%20b/%C3%A9?x=%41%22%3C%3E");
  EXPECT_EQ(TIdURI::PathEncode("a/b:c d?#"), "a/b:c%20d%3F%23");
  EXPECT_EQ(IdEncodeBase64("user:pa:ss"), "dXNlcjpwYTpzcw==");
  // Malformed escapes such as %zz and a trailing %4 pass through unchanged.
  EXPECT_EQ(TIdURI::URLDecode("a%20b%zz%4"), "a b%zz%4");
}

TEST(URI, TextBodiesBecomeUTF8ByTheirCharset) {
  // The charset names the source encoding and may be quoted. A body without a charset, or one
  // already in utf-8, keeps its bytes.
  EXPECT_EQ(TIdHTTP::DecodeText("caf\xE9", "text/plain; charset=ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(TIdHTTP::DecodeText("\x80", "text/plain; charset=\"windows-1252\""), "\xE2\x82\xAC");
  EXPECT_EQ(TIdHTTP::DecodeText("\xC3\xA9", "application/json"), "\xC3\xA9");
  EXPECT_EQ(TIdHTTP::DecodeText("\xC3\xA9", "text/plain; charset=utf-8"), "\xC3\xA9");
}

}  // namespace
}  // namespace uri_test
}  // namespace vrx
