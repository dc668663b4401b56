// The decoded traffic logs of the four producers of traffic (a WebSocket client, a
// WebSocket server connection, an HTTP client and an HTTP server connection), fed what
// their peers send cut into reads at every byte of each secret and of the name that
// marks it, and one byte a read: no piece of a secret ever reaches the file, whatever
// a read boundary cuts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "core/base/vrxBase_Encoding.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/log/vrxWebSocket_Classes_IndyLog.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace traffic_log_secrets_test {
namespace {

class TTestConnection final : public TvrxWSConnection_Indy {
protected:
  void DoHandshake() override {}
};

// A frame as a peer sends it; masked with aKey when aMasked (a key of zeros leaves the
// payload readable at the same places, which is where the test cuts).
std::string Frame(uint8_t aFirst, std::string_view aPayload, bool aMasked, uint8_t aKey = 1) {
  std::string out{char(aFirst)};
  const char mask = aMasked ? char(0x80) : char(0);
  if (aPayload.size() < 126) {
    out.push_back(char(mask | char(aPayload.size())));
  } else {
    out.push_back(char(mask | 126));
    out.push_back(char(aPayload.size() >> 8));
    out.push_back(char(aPayload.size() & 0xFF));
  }
  if (!aMasked) return out.append(aPayload);
  const char key[4] = {char(aKey), char(aKey * 2), char(aKey * 3), char(aKey * 4)};
  out.append(key, 4);
  for (size_t i = 0; i < aPayload.size(); ++i) out.push_back(char(aPayload[i] ^ key[i % 4]));
  return out;
}

enum class TKind { WSClient, WSServer, HTTPClient, HTTPServer };

struct TSecret {
  std::string Name;   // what marks it in the stream (a member, header or field name)
  std::string Value;  // the secret
};

struct TProducer {
  const char* Title;
  TKind Kind;
  std::string Sent;                  // what the producer wrote before (a request)
  std::string Head;                  // what the peer sends that the log reads alone
  std::vector<std::string> Messages;  // WebSocket messages that follow, one frame each
  std::vector<TSecret> Secrets;
  std::vector<std::string> Registered;  // the values the component registers with its log
  std::vector<std::string> Shown;       // what the log must still show
};

const std::string kListenKey = "pqkl4Vx9TcRmZ2wLbN8sYhJ6uDfG3eKaQ7tC1vXoB5nM0iWzE4rHyUjSgPdF";
const std::string kAccessToken = "eyJhbGciOiJIUzI1NiJ9.QWxpY2VCb2I3.s1GnAtUrEpArT";
const std::string kSessionCookie = "sess-8fJ2kL9qW3xZ7vB1nM5c";
const std::string kApiKey = "vmPnSaV1SHkQ2kTRxZyoQsUAbCdEfGhI";
const std::string kSignature = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kBasic = vrxEncodeBase64("app-client:cl13nt-s3cr3t-Value");
const std::string kTokenAnswer = "ya29.a0AfH6SMBx7Hq-Long-Access-Token_Value";
const std::string kRefresh = "1//0gRefReshT0ken-Value_Qz8";
const std::string kChunkToken = "chunked-T0ken-Value-Xy9Wv8Ut7Sr6";
const std::string kCode = "SplxlOBeZQQYbYS6WxSbIA-c0de";
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kRefreshForm = "tGzv3JOkF0XG5Qx2TlKWIA-refresh";
const std::string kClientSecret = "cs-Wq8Rt5Yu2Io9Pa6Sd3Fg";
const std::string kPassword = "correct-horse-battery-staple";

std::string HTTPAnswer(std::string_view aBody) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(aBody.size()) +
         "\r\n\r\n" + std::string(aBody);
}

std::string FormRequest(std::string_view aPath, std::string_view aHeaders, std::string_view aBody) {
  return "POST " + std::string(aPath) + " HTTP/1.1\r\nHost: h\r\n" + std::string(aHeaders) +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(aBody.size()) +
         "\r\n\r\n" + std::string(aBody);
}

std::vector<TProducer> Producers() {
  // A token answer whose access_token crosses byte 512, where an HTTP client's first
  // read of an answer ends.
  std::string padded = "{\"scope\":\"" + std::string(440, 's') + "\",\"access_token\":\"" + kTokenAnswer +
                       "\",\"token_type\":\"Bearer\",\"expires_in\":3600,\"refresh_token\":\"" + kRefresh + "\"}";
  const std::string first = HTTPAnswer(padded);
  // A chunked answer whose chunks cut the member name and the token.
  const std::string json = "{\"access_token\":\"" + kChunkToken + "\"}";
  const size_t nameCut = json.find("_tok"), valueCut = json.find(kChunkToken) + 12;
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::string_view piece : {std::string_view(json).substr(0, nameCut),
                                 std::string_view(json).substr(nameCut, valueCut - nameCut),
                                 std::string_view(json).substr(valueCut)}) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + std::string(piece) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  return {
      {"WebSocket client", TKind::WSClient, "",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSet-Cookie: sid=" +
           kSessionCookie + "; HttpOnly\r\n\r\n",
       {"{\"stream\":\"" + kListenKey + "\",\"data\":{\"e\":\"executionReport\",\"s\":\"BTCUSDT\"}}",
        "{\"e\":\"heartbeat\"}", "{\"result\":null,\"access_token\":\"" + kAccessToken + "\",\"id\":7}"},
       {{"Set-Cookie", kSessionCookie}, {"\"stream\"", kListenKey}, {"access_token", kAccessToken}},
       {kListenKey},
       {"[text] {\"e\":\"heartbeat\"}", "executionReport", "Switching Protocols"}},
      {"WebSocket server", TKind::WSServer, "",
       "GET /chat HTTP/1.1\r\nHost: h\r\nAuthorization: Basic " + kBasic +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       {"{\"op\":\"auth\",\"args\":[\"" + kApiKey + "\",1700000000,\"" + kSignature + "\"]}",
        "{\"method\":\"SUBSCRIBE\",\"params\":[\"" + kListenKey + "\"],\"id\":1}"},
       {{"Authorization", kBasic}, {"\"args\"", kApiKey}, {"\"args\"", kSignature}, {"\"params\"", kListenKey}},
       {kListenKey},
       {"SUBSCRIBE", "GET /chat HTTP/1.1"}},
      {"HTTP client", TKind::HTTPClient,
       "POST /token HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       first + chunked,
       {},
       {{"access_token", kTokenAnswer}, {"refresh_token", kRefresh}, {"access_tok", kChunkToken}},
       {},
       {"\"token_type\":\"Bearer\"", "Transfer-Encoding: chunked"}},
      {"HTTP server", TKind::HTTPServer, "",
       FormRequest("/token",
                   "Cookie: big=" + std::string(16 * 1024, 'c') + "\r\nAuthorization: Basic " + kBasic + "\r\n",
                   "grant_type=authorization_code&code=" + kCode +
                       "&redirect_uri=http%3A%2F%2Flocalhost%2Fcb&code_verifier=" + kVerifier) +
           FormRequest("/token", "", "refresh_token=" + kRefreshForm +
                                         "&grant_type=refresh_token&client_id=app&client_secret=" + kClientSecret) +
           FormRequest("/authorize", "", "password=" + kPassword + "&user=alice&request_type=sign-in"),
       {},
       {{"Authorization", kBasic},
        {"code", kCode},
        {"code_verifier", kVerifier},
        {"refresh_token", kRefreshForm},
        {"client_secret", kClientSecret},
        {"password", kPassword}},
       {},
       {"grant_type=authorization_code", "grant_type=refresh_token", "user=alice"}},
  };
}

std::string TempLogName() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "trafficlog_" + (test ? test->name() : "none") + "_" + std::to_string(::getpid()) +
         ".log";
}

std::string ReadFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs aProducer with what its peer sends cut at aCuts (ascending offsets) and returns
// the log file's text.
std::string LogOf(const TProducer& aProducer, const std::vector<size_t>& aCuts) {
  const std::string name = TempLogName();
  std::remove(name.c_str());
  const bool server = aProducer.Kind == TKind::WSServer || aProducer.Kind == TKind::HTTPServer;
  std::string stream = aProducer.Head;
  for (const std::string& message : aProducer.Messages) stream += Frame(0x81, message, server);
  {
    auto [local, peer] = TIdIOHandlerMemory::Pair();
    auto connection = std::make_shared<TTestConnection>();
    connection->Masked = !server;
    connection->ReadTimeOut = 0;
    connection->SetEnabled(true);
    connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
    TvrxWSIdLogFileServer serverLog;
    std::shared_ptr<TvrxIdLogFileBase> log;
    if (server) {
      serverLog.FileName = name;
      serverLog.UnMaskFrames = true;
      serverLog.SetActive(true);
      for (const std::string& value : aProducer.Registered) serverLog.AddSecret(value);
      log = std::dynamic_pointer_cast<TvrxIdLogFileBase>(serverLog.Accept());
    } else {
      std::shared_ptr<TvrxIdLogFileClient> client;
      if (aProducer.Kind == TKind::WSClient) {
        auto ws = std::make_shared<TvrxWSIdLogFileClient>();
        ws->UnMaskFrames = true;
        client = ws;
      } else {
        client = std::make_shared<TvrxIdLogFileClient>();
      }
      client->FileName = name;
      client->SetActive(true);
      for (const std::string& value : aProducer.Registered) client->AddSecret(value);
      log = client;
    }
    local->SetIntercept(log);
    log->Connect();
    if (!aProducer.Sent.empty()) {
      std::string sent = aProducer.Sent;
      log->Send(sent);
    }
    // The head is what the read thread hands the intercept before the connection
    // reads frames; the frames go through the connection, which logs each message.
    auto feed = [&](size_t aFrom, size_t aTo) {
      const size_t head = aProducer.Head.size();
      if (aFrom < head) {
        std::string bytes = stream.substr(aFrom, std::min(aTo, head) - aFrom);
        log->Receive(bytes);
        aFrom = std::min(aTo, head);
      }
      if (aFrom >= aTo) return;
      peer->Write(std::string_view(stream).substr(aFrom, aTo - aFrom));
      while (local->CheckForDataOnSource(0)) {
      }
      connection->ReadData(server);
    };
    size_t at = 0;
    for (size_t cut : aCuts) {
      if (cut <= at || cut >= stream.size()) continue;
      feed(at, cut);
      at = cut;
    }
    feed(at, stream.size());
    log->Disconnect();
    if (server) serverLog.SetActive(false);
    else std::static_pointer_cast<TvrxIdLogFileClient>(log)->SetActive(false);
  }
  std::string text = ReadFile(name);
  std::remove(name.c_str());
  return text;
}

// The first piece of eight characters of a secret that aLog shows, or "".
std::string LeakedPiece(const std::string& aLog, const std::vector<TSecret>& aSecrets) {
  for (const TSecret& secret : aSecrets)
    for (size_t i = 0; i + 8 <= secret.Value.size(); ++i)
      if (aLog.find(secret.Value.substr(i, 8)) != std::string::npos) return secret.Value.substr(i, 8);
  return {};
}

TEST(TrafficLogSecrets, NoReadBoundaryLetsAPieceOfASecretIntoTheLog) {
  for (const TProducer& producer : Producers()) {
    SCOPED_TRACE(producer.Title);
    // Where to cut: the stream as the peer sends it, with masked payloads readable at
    // the same offsets.
    std::string plain = producer.Head;
    for (const std::string& message : producer.Messages)
      plain += Frame(0x81, message, producer.Kind == TKind::WSServer, 0);
    std::vector<std::vector<size_t>> runs;
    for (const TSecret& secret : producer.Secrets) {
      // From the name to the end of the secret (its last bytes: a chunked body splits it).
      const std::string tail = secret.Value.substr(secret.Value.size() - 6);
      const size_t end = plain.find(tail) + tail.size();
      const size_t from = plain.rfind(secret.Name, end);
      ASSERT_NE(plain.find(tail), std::string::npos) << secret.Value;
      ASSERT_NE(from, std::string::npos) << secret.Name;
      for (size_t cut = from; cut <= end; ++cut) runs.push_back({cut});
    }
    std::vector<size_t> bytes(plain.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i + 1;
    runs.push_back(bytes);
    for (const std::vector<size_t>& cuts : runs) {
      const std::string log = LogOf(producer, cuts);
      const std::string leaked = LeakedPiece(log, producer.Secrets);
      ASSERT_EQ(leaked, "") << (cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "1-byte reads") << "\n"
                            << log.substr(0, 4096);
      for (const std::string& shown : producer.Shown)
        ASSERT_NE(log.find(shown), std::string::npos) << shown << "\n" << log.substr(0, 4096);
    }
  }
}

}  // namespace
}  // namespace traffic_log_secrets_test
}  // namespace vrx
