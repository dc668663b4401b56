// The server's opening handshake over the in-memory IO handler pair: a table of
// requests and the exact bytes that answer them, the bytes that follow a request,
// the request head's limits, and the pure rules (sub-protocol, origin).
#include "connections/server/vrxWebSocket_ServerConnection.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"
#include "../../common/TestHex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace vrx {
namespace server_handshake_test {
namespace {

using test::Hex;

// The request of RFC 6455 1.2 without its Origin, lines joined by CR LF.
std::string Request(std::initializer_list<std::string> aChanges = {}, const std::string& aRequestLine = "GET /chat HTTP/1.1") {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Host", "server.example.com"},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"},
  };
  // "Name: value" replaces a field of that name or adds a line; "-Name" removes it;
  // "+Name: value" adds a line even when the field is there.
  for (const std::string& change : aChanges) {
    if (change[0] == '-') {
      std::erase_if(fields, [&](auto& f) { return f.first == change.substr(1); });
      continue;
    }
    const bool add = change[0] == '+';
    const std::string line = add ? change.substr(1) : change;
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 2);
    auto it = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == name; });
    if (colon == std::string::npos) fields.push_back({line, "\x01"});
    else if (!add && it != fields.end()) it->second = value;
    else fields.push_back({name, value});
  }
  std::string out = aRequestLine + "\r\n";
  for (auto& [name, value] : fields) out += value == "\x01" ? name + "\r\n" : name + ": " + value + "\r\n";
  return out + "\r\n";
}

std::string Refused(int aCode, const std::string& aReason, const std::string& aExtra = "") {
  return "HTTP/1.1 " + std::to_string(aCode) + " " + aReason + "\r\nConnection: close\r\n" + aExtra +
         "Server: vrxWebSockets 2023.2.0\r\nContent-Length: 0\r\n\r\n";
}

const std::string kAccepted =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: vrxWebSockets 2023.2.0\r\n\r\n";

std::string AcceptedWith(const std::string& aLine, bool aBeforeAccept = true) {
  std::string answer = kAccepted;
  const std::string anchor = aBeforeAccept ? "Sec-WebSocket-Accept" : "\r\n\r\n";
  answer.insert(answer.find(anchor) + (aBeforeAccept ? 0 : 2), aLine + "\r\n");
  return answer;
}

// The worked example of draft-hixie-thewebsocketprotocol-76, section 1.3.
const std::string kHixieRequest =
    "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\nUpgrade: WebSocket\r\n"
    "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U";

std::string HixieAnswer(const std::string& aScheme) {
  return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Origin: http://example.com\r\nSec-WebSocket-Location: " + aScheme +
         "://example.com/demo\r\nSec-WebSocket-Protocol: sample\r\nServer: vrxWebSockets 2023.2.0\r\n\r\n"
         "8jKS'y:G*Co,Wxa-";
}

// A server connection on one end of a pair; the test plays the client on the other.
struct Link {
  std::shared_ptr<TIdIOHandlerMemory> Local, Peer;
  TvrxWSConnectionServerPtr Connection = std::make_shared<TvrxWSConnectionServer>();
  std::vector<std::string> Events;
  std::string Error;

  Link() {
    std::tie(Local, Peer) = TIdIOHandlerMemory::Pair();
    Connection->ReadTimeOut = 0;
    Connection->RequestHeadTimeOutMs = 2000;
    Connection->Extensions().PerMessage_Deflate().SetEnabled(true);
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
    Connection->OnUpdate = [this](const TvrxWSConnectionPtr&, int32_t aType) {
      Events.push_back("update:" + std::to_string(aType));
    };
    Connection->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      Events.push_back("text:" + aText);
    };
  }
  // One pass of the connection's reader, as its thread runs it; the error it raised.
  std::string Read() {
    try {
      Connection->ReadData(true);
      return std::string();
    } catch (const TvrxWSException& e) {
      return e.Message();
    }
  }
  std::string Answer() {
    std::string out;
    while (Peer->CheckForDataOnSource(0)) {
    }
    Peer->ReadBuffered(out, -1);
    return out;
  }
};

struct HandshakeCase {
  const char* name;
  std::string request;
  std::string answer;
  std::string error;  // empty: the connection opens
  std::function<void(TvrxWSConnectionServer&)> setup = nullptr;
};

std::vector<HandshakeCase> HandshakeCases() {
  const std::string bad = Refused(400, "Bad Request");
  const std::string version = Refused(426, "Upgrade Required", "Sec-WebSocket-Version: 13\r\n");
  return {
      {"the request of RFC 6455", Request(), kAccepted, ""},
      {"names and tokens in any letter case, lists of tokens",
       "get /chat HTTP/1.1\r\nhost: server.example.com\r\nUPGRADE: h2c, WebSocket\r\n"
       "connection: keep-alive, upgrade\r\nsec-websocket-key:  dGhlIHNhbXBsZSBub25jZQ==  \r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       kAccepted, ""},
      {"version 8", Request({"Sec-WebSocket-Version: 8"}), kAccepted, ""},
      {"bare LF line ends", "GET /chat HTTP/1.1\nHost: h\nUpgrade: websocket\nConnection: Upgrade\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\nSec-WebSocket-Version: 13\n\n",
       kAccepted, ""},
      {"empty lines before the request line", "\r\n\n" + Request(), kAccepted, ""},
      {"the client's first choice that the server serves",
       Request({"Sec-WebSocket-Protocol: chat, superchat"}), AcceptedWith("Sec-WebSocket-Protocol: chat"), "",
       [](auto& c) { c.Protocol = "superchat,chat"; }},
      {"repeated protocol lines are one list", Request({"Sec-WebSocket-Protocol: x", "+Sec-WebSocket-Protocol: superchat"}),
       AcceptedWith("Sec-WebSocket-Protocol: superchat"), "", [](auto& c) { c.Protocol = "superchat"; }},
      {"no served sub-protocol", Request({"Sec-WebSocket-Protocol: json"}), bad,
       "Error Protocol: json\n not supported."},
      {"permessage-deflate offer", Request({"Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits=10"}),
       AcceptedWith("Sec-WebSocket-Extensions: permessage-deflate;server_max_window_bits=10", false), ""},
      {"extension offer that cannot be read",
       Request({"Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits=99"}), bad,
       "Error Decoding Header: WebSocket-Extensions Invalid Value for WindowBits 99"},
      {"same-origin page under a name of the server", Request({"Origin: http://server.example.com"}), kAccepted, "",
       [](auto& c) { c.ServerHostNames = "other.example.org, server.example.com"; }},
      {"same-origin page under the local address", Request({"Host: 127.0.0.1:8080", "Origin: http://127.0.0.1:8080"}),
       kAccepted, ""},
      // A page on server.example.com whose name now points at this machine: the same
      // origin by every other test, but its Host is no name of this server.
      {"same-origin page under a name that is not the server's (DNS rebinding)",
       Request({"Origin: http://server.example.com"}), Refused(403, "Forbidden"),
       "Origin http://server.example.com not allowed"},
      {"a request without Origin under any name", Request({"Host: anything.example:1"}), kAccepted, ""},
      // The request of RFC 6455 1.2 comes from a page on another site.
      {"cross-origin page", Request({"Origin: http://example.com"}), Refused(403, "Forbidden"),
       "Origin http://example.com not allowed"},
      {"cross-origin page, every origin allowed", Request({"Origin: http://example.com"}), kAccepted, "",
       [](auto& c) { c.ServerOriginsAllowed = "*"; }},
      {"cross-origin page, listed", Request({"Origin: HTTP://App.Example.com"}), kAccepted, "",
       [](auto& c) { c.ServerOriginsAllowed = "https://x.org, http://*.example.com"; }},
      {"missing Host", Request({"-Host"}), bad, "Error Decoding Header: Host"},
      {"two Host lines", Request({"+Host: other.example.com"}), bad, "Error Decoding Header: Host"},
      {"missing Upgrade", Request({"-Upgrade"}), bad, "Error Decoding Header: WebSocket"},
      {"Upgrade websocket2", Request({"Upgrade: websocket2"}), bad, "Error Decoding Header: WebSocket"},
      {"Connection keep-alive only", Request({"Connection: keep-alive"}), bad, "Error Decoding Header: Upgrade"},
      {"no key at all", Request({"-Sec-WebSocket-Key", "-Sec-WebSocket-Version"}), bad,
       "Error Decoding Header: WebSocket-Key"},
      {"key of 15 bytes", Request({"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ"}), bad,
       "Error Decoding Header: WebSocket-Key"},
      {"key that is not Base64", Request({"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZ!=="}), bad,
       "Error Decoding Header: WebSocket-Key"},
      {"version 12", Request({"Sec-WebSocket-Version: 12"}), version, "Error Decoding Header: WebSocket Version"},
      {"no version", Request({"-Sec-WebSocket-Version"}), version, "Error Decoding Header: WebSocket Version"},
      {"HTTP/1.0", Request({}, "GET /chat HTTP/1.0"), bad, "Error Decoding Header: GET"},
      {"no HTTP version", Request({}, "GET /chat"), bad, "Error Decoding Header: GET"},
      {"POST", Request({}, "POST /chat HTTP/1.1"), bad, "Error Decoding Header: GET"},
      {"header line without a colon", Request({"Broken line"}), bad, "Error Decoding Header: malformed header line"},
      {"folded header line", Request({"X-A: 1", "+ folded: 2"}), bad, "Error Decoding Header: malformed header line"},
      {"CR inside a value", Request({"X-A: 1\r2"}), bad, "Error Decoding Header: malformed header line"},
      {"two Origin lines", Request({"Origin: http://127.0.0.1:8080", "+Origin: http://evil.example"}), bad,
       "Error Decoding Header: Origin"},
      {"two Sec-WebSocket-Origin lines",
       Request({"Sec-WebSocket-Origin: http://127.0.0.1:8080", "+Sec-WebSocket-Origin: http://evil.example"}), bad,
       "Error Decoding Header: Origin"},
      {"NUL inside a value", Request({std::string("X-A: 1\0" "2", 8)}), bad,
       "Error Decoding Header: malformed header line"},
      {"an upgrade that declares a body", Request({"Content-Length: 5"}) + "hello", bad,
       "Error Decoding Header: an upgrade request carries no body"},
      {"an upgrade in chunked coding", Request({"Transfer-Encoding: chunked"}) + "0\r\n\r\n", bad,
       "Error Decoding Header: an upgrade request carries no body"},
      {"an empty body declared", Request({"Content-Length: 00"}), kAccepted, ""},
      {"garbage", Hex("16 03 01 02 00 01 00 01 fc 03 03") + "\r\n\r\n", bad, "Error Decoding Header: GET"},
      {"the draft's hixie-76 example", kHixieRequest, HixieAnswer("ws"), "",
       [](auto& c) {
         c.Protocol = "sample";
         c.ServerHostNames = "example.com";
       }},
      {"hixie-76 under a name that is not the server's (DNS rebinding)", kHixieRequest, Refused(403, "Forbidden"),
       "Origin http://example.com not allowed", [](auto& c) { c.Protocol = "sample"; }},
      {"hixie-76 over TLS", kHixieRequest, HixieAnswer("wss"), "", [](auto& c) {
         c.Protocol = "sample";
         c.ServerSSL = true;
         c.ServerOriginsAllowed = "http://example.com";
       }},
      {"hixie-76 switched off", kHixieRequest, version, "Error Handshake: hixie-76 is not enabled on this server",
       [](auto& c) { c.ServerSpecifications.Drafts.Hixie76 = false; }},
      {"RFC 6455 switched off", Request(), Refused(426, "Upgrade Required"),
       "Error Handshake: RFC 6455 is not enabled on this server",
       [](auto& c) { c.ServerSpecifications.RFC6455 = false; }},
      // 4146546016 / 5 is not a whole number.
      {"hixie-76 key that does not divide", "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                                            "Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 6\r\n"
                                            "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U",
       bad, "Error Decoding Header: WebSocket-Key1"},
      {"a head above its limit", Request({"X-Big: " + std::string(1 << 20, 'a')}),
       Refused(431, "Request Header Fields Too Large"), "Error Decoding Header: request head too large"},
      {"a head without its empty line", Request().substr(0, Request().size() - 2),
       Refused(408, "Request Timeout"), "Error Decoding Header: request head not complete in time",
       [](auto& c) { c.RequestHeadTimeOutMs = 100; }},
      {"hixie-76 key bytes that never come", kHixieRequest.substr(0, kHixieRequest.size() - 8),
       Refused(408, "Request Timeout"), "Error Decoding Header: request head not complete in time",
       [](auto& c) { c.RequestHeadTimeOutMs = 100; }},
  };
}

TEST(ServerHandshake, EachRequestGetsItsExactAnswer) {
  for (const HandshakeCase& c : HandshakeCases()) {
    Link link;
    if (c.setup) c.setup(*link.Connection);
    link.Peer->Write(c.request);
    EXPECT_EQ(link.Read(), c.error) << c.name;
    EXPECT_EQ(link.Answer(), c.answer) << c.name;
    const bool accepted = c.error.empty();
    EXPECT_EQ(link.Connection->Enabled(), accepted) << c.name;
    EXPECT_EQ(link.Connection->Disconnected(), !accepted) << c.name;
    EXPECT_EQ(link.Events, accepted ? std::vector<std::string>{"update:1"} : std::vector<std::string>{}) << c.name;
  }
}

TEST(ServerHandshake, FramesSentWithTheRequestStayForTheFrameReader) {
  // A client's first message ("hi", masked with 01 02 03 04) in the same write as its request.
  Link link;
  link.Peer->Write(Request() + Hex("81 82 01 02 03 04 69 6b"));
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Answer(), kAccepted);
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Events, (std::vector<std::string>{"update:1", "text:hi"}));
}

TEST(ServerHandshake, ARequestArrivingByteByByteIsReadWhole) {
  for (const std::string& request : {Request() + Hex("81 82 01 02 03 04 69 6b"), kHixieRequest}) {
    Link link;
    link.Connection->Protocol = "sample";
    link.Connection->ServerHostNames = "example.com";
    std::thread client([&link, request] {
      for (char c : request) {
        link.Peer->Write(std::string(1, c));
        std::this_thread::yield();
      }
    });
    EXPECT_EQ(link.Read(), "");
    client.join();
    EXPECT_TRUE(link.Connection->Enabled());
    if (request == kHixieRequest) {
      EXPECT_EQ(link.Answer(), HixieAnswer("ws"));
    } else {
      while (link.Local->CheckForDataOnSource(10)) {
      }
      EXPECT_EQ(link.Read(), "");
      EXPECT_EQ(link.Events, (std::vector<std::string>{"update:1", "text:hi"}));
    }
  }
}

TEST(ServerHandshake, TheRequestTargetIsKeptWholeWhateverItHolds) {
  Link link;
  link.Peer->Write(Request({}, "GET /HTTP/1.1/x?q=HTTP%20/1.0 HTTP/1.1"));
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Connection->URL(), "/HTTP/1.1/x?q=HTTP%20/1.0");
  ASSERT_NE(link.Connection->Handshake(), nullptr);
  EXPECT_EQ(link.Connection->Handshake()->Get, "/HTTP/1.1/x?q=HTTP%20/1.0");
}

TEST(ServerHandshake, AHandshakeHandlerEditsTheAnswerButCannotBreakItsLines) {
  Link link;
  link.Connection->OnHandshake = [](const TvrxWSConnectionPtr&, TvrxStringList& aHeaders) {
    aHeaders.push_back("X-Hello: 1");
  };
  link.Peer->Write(Request());
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Answer(), AcceptedWith("X-Hello: 1", false));

  Link broken;
  broken.Connection->OnHandshake = [](const TvrxWSConnectionPtr&, TvrxStringList& aHeaders) {
    aHeaders.push_back("X-Hello: 1\r\nSet-Cookie: a=b");
  };
  broken.Peer->Write(Request());
  EXPECT_EQ(broken.Read(), "Error Handshake: line break in an answer line");
  EXPECT_EQ(broken.Answer(), Refused(500, "Internal Server Error"));
  EXPECT_FALSE(broken.Connection->Enabled());
}

TEST(ServerHandshake, AnAuthenticationCloseCodeClosesRightAfterTheAnswer) {
  Link link;
  link.Connection->SetAuthenticationCloseCode(4001);
  link.Peer->Write(Request());
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Answer(), kAccepted + Hex("88 02 0f a1"));
}

TEST(ServerHandshake, APeerThatLeavesMidHeadGetsNoAnswer) {
  Link link;
  link.Peer->Write("GET /chat HTTP/1.1\r\nHost: a\r\n");
  link.Peer->Close();
  EXPECT_EQ(link.Read(), "Error Decoding Header: request head not complete in time");
  EXPECT_TRUE(link.Connection->Disconnected());
  EXPECT_EQ(link.Local->PendingForPeer(), 0u);
}

TEST(ServerHandshake, TheHandshakeRunsOnce) {
  Link link;
  link.Peer->Write(Request({"-Host"}));
  EXPECT_EQ(link.Read(), "Error Decoding Header: Host");
  link.Answer();
  link.Peer->Write(Request());
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Answer(), "");
  EXPECT_FALSE(link.Connection->Enabled());
}

TEST(ServerHandshake, AHeadReadByTheServerIsUsedAsItIs) {
  Link link;
  link.Connection->HeadersRequest() = {"GET /pre HTTP/1.1", "Host: h", "Upgrade: websocket",
                                       "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                       "Sec-WebSocket-Version: 13"};
  EXPECT_EQ(link.Read(), "");
  EXPECT_EQ(link.Answer(), kAccepted);
  EXPECT_EQ(link.Connection->URL(), "/pre");
}

TEST(SubProtocol, TheClientsOrderWinsAndNamesAreComparedWithoutBlanksOrCase) {
  struct {
    const char* offered;
    const char* served;
    bool ok;
    const char* chosen;
  } const cases[] = {
      {"chat,superchat", "superchat,chat", true, "chat"},
      {"chat, superchat", "superchat", true, "superchat"},
      {" Chat ", "chat", true, "Chat"},
      {"", "chat", true, ""},
      {" , ", "chat", true, ""},
      {"json", "", false, ""},
      {"json, xml", "chat", false, ""},
  };
  for (const auto& c : cases) {
    std::string chosen = "old";
    EXPECT_EQ(vrxSelectProtocol(c.offered, c.served, chosen), c.ok) << c.offered;
    EXPECT_EQ(chosen, c.chosen) << c.offered;
  }
  EXPECT_EQ(vrxOfferedProtocolsText("json, xml"), "json\nxml\n");
}

TEST(Origin, OnlyTheServersOwnOriginUnlessAListSaysOtherwise) {
  const TvrxServerOrigin plain{false, "localhost:8080", "127.0.0.1", 8080, ""};
  const TvrxServerOrigin tls{true, "chat.example.com", "10.0.0.5", 443, "chat.example.com"};
  const TvrxServerOrigin v6{false, "[::1]:9000", "::1", 9000, ""};
  // The name of the page's own site, pointed at this machine (DNS rebinding).
  const TvrxServerOrigin rebound{false, "evil.example:8080", "127.0.0.1", 8080, ""};
  const TvrxServerOrigin reboundNamed{false, "evil.example:8080", "127.0.0.1", 8080, "*.other, EVIL.example"};
  struct {
    const char* origin;
    const char* allowed;
    const TvrxServerOrigin& server;
    bool ok;
  } const cases[] = {
      {"", "", plain, true},
      {"http://localhost:8080", "", plain, true},
      {"http://127.0.0.1:8080", "", plain, true},
      {"http://[::1]:8080", "", plain, true},
      {"HTTP://LOCALHOST:8080", "", plain, true},
      {"http://localhost:8080/", "", plain, true},
      {"http://localhost:8081", "", plain, false},
      {"http://localhost", "", plain, false},
      {"https://localhost:8080", "", plain, false},
      {"http://evil.example", "", plain, false},
      {"http://localhost:8080.evil.example", "", plain, false},
      {"http://localhost:8080@evil.example", "", plain, false},
      {"null", "", plain, false},
      {"https://chat.example.com", "", tls, true},
      {"https://chat.example.com:443", "", tls, true},
      {"https://10.0.0.5", "", tls, true},
      {"http://chat.example.com", "", tls, false},
      {"http://localhost:9000", "", v6, true},
      {"http://evil.example", "*", plain, true},
      {"http://evil.example", "http://*.example", plain, true},
      {"http://localhost:8080", "https://app.example.com", plain, false},
      {"https://app.example.com", " http://x , HTTPS://APP.example.com ", plain, true},
      {"http://evil.example:8080", "", rebound, false},
      {"http://evil.example:8080", "", reboundNamed, true},
      {"", "", rebound, true},
      {"http://evil.example:8080", "*", rebound, true},
      {"http://evil.example:8080", "http://evil.example:8080", rebound, true},
      {"http://evil.example:8080", "http://*.example:*", rebound, true},
      {"http://evil.example:8080", "https://app.example.com", rebound, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vrxIsOriginAllowed(c.origin, c.allowed, c.server), c.ok) << c.origin << " / " << c.server.Host;
}

TEST(Origin, TheHostNamesThisServer) {
  struct {
    const char* host;
    const char* localIP;
    const char* names;
    const char* originsAllowed;
    bool ok;
  } const cases[] = {
      {"localhost:8080", "10.0.0.5", "", "", true},
      {"LOCALHOST", "10.0.0.5", "", "", true},
      {"127.0.0.1:1", "10.0.0.5", "", "", true},
      {"[::1]:8080", "10.0.0.5", "", "", true},
      {"10.0.0.5:8080", "10.0.0.5", "", "", true},
      {"10.0.0.5", "::ffff:10.0.0.5", "", "", true},
      {"[fe80::1]:80", "fe80::1", "", "", true},
      {"10.0.0.6:8080", "10.0.0.5", "", "", false},
      {"10.0.0.6:8080", "10.0.0.5", "10.0.0.6", "", true},
      {"[fd00::2]:80", "10.0.0.5", "[fd00::2]", "", true},
      {"chat.example.com", "10.0.0.5", "", "", false},
      {"chat.example.com", "10.0.0.5", "*.example.com", "", true},
      {"chat.example.com:8443", "10.0.0.5", "http://chat.example.com:8443/", "", true},
      {"chat.example.com", "10.0.0.5", "", "https://chat.example.com", true},
      {"chat.example.com", "10.0.0.5", "", "https://*.example.com:*", true},
      {"chat.example.com", "10.0.0.5", "", "https://app.example.com", false},
      {"chat.example.com", "10.0.0.5", "", "*", true},
      {"localhost.evil.example", "10.0.0.5", "", "", false},
      {"evil.example@localhost", "10.0.0.5", "", "", false},
      {"", "10.0.0.5", "*", "*", false},
      {"localhost:99999", "10.0.0.5", "", "", false},
  };
  for (const auto& c : cases) {
    const TvrxServerOrigin server{false, c.host, c.localIP, 8080, c.names};
    EXPECT_EQ(vrxIsServerHost(server, c.originsAllowed), c.ok) << c.host << " / " << c.names << " / " << c.originsAllowed;
  }
}

}  // namespace
}  // namespace server_handshake_test
}  // namespace vrx
