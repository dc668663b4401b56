// The log's redaction against the reference (LogRedactionReference.h, the rules as
// they were: one pass and one new copy per rule): the same bytes for every input. The
// inputs: the redaction tests' own, secrets of every kind at every offset of texts
// full of the bytes the rules look for (quotes, backslashes, colons, line ends, "?",
// "&", "/"), names in every letter case, every text cut at every byte (a member, a
// line or an escape cut short), and random texts of those pieces (fixed seed). The
// fast searches compare 16 bytes at a time, so the texts put each byte at every
// position of a block.
#include "core/log/vrxSocket_Classes_Indy.h"
#include "LogRedactionReference.h"
#include "../../common/ThreadSanitizerSkips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vrx {
namespace log_redaction_differential_test {
namespace {

namespace reference = log_redaction_reference;

// A name no other test adds: added names stay for the whole process.
constexpr const char* kAddedName = "X-Differential-Sig";

void AddNames() {
  vrxAddLogSecretNames({kAddedName});
  reference::AddName(kAddedName);
}

// The inputs of the redaction tests (tests/core/socket/LogInterceptTest.cpp).
const std::vector<std::string>& TestInputs() {
  static const std::vector<std::string> inputs = {
      "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dTpw\r\nX: y\r\n",
      "CONNECT h:1 HTTP/1.1\r\nproxy-authorization: Basic abc\r\n\r\n",
      "Sent 2024-01-01 00:00:00: Authorization: Bearer t\r\n",
      "AUTHORIZATION:Bearer x\nnext",
      "Authorization: a: Authorization: b\r\nok",
      "X-Not-Authorization: keep",
      "text about authorization: keep",
      "GET /vrx/auth/url/user/secret HTTP/1.1",
      "GET /VRX/AUTH/SESSION/0123abcd?x=1 HTTP/1.1",
      "GET /vrx/req/auth/session/u/p HTTP/1.1\r\n",
      "GET /vrx/auth/url/ HTTP/1.1",
      "Authorization:",
      "",
      "plain \x01\xff binary",
      "GET / HTTP/1.1\r\nX-MBX-APIKEY: k1\r\nKC-API-PASSPHRASE: p\r\nCB-ACCESS-SIGN: s\r\nX: y\r\n",
      "GET /a?symbol=X&signature=abc&api_key=k HTTP/1.1\r\n",
      "POST /t?access_token=t#f HTTP/1.1",
      "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhl\r\n",
      "GET /?q=signature HTTP/1.1",
      "GET /0123456789ABCDEF0123456789abcdef HTTP/1.1\r\n",
      "Recv x: GET /0123456789ABCDEF0123456789ABCDEF?a=1 HTTP/1.1",
      "GET /0123456789ABCDEF0123456789ABCDE HTTP/1.1",
      "GET /0123456789ABCDEF0123456789ABCDEF0 HTTP/1.1",
      "GET /0123456789ABCDEF0123456789ABCDEF/x HTTP/1.1",
      R"({"op":"login","args":[{"apiKey":"k1","passphrase" : "p\"q","sign":"s=","timestamp":"1"}]})",
      R"({"listenKey":"abc","e":"trade","token":""})",
      R"({"expires":1700000000,"signature":null,"key":["a"]})",
      R"(["apiKey","signature"])",
      R"({"note":"the token is","x":"y"})",
      "GET /cb?code=c0de&state=57a7e&scope=read HTTP/1.1",
      "POST /token HTTP/1.1\r\n\r\ncode=c0de&grant_type=authorization_code&code_verifier=v3r",
      "refresh_token=r1&client_secret=s2&client_id=app",
      "password=pw&id=1",
      "\nrefresh_token=r1&client_secret=s2&client_id=app",
      "{\"access_token\":\"a.b\",\"token_type\":\"Bearer\",\"expires_in\":60,\"refresh_token\": \"r\\\"x\"}",
      "{\"scope\":[\"a\",\"b\"],\"id_token\":\"j\",\"state\":\"kept\",\"code\":-1121}",
      "{\"token\":\"\"} {\"token\":\"open",
      "GET /hub HTTP/1.1\r\nCookie: .AspNetCore.Session=abc; theme=dark\r\nX: y\r\n",
      "HTTP/1.1 200 OK\r\nset-cookie: ARRAffinity=f00; Path=/\r\n",
      R"({"op":"authKeyExpires","args":["key1",1700000000,"0a1b"]})",
      R"({"op": "auth", "args": ["key1",1700000000,"0a1b"]})",
      R"({"args":["key1",1,"s]\"x"],"op":"auth"})",
      R"({"success":true,"request":{"op":"authKeyExpires","args":["key1",1,"0a1b"]}})",
      R"({"op":"auth","args":["key1",1,"0a1)",
      R"({"op":"subscribe","args":["trade:XBTUSD"]})",
      R"({"op":"login","args":[{"apiKey":"k1","timestamp":"1"}]})",
      R"({"identifier":"{\"channel\":\"DealsChannel\",\"users\":[{\"api_key\":\"k1\",\"signature\":\"s1\"}]}","command":"subscribe"})",
      R"({"identifier":"{\"token\": \"a\\\"b\\\\\",\"x\":\"y\"}"})",
      R"({"identifier":"{\"channel\":\"key\",\"x\":\"y\"}"})",
      "X-Differential-Sig: 1\r\n",
      "GET /a?x-differential-sig=ff HTTP/1.1",
      R"({"event":"auth","X-DIFFERENTIAL-SIG":"ff"})",
  };
  return inputs;
}

// Each kind of secret the rules hide, with its name in the case given.
std::vector<std::string> Secrets(const std::string& aName) {
  return {
      aName + ": v4lue\r\n",
      "Proxy-" + aName + ":v\n",
      "?" + aName + "=v4lue&x=1",
      "&" + aName + "=v#f ",
      "\n" + aName + "=v4lue",
      "\"" + aName + "\":\"v4\\\"lue\"",
      "\"" + aName + "\" : \t\"v4lue\",",
      "\\\"" + aName + "\\\":\\\"v\\\\\\\"l\\\\\\\\ue\\\"",
      "{\"op\":\"" + aName + "\",\"args\":[\"k\",1,\"s]\"]}",
      "{\"args\":[\"k\",[1],{\"a\":\"}\"}],\"op\" :\"" + aName + "\"}",
      " /vrx/auth/url/" + aName + "/p?q=1",
      " /VRX/req/auth/session/" + aName + " ",
      " /0123456789abcdef0123456789ABCDEF ",
      " /0123456789abcdef0123456789ABCDEF?" + aName + "=1",
  };
}

const std::vector<std::string> kNames = {
    "authorization", "x-mbx-apikey", "kc-api-passphrase", "signature", "api_key", "access_token", "token_type",
    "sec-websocket-key", "cookie", "set-cookie", "code", "state", "password", "listenkey", "auth",
    "authkeyexpires", "x-differential-sig", "data", "note", "op", "args"};

// aName with the letters of aMask's set bits in upper case.
std::string InCase(const std::string& aName, uint32_t aMask) {
  std::string out = aName;
  for (size_t i = 0; i < out.size(); ++i)
    if ((aMask >> (i % 32)) & 1) out[i] = char(std::toupper((unsigned char)out[i]));
  return out;
}

// Bytes the rules look for, and plain ones, to fill around the secrets.
const std::string kFiller = "ab\"c:d\\e f\r\n/g?h&i=j#k{l}m[n]o,\tp\"q\\\"r/ s";

class Differential {
public:
  Differential() { AddNames(); }

  // Both redactions of aText, and of every cut of it (every prefix and suffix).
  void Check(const std::string& aText, bool aCuts) {
    Compare(aText);
    if (!aCuts) return;
    for (size_t n = 0; n < aText.size(); ++n) {
      Compare(aText.substr(0, n));
      Compare(aText.substr(n));
    }
  }
  void Compare(const std::string& aText) {
    ++Count;
    const std::string got = vrxRedactLogSecrets(aText);
    const std::string want = reference::Redact(aText);
    if (got != want && Failures++ < 10) ADD_FAILURE() << "input: " << testing::PrintToString(aText)
                                                      << "\n  got: " << testing::PrintToString(got)
                                                      << "\n want: " << testing::PrintToString(want);
  }
  size_t Count = 0;
  int Failures = 0;
};

TEST(LogRedactionDifferential, TheRedactionTestsInputsWholeAndCutAtEveryByte) {
  Differential d;
  for (const std::string& input : TestInputs()) d.Check(input, true);
  EXPECT_EQ(d.Failures, 0);
}

TEST(LogRedactionDifferential, EverySecretAtEveryOffsetInEveryCase) {
  VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN();
  Differential d;
  std::mt19937 random(20261214);
  for (const std::string& name : kNames) {
    // All lower, all upper, and random mixes.
    std::vector<std::string> cases = {name, InCase(name, ~0u)};
    for (int i = 0; i < 2; ++i) cases.push_back(InCase(name, random()));
    for (const std::string& named : cases)
      for (const std::string& secret : Secrets(named)) {
        d.Check(secret, named == name);
        // At every offset of a filler full of the rules' bytes: every position of a
        // 16-byte block, after and before every kind of byte.
        for (size_t at = 0; at <= kFiller.size(); ++at) {
          std::string text = kFiller;
          text.insert(at, secret);
          d.Compare(text);
          d.Compare(std::string(at, 'x') + secret);
          d.Compare(secret + std::string(at, 'x'));
        }
      }
  }
  EXPECT_EQ(d.Failures, 0);
}

TEST(LogRedactionDifferential, RandomTextsOfTheRulesPieces) {
  VRX_SKIP_SINGLE_THREADED_BULK_UNDER_TSAN();
  Differential d;
  std::mt19937 random(9001);
  std::vector<std::string> pieces = {"\"", "\\", "\\\"", "\\\\", ":", ": ", " ", "\t", "\r\n", "\n", "\r", "?", "&",
                                     "=", "#", "/", " /", "{", "}", "[", "]", ",", "proxy-", "v4lue", "x",
                                     "0123456789abcdef0123456789abcdef", "/vrx/auth/url/", "/vrx/auth/session/",
                                     "/vrx/req/auth/session/", "\"op\"", "\"args\"", "authorization:", "\x01\xff"};
  for (const std::string& name : kNames) pieces.push_back(name);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const size_t count = random() % 40;
    for (size_t k = 0; k < count; ++k) {
      std::string piece = pieces[random() % pieces.size()];
      if (random() % 4 == 0) piece = InCase(piece, random());
      text += piece;
    }
    d.Check(text, i % 50 == 0);
  }
  // A long unit: one-line JSON with secrets far apart, a long value in one string.
  std::string body = "{\"data\":\"";
  while (body.size() < 300000) {
    body.append(random() % 5000, 'a');
    body += random() % 2 ? "\",\"apiKey\":\"k1\",\"d\":\"" : "\\\"token\\\":\\\"t\\\"";
  }
  body += "\"}";
  d.Compare(body);
  EXPECT_EQ(d.Failures, 0);
  EXPECT_GT(d.Count, 20000u);
}

// The log's entries: registered secret values hidden, then the rules, in an entry with
// its label and stamp; and the units of one read written as each would be alone.
class EntryProbe : public TvrxIdLogFileClient {
public:
  using TvrxIdLogFileBase::Entry;
};

TEST(LogRedactionDifferential, EntriesHideValuesThenNamesAsBefore) {
  AddNames();
  EntryProbe log;
  log.AddSecret("S3cretValue42");
  log.AddSecret("hunter2pw");
  const std::vector<std::string> values = {"S3cretValue42", "hunter2pw"};  // longest first
  std::vector<std::string> inputs = TestInputs();
  for (const std::string& secret : Secrets("password")) inputs.push_back(secret);
  inputs.push_back("x=S3cretValue42&y=hunter2pwhunter2pw \"S3cretValue4\":\"hunter2pw\"\n");
  inputs.push_back("\nS3cretValue42");
  inputs.push_back("hunter2pw");
  // A time stamp, none, and a text the rules would read (the entry is then redacted
  // apart from its data).
  const std::vector<std::string> texts = {"2024-01-01 00:00:00", "", "{\"op\":\"auth\",\"args\":[1 ?key=\n"};
  int failures = 0;
  for (const std::string& text : texts)
    for (const std::string& input : inputs)
      for (size_t n = 0; n <= input.size(); ++n) {
        const std::string cut = input.substr(0, n);
        const std::string want = "Recv " + text + ": " + reference::Redact(reference::Hide(values, cut)) + "\r\n";
        const std::string got = log.Entry("Recv ", text, cut);
        if (got != want && failures++ < 10) ADD_FAILURE() << testing::PrintToString(cut) << "\n  got: "
                                                          << testing::PrintToString(got);
      }
}

TEST(LogRedactionDifferential, TheUnitsOfOneReadAreWrittenAsEachAlone) {
  AddNames();
  std::string dir = (std::filesystem::temp_directory_path() / "vrxredactXXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/traffic.log";
  std::string answers;
  for (int i = 0; i < 5; ++i)
    answers += "HTTP/1.1 200 OK\r\nX-MBX-APIKEY: k" + std::to_string(i) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n15\r\n{\"token\":\"t\"}\ndata: 1\n\r\n0\r\n\r\n";
  {
    TvrxIdLogFileClient log;
    log.FileName = path;
    log.LogTime = false;
    log.SetActive(true);
    log.Connect();
    std::string read = answers;
    log.Receive(read);
    log.Disconnect();
    log.SetActive(false);
  }
  std::string want = "Stat Connected\r\n";
  TvrxLogUnitReader units;
  for (const std::string& unit : units.Feed(answers)) want += "Recv : " + reference::Redact(unit) + "\r\n";
  want += "Stat Disconnected\r\n";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), want);
  EXPECT_EQ(text.str().find("k3"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace log_redaction_differential_test
}  // namespace vrx
