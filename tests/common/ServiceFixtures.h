// The service fixture kit from C++ tests: a REST fixture and a WebSocket fixture of
// tests/interop/services (Python programs on 127.0.0.1, plain or TLS with the kit's
// test CA), steered and read through their control commands, and the test CA itself.
//
//   test::TRestFixture rest;                          // TLS; one per test program
//   rest.Answer("GET", "/api/v3/time", 200, R"({"serverTime":1})");
//   client.TLSOptions().RootCertFile = rest.CAFile();  // verification stays on
//   client.Get(rest.URL("/api/v3/time"));
//   rest.LastRequest().Header("X-MBX-APIKEY");
//
//   test::TWSFixture ws;                              // wss://localhost:<port>
//   ws.Script(R"(["{\"event\":\"hello\"}"])", R"([{"json":{"op":"ping"},"reply":["{\"op\":\"pong\"}"]}])");
//   ws.Received(1);  ws.Send({"{\"seq\":{{n}}}"}, 100);  ws.Close(4001, "bye");
//
// A service's own fixture program (a subclass of the Python base) is given as the
// script; its commands are the base's. The fixture programs make the test CA in
// VRX_TEST_CA_DIR (the build tree's "test-ca") once for all tests; TestCA() gives
// its files to tests that need only those.
#pragma once

#include "PeerProcess.h"

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxJSON.h"
#include "platform/rtl/SysUtils.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef VRX_TEST_CA_DIR
#define VRX_TEST_CA_DIR ""
#endif

namespace vrx::test {

using TFixtureHeaders = std::vector<std::pair<std::string, std::string>>;

// A JSON string literal of aText (quotes included), for commands written by hand.
inline std::string JSONText(std::string_view aText) { return "\"" + vrxJSONEscape(aText) + "\""; }

// The value of the first header named aName (letter case ignored); empty when none.
inline std::string FixtureHeader(const TFixtureHeaders& aHeaders, std::string_view aName) {
  for (const auto& [name, value] : aHeaders)
    if (SameText(name, aName)) return value;
  return {};
}

struct TTestCA {
  std::string Dir, CAFile, CertFile, KeyFile;
};

// The kit's test CA (ca.pem) and the localhost server certificate and key, made on
// the first call of any test of the build tree.
inline const TTestCA& TestCA() {
  static const TTestCA ca = [] {
    std::string args;
    if (*VRX_TEST_CA_DIR) args = std::string("--dir ") + VRX_TEST_CA_DIR;
    TPeerProcess p(TPeerProcess::Python("interop/services/tls_material.py", args));
    return TTestCA{p.Text("dir"), p.Text("ca"), p.Text("cert"), p.Text("key")};
  }();
  return ca;
}

// What the REST fixture recorded of one request.
struct TRecordedRequest {
  std::string Method;
  std::string Target;  // path and query as sent
  std::string Path;
  std::string Query;   // after "?", not decoded
  std::string Head;    // request line and header lines as sent, with the empty line
  std::string Body;
  TFixtureHeaders Headers;  // in the order and spelling sent
  bool TLS = false;
  std::string Header(std::string_view aName) const { return FixtureHeader(Headers, aName); }
};

// What the WebSocket fixture recorded.
struct TRecordedMessage {
  int Conn = 0;
  bool Binary = false;
  std::string Data;
};
struct TRecordedConnection {
  int Id = 0;
  std::string Path;  // with the query
  TFixtureHeaders Headers;
  bool Open = false;
  int CloseCode = 0;  // once closed: the code of the closing handshake, 1006 without one
  std::string CloseReason;
  std::string Header(std::string_view aName) const { return FixtureHeader(Headers, aName); }
};

// One fixture program and its control channel.
class TServiceFixture {
public:
  int Port() const { return FProcess.Port("port"); }
  bool TLS() const { return FProcess.Info().find("\"tls\": true") != std::string::npos; }
  // The CA file that verifies the fixture's certificate (empty for a plain fixture).
  std::string CAFile() const { return FProcess.Text("ca"); }

  // Sends one command (a JSON object) and returns the answer line; raises
  // std::runtime_error with the fixture's error text when it refused the command.
  std::string Command(const std::string& aJSON, int aTimeoutMs = 30000) {
    std::string answer = FProcess.Command(aJSON, aTimeoutMs);
    if (answer.rfind("{\"ok\": true", 0) != 0) throw std::runtime_error("fixture: " + answer + " (to " + aJSON + ")");
    return answer;
  }
  void Clear() { Command(R"({"cmd": "clear"})"); }
  // Forgets what was recorded and every answer or script set since the start.
  void Reset() { Command(R"({"cmd": "reset"})"); }

protected:
  TServiceFixture(const std::string& aScript, bool aTLS, const std::string& aArgs)
      : FProcess(TPeerProcess::Python(aScript, Arguments(aTLS, aArgs))) {}

  // Runs a command whose answer carries its strings in Base64 and returns the member
  // aList of the answer (an array).
  IvrxObjectJSON ListCommand(const std::string& aJSONMembers, const char* aList, int aTimeoutMs) {
    FAnswer = vrxCreateJSON();
    FAnswer->Read(Command("{\"b64\": true, " + aJSONMembers + "}", aTimeoutMs + 10000));
    IvrxObjectJSON list = FAnswer->GetNode(aList);
    if (!list) throw std::runtime_error(std::string("fixture answer without ") + aList);
    return list;
  }
  // A member holding Base64 text, decoded; empty when missing or null.
  static std::string Text(const IvrxObjectJSON& aItem, std::string_view aName) {
    return vrxDecodeBase64(Plain(aItem, aName));
  }
  // A number or Boolean member as text; empty when missing or null.
  static std::string Plain(const IvrxObjectJSON& aItem, std::string_view aName) {
    IvrxObjectJSON node = aItem->GetNode(aName);
    return node && node->GetJSONType() != vrxJSONNull ? node->GetValue().AsString() : std::string();
  }
  static TFixtureHeaders Headers(const IvrxObjectJSON& aItem) {
    TFixtureHeaders headers;
    IvrxObjectJSON list = aItem->GetNode("headers");
    for (int i = 0; list && i < list->GetCount(); ++i) {
      IvrxObjectJSON pair = list->GetItem(i);
      headers.emplace_back(vrxDecodeBase64(pair->GetItem(0)->GetValue().AsString()),
                           vrxDecodeBase64(pair->GetItem(1)->GetValue().AsString()));
    }
    return headers;
  }
  static std::string Seconds(int aMs) { return std::to_string(aMs / 1000.0); }
  // The requests a REST side recorded, by its command aCommand (the REST fixture's
  // "requests", or a service fixture's own name for its REST side).
  std::vector<TRecordedRequest> RecordedRequests(const std::string& aCommand, size_t aAtLeast, int aTimeoutMs) {
    IvrxObjectJSON list = ListCommand("\"cmd\": " + JSONText(aCommand) + ", \"wait\": " + std::to_string(aAtLeast) +
                                          ", \"timeout\": " + Seconds(aTimeoutMs),
                                      "requests", aTimeoutMs);
    std::vector<TRecordedRequest> requests;
    for (int i = 0; i < list->GetCount(); ++i) {
      IvrxObjectJSON r = list->GetItem(i);
      requests.push_back({Text(r, "method"), Text(r, "target"), Text(r, "path"), Text(r, "query"), Text(r, "head"),
                          Text(r, "body"), Headers(r), Plain(r, "tls") == "true"});
    }
    return requests;
  }
  // Sets an answer of a REST side by its command aCommand (the REST fixture's
  // "answer", or a service fixture's own name for its REST side); see
  // TRestFixture::Answer.
  void AnswerCommand(const std::string& aCommand, const std::string& aMethod, const std::string& aPath, int aStatus,
                     const std::string& aBody, const TFixtureHeaders& aHeaders, bool aOnce) {
    std::string headers;
    for (const auto& [name, value] : aHeaders)
      headers += (headers.empty() ? "" : ", ") + ("[" + JSONText(name) + ", " + JSONText(value) + "]");
    Command("{\"cmd\": " + JSONText(aCommand) + ", \"method\": " + JSONText(aMethod) + ", \"path\": " +
            JSONText(aPath) + ", \"status\": " + std::to_string(aStatus) + ", \"headers\": [" + headers +
            "], \"body_b64\": " +
            JSONText(vrxEncodeBase64Bytes(reinterpret_cast<const uint8_t*>(aBody.data()), aBody.size())) +
            ", \"once\": " + (aOnce ? "true" : "false") + "}");
  }

private:
  static std::string Arguments(bool aTLS, const std::string& aArgs) {
    std::string args = aTLS ? "--tls" : "";
    if (*VRX_TEST_CA_DIR) args += std::string(" --ca-dir ") + VRX_TEST_CA_DIR;
    return args + " " + aArgs;
  }

  TPeerProcess FProcess;
  IvrxJSON FAnswer;
};

// The REST fixture (tests/interop/services/rest_fixture.py, or a service's subclass).
class TRestFixture : public TServiceFixture {
public:
  explicit TRestFixture(bool aTLS = true, const std::string& aScript = "interop/services/rest_fixture.py",
                        const std::string& aArgs = "")
      : TServiceFixture(aScript, aTLS, aArgs) {}

  // https://localhost:<port><aPathAndQuery> (http for a plain fixture).
  std::string URL(const std::string& aPathAndQuery = "/", const std::string& aHost = "localhost") const {
    return std::string(TLS() ? "https" : "http") + "://" + aHost + ":" + std::to_string(Port()) + aPathAndQuery;
  }

  // Answers aMethod ("*": any) aPath with aStatus, aHeaders and aBody (content type
  // application/json unless aHeaders has one); with aOnce for the next such request
  // only, before the standing answer.
  void Answer(const std::string& aMethod, const std::string& aPath, int aStatus, const std::string& aBody,
              const TFixtureHeaders& aHeaders = {}, bool aOnce = false) {
    AnswerCommand("answer", aMethod, aPath, aStatus, aBody, aHeaders, aOnce);
  }
  // No answer at all until the client gives up.
  void Stall(const std::string& aMethod, const std::string& aPath, bool aOnce = false) {
    Action(aMethod, aPath, "stall", aOnce);
  }
  // The connection is closed once the request has arrived, without an answer.
  void Drop(const std::string& aMethod, const std::string& aPath, bool aOnce = false) {
    Action(aMethod, aPath, "drop", aOnce);
  }

  // The requests recorded so far, once there are at least aAtLeast (or aTimeoutMs
  // passed).
  std::vector<TRecordedRequest> Requests(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    return RecordedRequests("requests", aAtLeast, aTimeoutMs);
  }
  // The last request recorded (waiting up to 5 s for a first one); raises when none came.
  TRecordedRequest LastRequest() {
    auto requests = Requests(1);
    if (requests.empty()) throw std::runtime_error("the REST fixture received no request");
    return requests.back();
  }

private:
  void Action(const std::string& aMethod, const std::string& aPath, const char* aAction, bool aOnce) {
    Command("{\"cmd\": \"answer\", \"method\": " + JSONText(aMethod) + ", \"path\": " + JSONText(aPath) +
            ", \"action\": \"" + aAction + "\", \"once\": " + (aOnce ? "true" : "false") + "}");
  }
};

// The WebSocket fixture (tests/interop/services/ws_fixture.py, or a service's subclass).
class TWSFixture : public TServiceFixture {
public:
  explicit TWSFixture(bool aTLS = true, const std::string& aScript = "interop/services/ws_fixture.py",
                      const std::string& aArgs = "")
      : TServiceFixture(aScript, aTLS, aArgs) {}

  // wss://localhost:<port><aPath> (ws for a plain fixture).
  std::string URL(const std::string& aPath = "/", const std::string& aHost = "localhost") const {
    return std::string(TLS() ? "wss" : "ws") + "://" + aHost + ":" + std::to_string(Port()) + aPath;
  }

  // Replaces the script: aOnConnect and aRules are JSON arrays (see ws_fixture.py);
  // an empty text keeps that part as it is.
  void Script(const std::string& aOnConnect, const std::string& aRules = "") {
    std::string command = "{\"cmd\": \"script\"";
    if (!aOnConnect.empty()) command += ", \"on_connect\": " + aOnConnect;
    if (!aRules.empty()) command += ", \"rules\": " + aRules;
    Command(command + "}");
  }
  // Sends the texts aCount times ("{{n}}" in a text becomes its round, from 0) to
  // connection aConn, or to every open one for 0; returns the messages written.
  int Send(const std::vector<std::string>& aTexts, int aCount = 1, int aConn = 0) {
    std::string texts;
    for (const auto& t : aTexts) texts += (texts.empty() ? "" : ", ") + JSONText(t);
    const std::string answer = Command("{\"cmd\": \"send\", \"messages\": [" + texts + "], \"count\": " +
                                       std::to_string(aCount) + Conn(aConn) + "}");
    const size_t at = answer.find("\"sent\": ");
    return at == std::string::npos ? 0 : std::stoi(answer.substr(at + 8));
  }
  // Closes with aCode and aReason and waits for the closing handshake (at most 5 s).
  void Close(int aCode = 1000, const std::string& aReason = "", int aConn = 0) {
    Command("{\"cmd\": \"close\", \"code\": " + std::to_string(aCode) + ", \"reason\": " + JSONText(aReason) +
            Conn(aConn) + "}");
  }
  // Ends the TCP link without a close frame.
  void Drop(int aConn = 0) { Command("{\"cmd\": \"drop\"" + Conn(aConn) + "}"); }

  // The messages received so far, once there are at least aAtLeast (or aTimeoutMs passed).
  std::vector<TRecordedMessage> Received(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    IvrxObjectJSON list = ListCommand("\"cmd\": \"received\", \"wait\": " + std::to_string(aAtLeast) +
                                          ", \"timeout\": " + Seconds(aTimeoutMs),
                                      "messages", aTimeoutMs);
    std::vector<TRecordedMessage> messages;
    for (int i = 0; i < list->GetCount(); ++i) {
      IvrxObjectJSON m = list->GetItem(i);
      messages.push_back({std::stoi(Plain(m, "conn")), Text(m, "type") == "binary", Text(m, "data")});
    }
    return messages;
  }
  // The connections so far, once at least aAtLeast were made and aClosed of them are
  // closed (or aTimeoutMs passed).
  std::vector<TRecordedConnection> Connections(size_t aAtLeast = 0, size_t aClosed = 0, int aTimeoutMs = 30000) {
    IvrxObjectJSON list = ListCommand("\"cmd\": \"connections\", \"wait\": " + std::to_string(aAtLeast) +
                                          ", \"closed\": " + std::to_string(aClosed) +
                                          ", \"timeout\": " + Seconds(aTimeoutMs),
                                      "connections", aTimeoutMs);
    std::vector<TRecordedConnection> connections;
    for (int i = 0; i < list->GetCount(); ++i) {
      IvrxObjectJSON c = list->GetItem(i);
      const std::string code = Plain(c, "close_code");
      connections.push_back({std::stoi(Plain(c, "id")), Text(c, "path"), Headers(c), Plain(c, "open") == "true",
                             code.empty() ? 0 : std::stoi(code), Text(c, "close_reason")});
    }
    return connections;
  }

private:
  static std::string Conn(int aConn) { return aConn ? ", \"conn\": " + std::to_string(aConn) : std::string(); }
};

}  // namespace vrx::test
