/*
 * Tests the JWT server component by subclassing it with a settable clock and handlers that append
 * each raised event to a trace string. A table of requests then checks two things: the accept or
 * refuse result, and the exact event sequence (request, token, signature, then either an
 * after-validation verdict or an exception). Further tests cover the component with no handlers,
 * use through the token-server base class, the lower-level Validate call, copying of options, and
 * a round trip in which client-issued tokens pass until 600 seconds later. Each case creates a
 * fresh component, so settings never leak between cases.
 */
#include "auth/jwt/vrxHTTP_JWT_Server.h"

#include <gtest/gtest.h>

#include <optional>

#include "JWTTestSupport.h"
#include "auth/jwt/vrxHTTP_JWT_Client.h"
#include "auth/jwt/vrxHTTP_JWT_Helpers.h"
#include "auth/jwt/vrxHTTP_JWT_Keys.h"

namespace vrx {
namespace jwt_server_test {
namespace {

using test::Key;
using test::Lines;
using test::MakeToken;
using test::Segment;

// Fixed clock that every time claim is built from, so the outcome of each case never depends on
// wall time.
constexpr int64_t kNow = 1700000000;
constexpr std::string_view kSecret = "shared-secret";
constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

// Signs the payload under the fixed HS256 header with the same secret the traced server is given.
std::string HS256(std::string_view aPayload) {
  return MakeToken(kHS256, aPayload, jwtHS256, kSecret);
}

// Builds a one-claim payload beside "sub", e.g. Claims("exp", 1700000060) gives
// {"sub":"joe","exp":1700000060}.
std::string Claims(std::string_view aName, int64_t aValue) {
  return "{\"sub\":\"joe\",\"" + std::string(aName) + "\":" + std::to_string(aValue) + "}";
}

// Puts the token in a single Bearer Authorization field, the form the table's accepted cases use;
// cases testing other header shapes build their lines by hand.
TvrxHeaderLines Head(const std::string& aToken) {
  return {"GET /feed HTTP/1.1", "Host: 127.0.0.1", "Authorization: Bearer " + aToken};
}

// A server whose clock the test sets, with every event recorded in order and a few
// knobs for what the handlers answer.
class TracedServer : public TvrxHTTPComponentServer_JWT {
public:
  // Keys for all three algorithm families are set up front so that any case, whatever its alg, has
  // a key to check against unless its setup removes one.
  explicit TracedServer(TComponent* aOwner) : TvrxHTTPComponentServer_JWT(aOwner) {
    JWTOptions().Algorithms.HS.Secret = kSecret;
    JWTOptions().Algorithms.RS.PublicKey = Lines(Key("rsa2048.pub.pem"));
    JWTOptions().Algorithms.ES.PublicKey = Lines(Key("p256.pub.pem"));
    // Cases show that cancelling here skips every later check and accepts: "not a token" passes
    // with the trace "request" alone.
    OnJWTBeforeRequest = [this](TComponent* aSender, const TvrxWSConnectionPtr&, const TvrxHeaderLines&,
                                bool& aCancel) {
      Record(aSender, "request");
      aCancel = CancelRequest;
    };
    // Cancelling here refuses the request, and no later event is raised.
    OnJWTBeforeValidateToken = [this](TComponent* aSender, const TvrxWSConnectionPtr&, const std::string&,
                                      bool& aCancel) {
      Record(aSender, "token");
      aCancel = CancelToken;
    };
    // The key returned through aKey is itself subject to the key checks, as the kid case shows
    // with a PEM key that is refused as an HMAC secret.
    OnJWTBeforeValidateSignature = [this](TComponent* aSender, const TvrxWSConnectionPtr&,
                                          const std::string& aHeader, const std::string&, std::string& aKey) {
      Record(aSender, "signature");
      if (PickKey) PickKey(aHeader, aKey);
    };
    // Records the error text and the verdict as 1 or 0, e.g. "after 'Invalid exp value. ' 0".
    // Overrule then replaces the verdict, and the replaced value is what the request check
    // returns.
    OnJWTAfterValidateToken = [this](TComponent* aSender, const TvrxWSConnectionPtr&, const std::string&,
                                     const std::string&, const std::string&, const std::string& aError,
                                     bool& aValid) {
      Record(aSender, "after '" + aError + "' " + (aValid ? "1" : "0"));
      if (Overrule) aValid = *Overrule;
    };
    // Faults in reading the token or loading a key arrive here; in every such case the request
    // check returns false.
    OnJWTException = [this](TComponent* aSender, const TvrxWSConnectionPtr&, const Exception& E) {
      Record(aSender, "exception " + E.Message());
    };
  }

  // Read by DoGetUnixTime; the round-trip test sets it to the real clock and then moves it
  // forward.
  int64_t Now = kNow;
  bool CancelRequest = false;
  bool CancelToken = false;
  // Left empty, the handler keeps the component's own verdict.
  std::optional<bool> Overrule;
  std::function<void(const std::string& aHeader, std::string& aKey)> PickKey;
  std::string Trace;

protected:
  int64_t DoGetUnixTime() const override { return Now; }

private:
  // Also checks that every event names this server as its sender. Entries are joined with " | " so
  // that a trace compares as one string.
  void Record(TComponent* aSender, const std::string& aWhat) {
    EXPECT_EQ(aSender, this);
    Trace += (Trace.empty() ? "" : " | ") + aWhat;
  }
};

// Every refusal a server must make, through the request form of the component, with
// the events it raises on the way; and what the events may overrule.
TEST(JWTServerTest, RefusesEachKnownAttackThroughItsEvents) {
  const std::string rsaPub = Key("rsa2048.pub.pem");
  const std::string good = HS256(Claims("exp", kNow + 60));
  const std::string goodES = MakeToken(R"({"alg":"ES256"})", "{}", jwtES256, Key("p256.pem"));
  // The signing input is everything before the last dot; it is reused below with re-encoded
  // signatures.
  const std::string esInput = goodES.substr(0, goodES.rfind('.'));
  TBytes esRaw;
  // esRaw is the fixed-width R||S signature, 64 bytes for ES256; esDer is the same pair of numbers
  // in DER form.
  ASSERT_TRUE(vrxDecodeBase64URL(goodES.substr(goodES.rfind('.') + 1), esRaw));
  TBytes esDer;
  ASSERT_TRUE(detail::ECDSARawToDer(esRaw, 32, esDer));
  // A 65-byte signature with a leading zero, which must be refused even though the numbers are the
  // same.
  TBytes es65 = esRaw;
  es65.insert(es65.begin(), 0);
  const std::string otherSecret = MakeToken(kHS256, "{}", jwtHS256, "another-secret");

  // Trace prefixes. An exception right after "token" means the token could not be read. An
  // exception after "signature" means the key was refused. A completed "after" entry means the
  // signature was checked and the error is reported to the handler.
  const std::string accepted = "request | token | signature | after '' 1";
  const std::string refusedRead = "request | token | exception ";
  const std::string refusedKey = "request | token | signature | exception ";
  const std::string refusedAfter = "request | token | signature | after '";

  // Setup is applied to a fresh server before the check; nullptr means the defaults from the
  // constructor.
  struct Case {
    const char* Name;
    TvrxHeaderLines Head;
    std::function<void(TracedServer&)> Setup;
    std::string Trace;
    bool Result;
  } cases[] = {
      {"good HS256", Head(good), nullptr, accepted, true},
      {"good ES256", Head(goodES), nullptr, accepted, true},
      {"alg none, unsigned", Head(Segment(R"({"alg":"none"})") + "." + Segment("{}") + "."), nullptr,
       refusedRead + "JWT cannot be validated", false},
      {"no alg", Head(MakeToken(R"({"typ":"JWT"})", "{}", jwtHS256, kSecret)), nullptr,
       refusedRead + "JWT cannot be validated", false},
      {"empty secret", Head(good), [](TracedServer& s) { s.JWTOptions().Algorithms.HS.Secret.clear(); },
       refusedKey + "HMAC secret must not be empty.", false},
      {"HS256 keyed with the RSA public key PEM", Head(MakeToken(kHS256, "{}", jwtHS256, "x")),
       [&](TracedServer& s) { s.JWTOptions().Algorithms.HS.Secret = rsaPub; },
       refusedKey + "HMAC secret must not be a PEM key.", false},
      {"HS256 keyed with the RSA public key PEM through kid",
       Head(MakeToken(R"({"alg":"HS256","kid":"rsa-1"})", "{}", jwtHS256, "x")),
       [&](TracedServer& s) {
         // Hands over the RSA public key PEM only when the header carries that kid, so the refusal
         // comes from the event-supplied key and not from the options.
         s.PickKey = [&](const std::string& aHeader, std::string& aKey) {
           if (aHeader.find("\"kid\":\"rsa-1\"") != std::string::npos) aKey = rsaPub;
         };
       },
       refusedKey + "HMAC secret must not be a PEM key.", false},
      {"padded header segment", Head(Segment(kHS256) + "==." + good.substr(good.find('.') + 1)), nullptr,
       refusedRead + "JWT is invalid, a segment is not base64url.", false},
      {"padded signature segment", Head(good + "="), nullptr,
       refusedRead + "JWT is invalid, a segment is not base64url.", false},
      {"blank inside the token", Head(good.substr(0, 10) + " " + good.substr(10)), nullptr,
       refusedRead + "JWT is invalid, a segment is not base64url.", false},
      {"DER ES256 signature", Head(esInput + "." + vrxEncodeBase64URL(esDer)), nullptr,
       refusedAfter + "Invalid signature' 0", false},
      {"65-byte ES256 signature", Head(esInput + "." + vrxEncodeBase64URL(es65)), nullptr,
       refusedAfter + "Invalid signature' 0", false},
      {"RSA-1024 key", Head(MakeToken(R"({"alg":"RS256"})", "{}", jwtRS256, Key("rsa2048.pem"))),
       [](TracedServer& s) { s.JWTOptions().Algorithms.RS.PublicKey = Lines(Key("rsa1024.pub.pem")); },
       refusedKey + "RSA key must have at least 2048 bits.", false},
      {"P-521 key used with ES256", Head(goodES),
       [](TracedServer& s) { s.JWTOptions().Algorithms.ES.PublicKey = Lines(Key("p521.pub.pem")); },
       refusedKey + "EC key is not on the curve of the algorithm.", false},
      {"another secret", Head(otherSecret), nullptr, refusedAfter + "Invalid signature' 0", false},
      {"HS switched off", Head(good), [](TracedServer& s) { s.JWTOptions().Algorithms.HS.Enabled = false; },
       "request | token | after 'HS Algorithm not supported' 0", false},
      {"exp equal to now", Head(HS256(Claims("exp", kNow))), nullptr, refusedAfter + "Invalid exp value. ' 0", false},
      {"exp one second ago", Head(HS256(Claims("exp", kNow - 1))), nullptr, refusedAfter + "Invalid exp value. ' 0",
       false},
      {"exp one second ago, expiry not checked", Head(HS256(Claims("exp", kNow - 1))),
       [](TracedServer& s) { s.JWTOptions().Validations.Expiration = false; }, accepted, true},
      {"iat and nbf in the future",
       Head(HS256("{\"iat\":" + std::to_string(kNow + 9) + ",\"nbf\":" + std::to_string(kNow + 9) + "}")), nullptr,
       refusedAfter + "Invalid iat value. Invalid nbf value. ' 0", false},
      {"nbf inside the leeway", Head(HS256(Claims("nbf", kNow + 5))),
       [](TracedServer& s) { s.JWTOptions().Validations.LeewaySeconds = 5; }, accepted, true},
      {"exp as text", Head(HS256(R"({"exp":"9999999999"})")), nullptr, refusedAfter + "Invalid exp value. ' 0",
       false},
      {"aud of another service", Head(HS256(R"({"aud":"billing"})")),
       [](TracedServer& s) { s.JWTOptions().Validations.Audience = "feed"; },
       refusedAfter + "Invalid aud value. ' 0", false},
      {"iss of another issuer", Head(HS256(R"({"iss":"mallory"})")),
       [](TracedServer& s) { s.JWTOptions().Validations.Issuer = "auth.example"; },
       refusedAfter + "Invalid iss value. ' 0", false},
      {"two Authorization fields", {"GET / HTTP/1.1", "Authorization: Bearer " + good, "Authorization: Bearer " + good},
       nullptr, "request", false},
      {"token only mentioned in another field", {"GET / HTTP/1.1", "X-Note: Authorization: Bearer " + good}, nullptr,
       "request", false},
      {"Basic scheme only", {"GET / HTTP/1.1", "Authorization: Basic dXNlcjpwdw=="}, nullptr, "request", false},
      {"name and scheme in lower case", {"GET / HTTP/1.1", "authorization: bearer " + good}, nullptr, accepted, true},
      {"three dots", Head(good + ".e30"), nullptr, refusedRead + "JWT is invalid, cannot be splitted.", false},
      {"duplicate alg", Head(MakeToken(R"({"alg":"HS256","alg":"none"})", "{}", jwtHS256, kSecret)), nullptr,
       refusedRead + "JWT is invalid, a member name occurs twice.", false},
      {"crit header", Head(MakeToken(R"({"alg":"HS256","crit":["exp"]})", "{}", jwtHS256, kSecret)), nullptr,
       refusedRead + "JWT is invalid, its header has critical extensions.", false},
      // What the events may decide.
      {"BeforeRequest cancels: passes unchecked", Head("not a token"),
       [](TracedServer& s) { s.CancelRequest = true; }, "request", true},
      {"BeforeValidateToken cancels: refused", Head(good), [](TracedServer& s) { s.CancelToken = true; },
       "request | token", false},
      {"AfterValidateToken accepts a bad signature", Head(otherSecret),
       [](TracedServer& s) { s.Overrule = true; }, refusedAfter + "Invalid signature' 0", true},
      {"AfterValidateToken refuses a good token", Head(good), [](TracedServer& s) { s.Overrule = false; }, accepted,
       false},
      {"BeforeValidateSignature supplies the secret", Head(good),
       [](TracedServer& s) {
         // The options hold no secret, so acceptance rests wholly on the key the signature event
         // provides.
         s.JWTOptions().Algorithms.HS.Secret.clear();
         s.PickKey = [](const std::string&, std::string& aKey) { aKey = kSecret; };
       },
       accepted, true},
  };
  // SCOPED_TRACE labels any failure with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new server per case, so a Setup change or a trace never carries into the next case.
    auto server = TComponent::Create<TracedServer>();
    if (c.Setup) c.Setup(*server);
    // No connection object is passed; the checks shown here use only the header lines.
    EXPECT_EQ(server->IsJWTTokenValid(nullptr, c.Head), c.Result);
    EXPECT_EQ(server->Trace, c.Trace);
  }
}

// With no handlers set, malformed tokens and refused keys give false instead of propagating, as do
// empty header lines.
TEST(JWTServerTest, WithoutEventsFaultsAreSwallowedAndTheResultIsFalse) {
  auto server = TComponent::Create<TvrxHTTPComponentServer_JWT>();
  server->JWTOptions().Algorithms.HS.Secret = kSecret;
  // This overload takes the bare token string rather than header lines.
  EXPECT_TRUE(server->IsJWTTokenValid(nullptr, HS256("{}")));
  // An extra ".x" segment makes four segments, which cannot be split.
  EXPECT_FALSE(server->IsJWTTokenValid(nullptr, HS256("{}") + ".x"));
  EXPECT_FALSE(server->IsJWTTokenValid(nullptr, MakeToken(kHS256, "{}", jwtHS256, "another-secret")));
  server->JWTOptions().Algorithms.HS.Secret.clear();
  EXPECT_FALSE(server->IsJWTTokenValid(nullptr, HS256("{}")));
  EXPECT_FALSE(server->IsJWTTokenValid(nullptr, TvrxHeaderLines{}));
}

TEST(JWTServerTest, ServersAskItThroughTheTokenServerBase) {
  auto server = TComponent::Create<TvrxHTTPComponentServer_JWT>();
  server->JWTOptions().Algorithms.HS.Secret = kSecret;
  // Calls go through the base-class reference, which is how servers holding any token component
  // reach the JWT check.
  TvrxHTTPComponentServerAuthToken_Base& asServersHoldIt = *server;
  EXPECT_TRUE(asServersHoldIt.IsRequestTokenValid(nullptr, Head(HS256("{}"))));
  EXPECT_FALSE(asServersHoldIt.IsRequestTokenValid(nullptr, Head(MakeToken(kHS256, "{}", jwtHS256, "forged"))));
  // A request without an Authorization field is refused.
  EXPECT_FALSE(asServersHoldIt.IsRequestTokenValid(nullptr, TvrxHeaderLines{"GET / HTTP/1.1"}));
}

// Validate checks only form and signature: a token whose exp is 1 still passes. A wrong signature
// gives false with an empty error, a disabled family sets the error text, and a malformed token
// throws. The trace holds two signature events because only the first two calls reach that stage,
// and Validate raises no request, token or after events.
TEST(JWTServerTest, ValidateChecksFormAndSignatureOnly) {
  auto server = TComponent::Create<TracedServer>();
  std::string header, payload, error;
  const std::string expired = HS256(Claims("exp", 1));
  EXPECT_TRUE(server->Validate(expired, header, payload, error));
  EXPECT_EQ(header, kHS256);
  EXPECT_EQ(payload, Claims("exp", 1));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(server->Validate(MakeToken(kHS256, "{}", jwtHS256, "another-secret"), header, payload, error));
  EXPECT_EQ(error, "");
  server->JWTOptions().Algorithms.HS.Enabled = false;
  EXPECT_FALSE(server->Validate(expired, header, payload, error));
  EXPECT_EQ(error, "HS Algorithm not supported");
  // Unlike the request check, Validate lets the read fault escape as an exception.
  EXPECT_THROW(server->Validate(expired + ".x", header, payload, error), Exception);
  EXPECT_EQ(server->Trace, "signature | signature");
}

// Every field is set away from its default, except RS.Enabled, to show that SetJWTOptions copies
// everything, including list-valued keys.
TEST(JWTServerOptionsTest, CopiesCarryEverySetting) {
  TvrxHTTP_JWT_Server_Options source;
  source.Validations.Expiration = false;
  source.Validations.Issued = false;
  source.Validations.NotBefore = false;
  source.Validations.LeewaySeconds = 30;
  source.Validations.Audience = "feed";
  source.Validations.Issuer = "auth.example";
  source.Algorithms.HS.Enabled = false;
  source.Algorithms.HS.Secret = "s";
  source.Algorithms.RS.PublicKey = {"rs line"};
  source.Algorithms.ES.Enabled = false;
  source.Algorithms.ES.PublicKey = {"es line 1", "es line 2"};
  auto server = TComponent::Create<TvrxHTTPComponentServer_JWT>();
  server->SetJWTOptions(source);
  const TvrxHTTP_JWT_Server_Options& copy = server->JWTOptions();
  EXPECT_FALSE(copy.Validations.Expiration || copy.Validations.Issued || copy.Validations.NotBefore);
  EXPECT_EQ(copy.Validations.LeewaySeconds, 30);
  EXPECT_EQ(copy.Validations.Audience, "feed");
  EXPECT_EQ(copy.Validations.Issuer, "auth.example");
  EXPECT_FALSE(copy.Algorithms.HS.Enabled);
  EXPECT_EQ(copy.Algorithms.HS.Secret, "s");
  // RS.Enabled was never changed in source, so it holds its default of true.
  EXPECT_TRUE(copy.Algorithms.RS.Enabled);
  EXPECT_EQ(copy.Algorithms.RS.PublicKey, source.Algorithms.RS.PublicKey);
  EXPECT_FALSE(copy.Algorithms.ES.Enabled);
  EXPECT_EQ(copy.Algorithms.ES.PublicKey, source.Algorithms.ES.PublicKey);
  // Between families only the common switch is copied; a key never crosses over.
  TvrxHTTP_JWT_Server_RS_Options rs;
  rs.PublicKey = {"rs key"};
  rs.Assign(source.Algorithms.ES);
  EXPECT_FALSE(rs.Enabled);
  EXPECT_EQ(rs.PublicKey, TvrxStringList{"rs key"});
  // Assigning from an unrelated options type throws EConvertError.
  EXPECT_THROW(rs.Assign(source.Validations), EConvertError);
}

// Our client component's tokens, as its token event hands them out, are accepted by
// our server component for every algorithm, until they expire.
TEST(JWTRoundTripTest, ClientTokensPassTheServerForEveryAlgorithm) {
  // One case per supported algorithm; the client signs with the private key and the server checks
  // with the matching public key.
  struct Case {
    TvrxHTTP_JWT_Algorithm Alg;
    const char* PrivateKey;  // nullptr: the HMAC secret
    const char* PublicKey;
  } cases[] = {
      {jwtHS256, nullptr, nullptr},          {jwtHS384, nullptr, nullptr},
      {jwtHS512, nullptr, nullptr},          {jwtRS256, "rsa2048.pem", "rsa2048.pub.pem"},
      {jwtRS384, "rsa2048.pem", "rsa2048.pub.pem"}, {jwtRS512, "rsa2048.pem", "rsa2048.pub.pem"},
      {jwtES256, "p256.pem", "p256.pub.pem"}, {jwtES384, "p384.pem", "p384.pub.pem"},
      {jwtES512, "p521.pem", "p521.pub.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vrxJWTAlgorithmToString(c.Alg));
    auto client = TComponent::Create<TvrxHTTPComponentClient_JWT>();
    TvrxHTTP_JWT_Client_Options& options = client->JWTOptions();
    options.Header.alg = c.Alg;
    options.Payload.sub = "joe";
    options.Payload.aud = "feed";
    options.RefreshTokenAfter = 600;
    options.Algorithms.HS.Secret = kSecret;
    // Both family keys receive the same PEM; the header alg decides which family is used.
    if (c.PrivateKey) {
      options.Algorithms.RS.PrivateKey = Lines(Key(c.PrivateKey));
      options.Algorithms.ES.PrivateKey = Lines(Key(c.PrivateKey));
    }
    std::string authorization;
    // The client hands out the scheme and token through this event; they are joined into the
    // header line the server will read.
    client->OnAuthToken = [&](TComponent*, const std::string& aType, const std::string& aToken, const std::string&) {
      authorization = "Authorization: " + aType + " " + aToken;
    };
    // The test relies on Start producing a token synchronously through OnAuthToken, which the next
    // assertion checks.
    client->Start();
    ASSERT_FALSE(authorization.empty());

    auto server = TComponent::Create<TracedServer>();
    if (c.PublicKey) {
      server->JWTOptions().Algorithms.RS.PublicKey = Lines(Key(c.PublicKey));
      server->JWTOptions().Algorithms.ES.PublicKey = Lines(Key(c.PublicKey));
    }
    server->JWTOptions().Validations.Audience = "feed";
    const TvrxHeaderLines head = {"GET /feed HTTP/1.1", authorization};
    // The server clock is set to the real time because the client stamps its token with the real
    // clock.
    server->Now = vrxJWTUnixNow();
    EXPECT_TRUE(server->IsJWTTokenValid(nullptr, head));
    EXPECT_EQ(server->Trace, "request | token | signature | after '' 1");
    // Six hundred seconds on, matching RefreshTokenAfter, the token no longer passes; the failure
    // is reported as an expiry.
    server->Now += 600;
    server->Trace.clear();
    EXPECT_FALSE(server->IsJWTTokenValid(nullptr, head));
    EXPECT_EQ(server->Trace, "request | token | signature | after 'Invalid exp value. ' 0");
  }
}

}  // namespace
}  // namespace jwt_server_test
}  // namespace vrx
