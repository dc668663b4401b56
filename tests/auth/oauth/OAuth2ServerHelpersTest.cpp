// The OAuth 2 servers' wire rules as pure functions: form fields, request targets,
// client credentials, PKCE, scope syntax, error answers, cookies and password hashes.
#include <gtest/gtest.h>

#include "auth/oauth/vrxHTTP_OAuth2_Server.h"
#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {
namespace o_auth2_server_helpers_test {
namespace {

// The parser returns false when a decoded name repeats, yet still fills every pair in order, so a
// caller can both reject the form and see what was sent. Empty segments are skipped, a bare name
// gets an empty value, "+" becomes a blank, and a bad escape such as "%2" or "%zz" stays as
// written. Names are compared after decoding: "st%61te" becomes "state", so that form holds a
// second state.
TEST(OAuth2ServerHelpers, FormsDecodeEachFieldAndRefuseANameGivenTwice) {
  struct TCase {
    const char* Text;
    bool Unique;
    TvrxOAuth2Fields Fields;
  };
  const TCase cases[] = {
      {"a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
      {"scope=read+write&redirect_uri=https%3A%2F%2Fx%2Fcb%3Fa%3D1%26b", true,
       {{"scope", "read write"}, {"redirect_uri", "https://x/cb?a=1&b"}}},
      {"&&a=&b", true, {{"a", ""}, {"b", ""}}},
      {"x=%2&y=%zz", true, {{"x", "%2"}, {"y", "%zz"}}},
      {"code=1&code=2", false, {{"code", "1"}, {"code", "2"}}},
      // Names are case-sensitive: "STATE" is another parameter, no second state.
      {"state=1&STATE=2", true, {{"state", "1"}, {"STATE", "2"}}},
      {"st%61te=1&state=2", false, {{"state", "1"}, {"state", "2"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TvrxOAuth2Fields fields;
    EXPECT_EQ(vrxOAuth2ParseForm(c.Text, fields), c.Unique);
    EXPECT_EQ(fields, c.Fields);
  }
  // A form of more fields than any request needs is refused before one is decoded.
  for (const size_t count : {kvrxOAuth2MaxFields, kvrxOAuth2MaxFields + 1}) {
    std::string text;
    // Each round appends "&f<i>", a name with an empty value. The leading "&" only adds an empty
    // segment, which the parser skips.
    for (size_t i = 0; i < count; ++i) text += "&f" + std::to_string(i);
    TvrxOAuth2Fields many;
    // Exactly kvrxOAuth2MaxFields fields parse. One more returns false and leaves the output
    // empty, because the count is checked before any field is decoded.
    EXPECT_EQ(vrxOAuth2ParseForm(text, many), count <= kvrxOAuth2MaxFields) << count;
    EXPECT_EQ(many.size(), count <= kvrxOAuth2MaxFields ? count : 0u);
  }
  // Both spellings are present, so each lookup must match the name exactly. Folding case would
  // return the wrong value, and a prefix such as "client" finds nothing.
  const TvrxOAuth2Fields fields = {{"Client_ID", "x"}, {"client_id", "y"}};
  EXPECT_EQ(vrxOAuth2FieldValue(fields, "client_id"), "y");
  EXPECT_EQ(vrxOAuth2FieldValue(fields, "Client_ID"), "x");
  EXPECT_FALSE(vrxOAuth2HasField(fields, "CLIENT_ID"));
  EXPECT_FALSE(vrxOAuth2HasField(fields, "client"));
}

// An absolute-form target keeps only its path, and "/" stands in when the authority has none. The
// fragment is dropped. Only HTTP/1.0 and HTTP/1.1 are accepted, and a target with a space or a
// line without one is refused.
TEST(OAuth2ServerHelpers, RequestTargetsAreReadAsTheHTTPRequestHandlingReadsThem) {
  struct TCase {
    const char* Line;
    bool Valid;
    const char* Method;
    const char* Path;
    const char* Query;
  };
  const TCase cases[] = {
      {"GET /vrx/oauth2/auth?client_id=a HTTP/1.1", true, "GET", "/vrx/oauth2/auth", "client_id=a"},
      {"POST /token HTTP/1.0", true, "POST", "/token", ""},
      {"GET https://host:1/private?x HTTP/1.1", true, "GET", "/private", "x"},
      {"GET https://host HTTP/1.1", true, "GET", "/", ""},
      {"GET /a#frag HTTP/1.1", true, "GET", "/a", ""},
      {"GET /a HTTP/2", false, "", "", ""},
      {"GET /a b HTTP/1.1", false, "", "", ""},
      {"GET", false, "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string method, path, query;
    // This is ASSERT, not EXPECT, so a wrong validity verdict stops the test. Invalid lines
    // `continue` before the output checks because their method, path and query are not compared.
    ASSERT_EQ(vrxOAuth2RequestTarget(c.Line, method, path, query), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(method, c.Method);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(query, c.Query);
  }
  const TvrxHeaderLines request = {"POST /t HTTP/1.1", "Content-Type: x", "", "a=1", "&b=2"};
  // The body is every line after the first empty one, joined with nothing between them: "a=1" +
  // "&b=2".
  EXPECT_EQ(vrxOAuth2RequestBody(request), "a=1&b=2");
  int count = 0;
  // Header names match without regard to case, and the first value wins. Count is 2, not 3,
  // because "Cookie: c" comes after the empty line and belongs to the body.
  EXPECT_EQ(vrxOAuth2HeaderValue({"GET / HTTP/1.1", "cookie: a", "Cookie: b", "", "Cookie: c"}, "Cookie", &count),
            "a");
  EXPECT_EQ(count, 2);
}

// The type before any ";" must equal the given one, ignoring case and surrounding blanks. Any
// other trailing character refuses it, whether letters, "-x" or a comma list. A type named only
// inside a parameter never counts.
TEST(OAuth2ServerHelpers, AFormBodyIsNamedByItsExactMediaType) {
  const std::pair<const char*, bool> cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-URLEncoded", true},
      {"application/x-www-form-urlencoded; charset=utf-8", true},
      {"application/x-www-form-urlencoded ;charset=UTF-8", true},
      {" application/x-www-form-urlencoded\t", true},
      {"application/x-www-form-urlencodedEVIL", false},
      {"application/x-www-form-urlencoded-x; charset=utf-8", false},
      {"application/x-www-form-urlencoded,text/plain", false},
      {"text/plain; a=application/x-www-form-urlencoded", false},
      {"application/json", false},
      {"", false},
  };
  for (const auto& [value, form] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(vrxOAuth2IsMediaType(value, "application/x-www-form-urlencoded"), form);
  }
}

TEST(OAuth2ServerHelpers, ClientCredentialsComeOneWayEachInTheRFC6749Form) {
  // The lambda Base64-encodes the pair exactly as given. A case that wants a blank or "+" must
  // form-encode it first: "my+app" decodes to "my app".
  auto basic = [](const std::string& aPair) { return "Authorization: Basic " + vrxEncodeBase64(aPair); };
  struct TCase {
    const char* Name;
    TvrxHeaderLines Headers;
    TvrxOAuth2Fields Body;
    bool Valid;
    const char* Id;
    const char* Secret;
  };
  // A client may use Basic or body fields, not both. A client_id in the body is accepted only if
  // it equals the Basic one, and a Basic line after the blank line is body text and is ignored.
  const TCase cases[] = {
      // 2.3.1: id and secret are form-encoded before they are joined.
      {"Basic", {"POST / HTTP/1.1", basic("my+app:s3cret+%2B%2F%3D%3A%25")}, {}, true, "my app", "s3cret +/=:%"},
      {"Basic and the same client_id", {"POST / HTTP/1.1", basic("app:s")}, {{"client_id", "app"}}, true, "app", "s"},
      {"body", {"POST / HTTP/1.1"}, {{"client_id", "app"}, {"client_secret", "s"}}, true, "app", "s"},
      {"a public client", {"POST / HTTP/1.1"}, {{"client_id", "app"}}, true, "app", ""},
      {"Basic and a body secret", {"POST / HTTP/1.1", basic("app:s")}, {{"client_secret", "s"}}, false, "", ""},
      {"Basic and another client_id", {"POST / HTTP/1.1", basic("app:s")}, {{"client_id", "other"}}, false, "", ""},
      {"two Authorization fields", {"POST / HTTP/1.1", basic("app:s"), basic("app:t")}, {}, false, "", ""},
      {"no colon", {"POST / HTTP/1.1", basic("app")}, {}, false, "", ""},
      {"not Base64", {"POST / HTTP/1.1", "Authorization: Basic a!b"}, {}, false, "", ""},
      {"a Basic line in the body", {"POST / HTTP/1.1", "", basic("app:s")}, {{"client_id", "x"}}, true, "x", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TvrxOAuth2ClientCredentials credentials = vrxOAuth2ReadClientCredentials(c.Headers, c.Body);
    EXPECT_EQ(credentials.Valid, c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(credentials.ClientId, c.Id);
    EXPECT_EQ(credentials.ClientSecret, c.Secret);
  }
}

TEST(OAuth2ServerHelpers, PKCEVerifiersAreCheckedAgainstTheirS256Challenge) {
  // RFC 7636 appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  // The challenge is the unpadded base64url SHA-256 of the verifier.
  EXPECT_TRUE(vrxOAuth2CheckCodeVerifier(verifier, challenge));
  EXPECT_FALSE(vrxOAuth2CheckCodeVerifier(verifier + "x", challenge));
  // Giving the challenge itself as the verifier fails, so a verifier is never compared as plain
  // text.
  EXPECT_FALSE(vrxOAuth2CheckCodeVerifier(challenge, challenge));
  // 4.1: 43 to 128 unreserved characters.
  EXPECT_FALSE(vrxOAuth2IsPKCEText(std::string(42, 'a')));
  EXPECT_TRUE(vrxOAuth2IsPKCEText(std::string(43, 'a')));
  EXPECT_TRUE(vrxOAuth2IsPKCEText(std::string(128, '~')));
  EXPECT_FALSE(vrxOAuth2IsPKCEText(std::string(129, 'a')));
  EXPECT_FALSE(vrxOAuth2IsPKCEText(std::string(42, 'a') + "+"));
}

TEST(OAuth2ServerHelpers, ScopesAreScopeTokensSeparatedByOneBlank) {
  // Any printable ASCII except the blank, "\"" and "\\" is allowed, so markup passes and escaping
  // is left to where it is shown. The empty text passes as no scope.
  for (const char* good : {"", "read", "read write", "<script>alert(1)</script>", "a:b/c!~"})
    EXPECT_TRUE(vrxOAuth2IsScopeText(good)) << good;
  // Leading, trailing or doubled blanks, a tab and non-ASCII bytes all fail.
  for (const char* bad : {" read", "read  write", "read ", "a\"b", "a\\b", "a\tb", "caf\xC3\xA9"})
    EXPECT_FALSE(vrxOAuth2IsScopeText(bad)) << bad;
}

TEST(OAuth2ServerHelpers, TextsForPagesAndAnswersCannotBreakOutOfTheirPlace) {
  // Quotes and the newline are escaped inside the JSON string. An empty description drops the
  // error_description member entirely, as the next line shows.
  EXPECT_EQ(vrxOAuth2ErrorJSON("invalid_request", "a \"b\"\n"),
            R"({"error":"invalid_request","error_description":"a \"b\"\n"})");
  EXPECT_EQ(vrxOAuth2ErrorJSON("unsupported_grant_type", ""), R"({"error":"unsupported_grant_type"})");

  for (const char* good : {"vrxOAuth2Token", "a-b_c.d!#$%&'*+^`|~"}) EXPECT_TRUE(vrxIsCookieName(good)) << good;
  // A CR LF, ";" or "=" would let a name split or add a header, so every separator character
  // refuses the name, as does the empty name.
  for (const char* bad : {"", "a b", "a=b", "a;b", "a\r\nb", "a,b", "a\"b"}) EXPECT_FALSE(vrxIsCookieName(bad)) << bad;
  for (const char* good : {"", "Lax", "example.com", "abc123-._~"}) EXPECT_TRUE(vrxIsCookieValue(good)) << good;
  for (const char* bad : {"a;b", "Lax\r\nSet-Cookie: x=1", "a b", "a,b", "a\"b", "a\\b"})
    EXPECT_FALSE(vrxIsCookieValue(bad)) << bad;

  const TvrxHeaderLines request = {"GET / HTTP/1.1", "Cookie: a=1; vrxOAuth2Token=t1; b=2", "Cookie: vrxOAuth2Token=t2",
                                   "", "Cookie: c=3"};
  // The first match across every Cookie header wins, so t1 is returned and t2 ignored. A Cookie
  // line in the body is not read.
  EXPECT_EQ(vrxRequestCookie(request, "vrxOAuth2Token"), "t1");
  EXPECT_EQ(vrxRequestCookie(request, "b"), "2");
  EXPECT_EQ(vrxRequestCookie(request, "c"), "") << "a line of the body is no header";
  EXPECT_EQ(vrxRequestCookie(request, "vrxoauth2token"), "") << "cookie names keep their letter case";
}

TEST(OAuth2ServerHelpers, PasswordsAreKeptAsSaltedPBKDF2Hashes) {
  // The production cost, once: 600,000 rounds by default, also for the server's hash
  // of a signed-in user's password.
  const std::string strong = vrxHashPassword("correct horse");
  // A stored hash starts with "pbkdf2-sha256$", then its round count and a "$".
  EXPECT_EQ(strong.rfind("pbkdf2-sha256$600000$", 0), 0u);
  EXPECT_TRUE(vrxCheckPassword("correct horse", strong));
  EXPECT_EQ(TComponent::Create<TvrxHTTPComponentServer_OAuth2>()->PasswordHashIterations, 600000);
  // The rest with few rounds: a stored hash carries its own.
  const std::string hash = vrxHashPassword("correct horse", 1000);
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_EQ(hash.find("correct"), std::string::npos);
  // A fresh salt makes two hashes of the same password differ.
  EXPECT_NE(vrxHashPassword("correct horse", 1000), hash) << "a new salt each time";
  EXPECT_TRUE(vrxCheckPassword("correct horse", hash));
  EXPECT_FALSE(vrxCheckPassword("correct horse ", hash));
  EXPECT_FALSE(vrxCheckPassword("", hash));
  // Texts that are no hash of this form never pass.
  const std::string parts = hash.substr(hash.find('$', 15));
  // A round count of 0 is raised to 1 when hashing.
  EXPECT_EQ(vrxHashPassword("x", 0).rfind("pbkdf2-sha256$1$", 0), 0u) << "at least one round";
  // Checking refuses a text with a wrong prefix, a non-numeric, zero or oversized count, a cut-off
  // hash, or an extra "$".
  for (const std::string& bad : std::vector<std::string>{"", "correct horse", "sha256$1$a$b", "pbkdf2-sha256$x" + parts,
                                 "pbkdf2-sha256$0" + parts, "pbkdf2-sha256$99999999" + parts,
                                 hash.substr(0, hash.size() - 2), hash + "$"})
    EXPECT_FALSE(vrxCheckPassword("correct horse", bad)) << bad;
}

}  // namespace
}  // namespace o_auth2_server_helpers_test
}  // namespace vrx
