// The client's opening handshake over the in-memory IO handler pair: the exact
// request for a table of option sets, refused request values, a table of server
// answers, answers cut and joined with the first frame, the cap and the time-out of
// the answer, and redirects.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connections/client/vrxWebSocket_Client_Connection.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace client_handshake_test {
namespace {

// A client connection bound to one end of a pair; the test plays the server.
struct ClientLink {
  // Local is the client's end of the in-memory pair and goes to the connection in Initialize. Peer
  // is the test's end: the test reads the client's request from it and writes the server's answer
  // into it.
  std::shared_ptr<TIdIOHandlerMemory> Local, Peer;
  // A fresh client per ClientLink, so no key, buffered input or handshake state carries over from
  // one table case to the next.
  std::shared_ptr<TvrxWSConnectionClient> Connection = std::make_shared<TvrxWSConnectionClient>();
  // Filled by the two handlers below in the order they fire, so a test can check that "enabled"
  // came before the first text frame and that a failed handshake fired nothing.
  std::vector<std::string> Events;

  // Sets the defaults every case starts from: an RFC 6455 client that masks its frames, for host
  // example.com. A case's Prepare runs after this, so it changes only what differs from these
  // defaults.
  ClientLink() {
    std::tie(Local, Peer) = TIdIOHandlerMemory::Pair();
    Connection->Transport = trpRFC6455;
    Connection->Masked = true;
    Connection->ReadTimeOut = 0;
    Connection->Host = "example.com";
    // Client mode is the side that offers extensions in its request and checks the server's
    // answer; the permessage-deflate cases depend on it.
    Connection->Extensions().SetMode(appClient);
    Connection->OnEnabled = [this](TvrxWSConnectionClient&) { Events.push_back("enabled"); };
    Connection->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) {
      Events.push_back("text:" + aText);
    };
  }
  // Wraps the client's end in a TCP connection and starts the client on it. The tests show that
  // this writes the request and makes the key for RFC 6455, enables raw TCP at once, and raises
  // before writing anything when a request line is refused.
  void Initialize() { Connection->DoInitialize(std::make_shared<TIdTCPConnection>(Local)); }
  // The request bytes as the server receives them.
  std::string Request() {
    std::string out;
    // Polls with a zero wait until nothing more arrives, moving everything the client wrote into
    // Peer's buffer. ReadBuffered with -1 then takes it all, so the whole request comes back as
    // one string; after a refused request it comes back empty.
    while (Peer->CheckForDataOnSource(0)) {
    }
    Peer->ReadBuffered(out, -1);
    return out;
  }
  // Derived from the key the client made, so an answer built before Initialize carries another
  // value. Its length does not depend on the key: under RFC 6455 it is the Base64 of a 20-byte
  // SHA-1 digest, always 28 characters. The cap test relies on that.
  std::string Accept() const { return vrxGetAcceptKey(Connection->Key()); }
  // A good answer with extra header lines.
  std::string Answer(const std::string& aExtra = {}) const {
    // Status line, the two upgrade headers and the accept line, then aExtra, then the empty line
    // that ends the header block. aExtra must bring its own CRLF after each of its lines.
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + Accept() + "\r\n" + aExtra + "\r\n";
  }
  // The read thread's pass when input may be waiting.
  void Read() { Connection->ReadData(false); }
};

// What a raised exception said, with its class: "TvrxWSException: text".
template <class F>
std::string Raised(F&& aCall) {
  // Only exceptions derived from Exception are caught; anything else leaves the test. The class
  // name goes first so that a handshake error (TvrxWSException) can be told apart from a plain
  // Exception or a closed connection.
  try {
    aCall();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  // A call that returns normally gives "nothing", which the table cases compare against instead of
  // an event.
  return "nothing";
}

// Each case gives the exact request lines in order. The key is random, so it stands in the table
// as a placeholder and is swapped for the link's real key before comparing.
TEST(ClientHandshake, RequestFromATableOfOptionSets) {
  using Setup = std::function<void(TvrxWSConnectionClient&)>;
  // The placeholder is matched by equality in the loop below, so it must appear exactly like this
  // in each Lines list.
  const std::string key = "Sec-WebSocket-Key: {key}";
  const struct {
    const char* Name;
    Setup Prepare;
    std::vector<std::string> Lines;
  } cases[] = {
      {"defaults", [](auto&) {},
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Sec-WebSocket-Version: 13"}},
      {"path with query on another port",
       [](auto& c) {
         // No leading slash is given, yet the request line shows "/chat?room=1": the options add
         // the slash, as ClientOptions checks below.
         c.Options().SetParameters("chat?room=1");
         // A port other than 80 on a plain connection is named in both Host and Origin.
         c.ServerPort = 8080;
       },
       {"GET /chat?room=1 HTTP/1.1", "Host: example.com:8080", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com:8080", "Sec-WebSocket-Version: 13"}},
      {"IPv6 host in brackets",
       [](auto& c) {
         // An IPv6 literal is put in brackets before the port in Host and Origin.
         c.Host = "::1";
         c.ServerPort = 9001;
       },
       {"GET / HTTP/1.1", "Host: [::1]:9001", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://[::1]:9001", "Sec-WebSocket-Version: 13"}},
      {"TLS on its default port",
       [](auto& c) {
         // With TLS on 443 the port is left out and the origin scheme becomes https.
         c.TLS = true;
         c.ServerPort = 443;
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: https://example.com", "Sec-WebSocket-Version: 13"}},
      {"TLS on port 80 names the port",
       [](auto& c) {
         // Port 80 is only the plain default, so under TLS it is named like any other port.
         c.TLS = true;
         c.ServerPort = 80;
       },
       {"GET / HTTP/1.1", "Host: example.com:80", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: https://example.com:80", "Sec-WebSocket-Version: 13"}},
      {"plain on port 443 names the port", [](auto& c) { c.ServerPort = 443; },
       {"GET / HTTP/1.1", "Host: example.com:443", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com:443", "Sec-WebSocket-Version: 13"}},
      {"sub-protocols trimmed, given origin",
       [](auto& c) {
         // Blanks and empty list items are dropped and the rest joined with ", ". A given Origin
         // replaces the one built from host and port.
         c.Protocol = " chat ,superchat,, ";
         c.Options().Origin = "https://app.example";
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: https://app.example", "Sec-WebSocket-Protocol: chat, superchat", "Sec-WebSocket-Version: 13"}},
      {"permessage-deflate offered", [](auto& c) { c.Extensions().PerMessage_Deflate().SetEnabled(true); },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
        "Sec-WebSocket-Version: 13"}},
      {"Basic credentials",
       [](auto& c) {
         // The user and password are joined with a colon and Base64-encoded: "u:p:w" gives
         // dTpwOnc=. A colon inside the password is sent as it is.
         c.Authentication().Enabled = true;
         c.Authentication().Basic.Enabled = true;
         c.Authentication().User = "u";
         c.Authentication().Password = "p:w";
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Authorization: Basic dTpwOnc=", "Sec-WebSocket-Version: 13"}},
      {"a token wins over Basic: one Authorization line",
       [](auto& c) {
         // Basic is on with a user as well, yet the request carries only one Authorization line,
         // the Bearer one.
         c.Authentication().Enabled = true;
         c.Authentication().Basic.Enabled = true;
         c.Authentication().User = "u";
         c.Authentication().Token.Enabled = true;
         c.Authentication().Token.AuthToken = "tok";
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Authorization: Bearer tok", "Sec-WebSocket-Version: 13"}},
      {"token switched on without a token sends none",
       [](auto& c) {
         // With no token set, no Authorization line is written even though Token is on.
         c.Authentication().Enabled = true;
         c.Authentication().Token.Enabled = true;
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Sec-WebSocket-Version: 13"}},
      {"authentication off sends no credentials",
       [](auto& c) {
         // The master Enabled switch stays false, so the Basic settings under it send nothing.
         c.Authentication().Basic.Enabled = true;
         c.Authentication().User = "u";
       },
       {"GET / HTTP/1.1", "Host: example.com", "Upgrade: websocket", "Connection: Upgrade", key,
        "Origin: http://example.com", "Sec-WebSocket-Version: 13"}},
  };
  // The expected text is the lines joined with CRLF, plus the empty line that ends the request.
  // Enabled must still be false, because no answer has been read yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClientLink link;
    c.Prepare(*link.Connection);
    link.Initialize();
    std::string expected;
    for (const std::string& line : c.Lines)
      expected += (line == key ? "Sec-WebSocket-Key: " + link.Connection->Key() : line) + "\r\n";
    EXPECT_EQ(link.Request(), expected + "\r\n");
    EXPECT_FALSE(link.Connection->Enabled());
  }
}

// Sixteen random bytes make 24 Base64 characters: six groups of four, the last padded with "==".
TEST(ClientHandshake, KeysAreSixteenRandomBytes) {
  ClientLink a, b;
  a.Initialize();
  b.Initialize();
  // Two links must get different keys; a fixed key would fail here.
  EXPECT_NE(a.Connection->Key(), b.Connection->Key());
  for (const auto* link : {&a, &b}) {
    const TBytes bytes = vrxDecodeBase64ToBytes(link->Connection->Key());
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(link->Connection->Key().size(), 24u);
    for (uint8_t byte : bytes) EXPECT_LT(byte, 255);
  }
}

// The message names the request line that was refused. Request() being empty afterwards shows that
// the check runs on all lines before anything is written.
TEST(ClientHandshake, RefusesLineBreaksAndNulBeforeSendingAnything) {
  using Setup = std::function<void(TvrxWSConnectionClient&)>;
  const struct {
    const char* Name;
    Setup Prepare;
    int Line;
  } cases[] = {
      {"path", [](auto& c) { c.Options().SetParameters("/a\r\nX-Evil: 1"); }, 1},
      {"host", [](auto& c) { c.Host = "h\nX: 1"; }, 2},
      {"origin", [](auto& c) { c.Options().Origin = "http://o\r"; }, 6},
      {"sub-protocol with NUL", [](auto& c) { c.Protocol = std::string("chat\0x", 6); }, 7},
      {"token",
       [](auto& c) {
         c.Authentication().Enabled = true;
         c.Authentication().Token.Enabled = true;
         c.Authentication().Token.AuthToken = "t\r\nX: 1";
       },
       7},
      {"token name",
       [](auto& c) {
         c.Authentication().Enabled = true;
         c.Authentication().Token.Enabled = true;
         c.Authentication().Token.AuthName = "Bearer\n";
         c.Authentication().Token.AuthToken = "t";
       },
       7},
      {"a line added by OnHandshake",
       [](auto& c) {
         c.OnHandshake = [](const TvrxWSConnectionPtr&, TvrxStringList& aLines) { aLines.push_back("X: a\nb"); };
       },
       8},
      {"an empty line added by OnHandshake",
       [](auto& c) {
         c.OnHandshake = [](const TvrxWSConnectionPtr&, TvrxStringList& aLines) {
           aLines.insert(aLines.begin() + 2, "");
         };
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClientLink link;
    c.Prepare(*link.Connection);
    EXPECT_EQ(Raised([&] { link.Initialize(); }),
              "TvrxWSException: Handshake Error: Invalid Request Line " + std::to_string(c.Line));
    EXPECT_EQ(link.Request(), "");
  }
}

// A line added by OnHandshake counts as an offer: the answer may then choose "added", and the
// connection takes it as its Protocol.
TEST(ClientHandshake, OnHandshakeMayChangeTheRequestAndWhatItOffers) {
  ClientLink link;
  link.Connection->OnHandshake = [](const TvrxWSConnectionPtr&, TvrxStringList& aLines) {
    aLines.push_back("Sec-WebSocket-Protocol: added");
  };
  link.Initialize();
  // Searching with the trailing "\r\n\r\n" proves the added line is the last one before the empty
  // line.
  EXPECT_NE(link.Request().find("\r\nSec-WebSocket-Protocol: added\r\n\r\n"), std::string::npos);
  link.Peer->Write(link.Answer("Sec-WebSocket-Protocol: added\r\n"));
  link.Read();
  EXPECT_TRUE(link.Connection->Enabled());
  EXPECT_EQ(link.Connection->Protocol, "added");
}

// Every case gets a fresh link, its request is dropped, and one answer is fed to one read pass.
// The result is either "enabled" or the exact exception text.
TEST(ClientHandshake, AnswersFromATable) {
  using Setup = std::function<void(TvrxWSConnectionClient&)>;
  using Build = std::function<std::string(const ClientLink&)>;
  const Setup none = [](auto&) {};
  const Setup offerChats = [](auto& c) { c.Protocol = "chat, superchat"; };
  const Setup offerDeflate = [](auto& c) { c.Extensions().PerMessage_Deflate().SetEnabled(true); };
  // A vector rather than a const array, because the bad deflate answers below are appended to it
  // as more cases.
  struct TCase {
    std::string Name;
    Setup Prepare;
    Build Answer;
    std::string Result;  // "enabled" or the raised exception
  };
  // Note the two exception classes in the results. An answer whose status is not 101 raises a
  // plain Exception quoting its status line; 300, 304 and a 302 without Location fall under this
  // too. Bad header values raise TvrxWSException. A 301 or 307 with a Location but no OnRedirect
  // handler raises "Redirect to" with the location as sent.
  std::vector<TCase> cases = {
      {"good", none, [](auto& l) { return l.Answer(); }, "enabled"},
      {"names in any case, blanks around values, a Connection list", none,
       [](auto& l) {
         // Header names match in any case and values are trimmed, so "  WebSocket " and "upgrade"
         // inside a Connection list are accepted, as is no blank after a colon.
         return "HTTP/1.1 101 Switching Protocols\r\nupgrade:  WebSocket \r\nCONNECTION: keep-alive, upgrade\r\n"
                "sec-websocket-accept:" + l.Accept() + "\r\n\r\n";
       },
       "enabled"},
      {"bare LF line ends", none,
       [](auto& l) {
         // Bare LF line ends are accepted, and so is a reason phrase other than "Switching
         // Protocols": only the code 101 counts.
         return "HTTP/1.1 101 OK\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Accept: " + l.Accept() +
                "\n\n";
       },
       "enabled"},
      {"wrong accept key", none,
       [](auto&) {
         // A fixed accept value cannot match the random key this link made.
         return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       },
       "TvrxWSException: Handshake Error: Invalid Accept Key"},
      {"accept key missing", none,
       [](auto&) { return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"); },
       "TvrxWSException: Handshake Error: Invalid Accept Key"},
      {"accept key twice", none,
       [](auto& l) { return l.Answer("Sec-WebSocket-Accept: " + l.Accept() + "\r\n"); },
       "TvrxWSException: Handshake Error: Invalid Accept Key"},
      {"101 without Upgrade", none,
       [](auto& l) { return "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + l.Accept() + "\r\n\r\n"; },
       "TvrxWSException: Error Decoding Header: Upgrade"},
      {"101 without Connection", none,
       [](auto& l) { return "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + l.Accept() + "\r\n\r\n"; },
       "TvrxWSException: Error Decoding Header: Upgrade"},
      {"Upgrade h2c", none,
       [](auto& l) {
         // A 101 whose Upgrade names another protocol is refused with the same error as a missing
         // header.
         return "HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + l.Accept() +
                "\r\n\r\n";
       },
       "TvrxWSException: Error Decoding Header: Upgrade"},
      {"Connection without the upgrade token", none,
       [](auto& l) {
         // "Upgraded" is not the upgrade token: Connection tokens are compared whole, not by
         // prefix.
         return "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgraded\r\nSec-WebSocket-Accept: " +
                l.Accept() + "\r\n\r\n";
       },
       "TvrxWSException: Error Decoding Header: Upgrade"},
      {"200 with 101 in its reason", none, [](auto&) { return std::string("HTTP/1.1 200 OK 101\r\n\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 200 OK 101]"},
      {"200", none, [](auto&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 200 OK]"},
      {"300 is no redirect", none,
       [](auto&) { return std::string("HTTP/1.1 300 Multiple Choices\r\nLocation: /x\r\n\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 300 Multiple Choices]"},
      {"304 is no redirect", none,
       [](auto&) { return std::string("HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 304 Not Modified]"},
      {"301 without a handler", none,
       [](auto&) { return std::string("HTTP/1.1 301 Moved\r\nLocation: ws://example.com/new\r\n\r\n"); },
       "TvrxWSException: Redirect to: ws://example.com/new"},
      {"307 with a relative location", [](auto& c) { c.Options().SetParameters("/chat/room?a=1"); },
       [](auto&) { return std::string("HTTP/1.1 307 Temporary Redirect\r\nlocation: other?x=1\r\n\r\n"); },
       "TvrxWSException: Redirect to: other?x=1"},
      {"302 without a location", none, [](auto&) { return std::string("HTTP/1.1 302 Found\r\n\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols [HTTP/1.1 302 Found]"},
      {"status line not first", none,
       [](auto& l) { return "Upgrade: websocket\r\n" + l.Answer(); },
       "Exception: Error Decoding Header: Switching Protocols [Upgrade: websocket]"},
      {"empty answer", none, [](auto&) { return std::string("\r\n"); },
       "Exception: Error Decoding Header: Switching Protocols []"},
      {"offered sub-protocol chosen", offerChats,
       [](auto& l) { return l.Answer("Sec-WebSocket-Protocol: superchat\r\n"); }, "enabled"},
      {"sub-protocol in other letter case", offerChats,
       [](auto& l) { return l.Answer("Sec-WebSocket-Protocol: Chat\r\n"); },
       "TvrxWSException: Protocol not supported Chat."},
      {"unknown sub-protocol", offerChats, [](auto& l) { return l.Answer("Sec-WebSocket-Protocol: mqtt\r\n"); },
       "TvrxWSException: Protocol not supported mqtt."},
      {"sub-protocol answered without an offer", none,
       [](auto& l) { return l.Answer("Sec-WebSocket-Protocol: chat\r\n"); },
       "TvrxWSException: Protocol not supported chat."},
      {"offer left unanswered", offerChats, [](auto& l) { return l.Answer(); },
       "TvrxWSException: Protocol not supported ."},
      {"two sub-protocols answered", offerChats,
       [](auto& l) { return l.Answer("Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Protocol: superchat\r\n"); },
       "TvrxWSException: Protocol not supported chat, superchat."},
      {"unoffered extension", none,
       [](auto& l) { return l.Answer("Sec-WebSocket-Extensions: permessage-deflate\r\n"); },
       "TvrxWSException: Extension not supported permessage-deflate."},
      {"another extension than the one offered", offerDeflate,
       [](auto& l) { return l.Answer("Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n"); },
       "TvrxWSException: Extension not supported x-webkit-deflate-frame."},
      {"offered extension accepted", offerDeflate,
       [](auto& l) {
         // A window size in the answer is accepted; the test below sees it as ClientMaxWindowBits
         // 10.
         return l.Answer("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=10\r\n");
       },
       "enabled"},
      {"every answer parameter once, a quoted value, the older server window name", offerDeflate,
       [](auto& l) {
         // A quoted value and the older serv_ spelling of the server's window parameter are
         // accepted when each parameter appears only once.
         return l.Answer("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=\"10\"; "
                         "serv_max_window_bits=12; client_no_context_takeover; server_no_context_takeover\r\n");
       },
       "enabled"},
  };
  // RFC 7692 5.1 and 7.1: answers a client must fail the connection over.
  const struct {
    // Extensions is the header value the server sends; Detail is the reason the client gives in
    // parentheses.
    const char* Name;
    std::string Extensions;
    std::string Detail;
  } badDeflateAnswers[] = {
      {"a parameter given twice", "permessage-deflate; server_no_context_takeover; server_no_context_takeover",
       "server_no_context_takeover given twice"},
      {"both spellings of the server's window", "permessage-deflate; server_max_window_bits=10; serv_max_window_bits=11",
       "server_max_window_bits given twice"},
      {"an unknown parameter", "permessage-deflate; method=lzma", "unknown parameter method"},
      {"a value on server_no_context_takeover", "permessage-deflate; server_no_context_takeover=1",
       "server_no_context_takeover with a value"},
      {"client_max_window_bits without a value", "permessage-deflate; client_max_window_bits",
       "client_max_window_bits without a value"},
      {"server_max_window_bits without a value", "permessage-deflate; server_max_window_bits",
       "server_max_window_bits without a value"},
      {"two permessage-deflate elements", "permessage-deflate, permessage-deflate; client_max_window_bits=9",
       "permessage-deflate answered twice"},
  };
  // The error names only the offending element, the part after the last ", ". In the last entry,
  // the ", " after the first "permessage-deflate" starts at index 18, so the element named begins
  // at index 20 and reads "permessage-deflate; client_max_window_bits=9". Values without ", " are
  // named whole.
  for (const auto& b : badDeflateAnswers) {
    const std::string item = b.Extensions.substr(b.Extensions.rfind(", ") == std::string::npos
                                                     ? 0
                                                     : b.Extensions.rfind(", ") + 2);
    // The entry is copied into the lambda, so each appended case keeps its own strings.
    cases.push_back({b.Name, offerDeflate,
                     [b](auto& l) { return l.Answer("Sec-WebSocket-Extensions: " + b.Extensions + "\r\n"); },
                     "TvrxWSException: Extension not supported " + item + " (" + b.Detail + ")."});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClientLink link;
    c.Prepare(*link.Connection);
    link.Initialize();
    // The request is read off and dropped; only the reaction to the answer is checked here.
    link.Request();
    link.Peer->Write(c.Answer(link));
    // One pass must finish or fail the handshake. On failure nothing may be enabled and no event
    // may fire.
    const std::string result = Raised([&] { link.Read(); });
    if (c.Result == "enabled") {
      EXPECT_EQ(result, "nothing");
      EXPECT_TRUE(link.Connection->Enabled());
      EXPECT_EQ(link.Events, std::vector<std::string>{"enabled"});
    } else {
      EXPECT_EQ(result, c.Result);
      EXPECT_FALSE(link.Connection->Enabled());
      EXPECT_TRUE(link.Events.empty());
    }
  }
}

// After a good answer, the chosen sub-protocol replaces the offered list, and the deflate settings
// come from the server's answer.
TEST(ClientHandshake, TheAgreedProtocolAndExtensionReachTheConnection) {
  ClientLink link;
  link.Connection->Protocol = "chat, superchat";
  link.Connection->Extensions().PerMessage_Deflate().SetEnabled(true);
  link.Initialize();
  link.Peer->Write(link.Answer("Sec-WebSocket-Protocol: superchat\r\n"
                               "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=10\r\n"));
  link.Read();
  EXPECT_EQ(link.Connection->Protocol, "superchat");
  EXPECT_TRUE(link.Connection->Extensions().PerMessage_Deflate().Active());
  EXPECT_EQ(link.Connection->Extensions().PerMessage_Deflate().ClientMaxWindowBits(), 10);
  // The parsed answer stays on the connection after the handshake, with its status code.
  ASSERT_NE(link.Connection->Handshake(), nullptr);
  EXPECT_EQ(link.Connection->Handshake()->StatusCode, 101);
}

// In RFC 6455 framing, 0x81 is a final text frame and 0x05 an unmasked length of 5, so the frame
// is 7 bytes. They must stay buffered after the handshake read, not be lost with the answer.
TEST(ClientHandshake, TheFirstFrameInTheSameReadAsTheAnswerIsKept) {
  ClientLink link;
  link.Initialize();
  link.Peer->Write(link.Answer() + "\x81\x05Hello");
  link.Read();
  EXPECT_TRUE(link.Connection->Enabled());
  EXPECT_EQ(link.Local->InputBufferSize(), 7u);
  // The read thread's next pass: input is buffered.
  link.Read();
  EXPECT_EQ(link.Events, (std::vector<std::string>{"enabled", "text:Hello"}));
}

// cut falls after "\r\n\r", one byte before the end of the empty line. The final "\n" and the
// frame come 50 ms later, and the single Read must wait for them instead of failing or parsing a
// partial answer.
TEST(ClientHandshake, AnAnswerCutInsideItsEmptyLineIsWaitedFor) {
  ClientLink link;
  link.Initialize();
  const std::string answer = link.Answer() + "\x81\x02Hi";
  const size_t cut = answer.find("\r\n\r\n") + 3;
  link.Peer->Write(answer.substr(0, cut));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Peer->Write(answer.substr(cut));
  });
  link.Read();
  // Joined before checking, so the late write has finished before the second read pass.
  late.join();
  EXPECT_TRUE(link.Connection->Enabled());
  link.Read();
  EXPECT_EQ(link.Events, (std::vector<std::string>{"enabled", "text:Hi"}));
}

// The answer sent has a 1 MiB header line. RecBytes shows reading stopped at 16384 bytes instead
// of taking it all.
TEST(ClientHandshake, AHugeAnswerIsRefusedAtItsCap) {
  ClientLink link;
  link.Initialize();
  link.Peer->Write("HTTP/1.1 101 Switching Protocols\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  EXPECT_EQ(Raised([&] { link.Read(); }), "TvrxWSException: Handshake Error: Answer Too Large");
  EXPECT_EQ(link.Connection->RecBytes.load(), 16384);

  ClientLink exact;
  // The cap is set before Initialize from an answer with the wrong accept value; this works
  // because the accept value is always 28 characters. An answer exactly at the cap is accepted.
  exact.Connection->Options().MaxHandshakeBytes = int32_t(exact.Answer().size());
  exact.Initialize();
  exact.Peer->Write(exact.Answer());
  exact.Read();
  EXPECT_TRUE(exact.Connection->Enabled());

  ClientLink over;
  over.Connection->Options().MaxHandshakeBytes = int32_t(over.Answer().size());
  over.Initialize();
  // The extra header adds 6 bytes, so this answer is 6 bytes over the same cap and is refused.
  over.Peer->Write(over.Answer("X: 1\r\n"));
  EXPECT_EQ(Raised([&] { over.Read(); }), "TvrxWSException: Handshake Error: Answer Too Large");
}

// The deadline is 150 ms. The 100 ms lower bound proves the read waited rather than failing at
// once.
TEST(ClientHandshake, SilenceAfterTheRequestEndsAtTheDeadline) {
  ClientLink link;
  link.Connection->Options().HandshakeTimeoutMs = 150;
  link.Initialize();
  EXPECT_FALSE(link.Connection->HandshakeTimedOut());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised([&] { link.Read(); }), "TvrxWSException: Handshake Error: No Answer");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // HandshakeTimedOut is false right after Initialize and true only once the deadline has passed.
  EXPECT_TRUE(link.Connection->HandshakeTimedOut());

  // Half an answer and then nothing is no answer either.
  ClientLink half;
  half.Connection->Options().HandshakeTimeoutMs = 100;
  half.Initialize();
  // A status line and one header with no empty line is still an unfinished answer, so it ends with
  // the same error at the deadline.
  half.Peer->Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n");
  EXPECT_EQ(Raised([&] { half.Read(); }), "TvrxWSException: Handshake Error: No Answer");
}

// When the peer closes mid-answer, the close itself ends the read: the error is the IO layer's
// closed-connection exception, not a handshake error.
TEST(ClientHandshake, APeerThatClosesBeforeAnsweringEndsTheRead) {
  ClientLink link;
  link.Initialize();
  link.Peer->Write("HTTP/1.1 101 Switching");
  link.Peer->Close();
  EXPECT_EQ(Raised([&] { link.Read(); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");
  EXPECT_FALSE(link.Connection->Enabled());
}

// The handler gets the Location as the server sent it; RedirectTarget is where the
// client goes.
TEST(ClientHandshake, RedirectsGoToTheHandlerUnlessTheyMustNotBeFollowed) {
  // Redirects is the number of hops already taken. At kvrxMaxRedirects the next hop is refused;
  // one below, it is followed.
  const struct {
    const char* Name;
    bool TLS;
    int32_t Redirects;
    std::string Location;
    std::string Result;  // the target URL or the raised exception
  } cases[] = {
      {"absolute", false, 0, "ws://other.example:8080/x", "ws://other.example:8080/x"},
      {"http reads as ws", false, 0, "http://other.example/x", "ws://other.example/x"},
      {"relative path", false, 0, "../up", "ws://example.com/up"},
      {"absolute path keeps host and port", false, 0, "/new?q=1", "ws://example.com/new?q=1"},
      {"https from TLS", true, 0, "https://other.example/", "wss://other.example/"},
      {"relative from TLS stays TLS", true, 0, "/b", "wss://example.com:8443/b"},
      {"TLS to plain", true, 0, "ws://other.example/", "TvrxWSException: Redirect refused: ws://other.example/"},
      {"TLS to http", true, 0, "http://example.com:8443/", "TvrxWSException: Redirect refused: http://example.com:8443/"},
      {"another scheme", false, 0, "ftp://example.com/", "TvrxWSException: Redirect refused: ftp://example.com/"},
      {"sixth hop", false, kvrxMaxRedirects, "/b", "TvrxWSException: Redirect refused: /b"},
      {"fifth hop", false, kvrxMaxRedirects - 1, "/b", "ws://example.com/b"},
  };
  // The starting path /a/b sets the base for relative locations: "../up" from /a/ goes to /up. A
  // TLS link sits on 8443, which is kept in the target; the plain link uses 80, which is left out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClientLink link;
    link.Connection->TLS = c.TLS;
    link.Connection->ServerPort = c.TLS ? 8443 : 80;
    link.Connection->Redirects = c.Redirects;
    link.Connection->Options().SetParameters("/a/b");
    std::string location = "none", target = "none";
    // The handler gets the Location exactly as sent, while RedirectTarget gives the resolved URL,
    // with http mapped to ws and https to wss.
    link.Connection->OnRedirect = [&](TvrxWSConnectionClient& aSender, const std::string& aLocation) {
      location = aLocation;
      target = aSender.RedirectTarget();
    };
    link.Initialize();
    link.Peer->Write("HTTP/1.1 302 Found\r\nLocation: " + c.Location + "\r\n\r\n");
    const std::string raised = Raised([&] { link.Read(); });
    // When a redirect is refused, the handler is never reached and the exception text is compared
    // instead of the target.
    EXPECT_EQ(raised == "nothing" ? target : raised, c.Result);
    if (raised == "nothing") {
      EXPECT_EQ(location, c.Location);
    }
    // Whether a redirect is followed or refused, the connection is never enabled by it.
    EXPECT_FALSE(link.Connection->Enabled());
  }
}

TEST(ClientHandshake, OriginsCompareSchemeHostAndPort) {
  // Host names compare in any case, ws equals http, and a missing port means the scheme's default
  // (80 plain, 443 TLS). Paths are ignored, but scheme, host and port must all match.
  EXPECT_TRUE(vrxSameOrigin("ws://Example.com/a", "http://example.com:80/b"));
  EXPECT_TRUE(vrxSameOrigin("wss://[::1]/a", "wss://[::1]:443"));
  EXPECT_FALSE(vrxSameOrigin("wss://example.com", "ws://example.com"));
  EXPECT_FALSE(vrxSameOrigin("ws://example.com:81", "ws://example.com"));
  EXPECT_FALSE(vrxSameOrigin("ws://a.example", "ws://b.example"));
}

TEST(ClientHandshake, RawTCPIsUsableAtOnceAndHTTP2FallsBackToTheUpgrade) {
  // Raw TCP has no handshake: Initialize enables the link at once, and nothing is written.
  ClientLink tcp;
  tcp.Connection->Transport = trpTCP;
  tcp.Initialize();
  EXPECT_TRUE(tcp.Connection->Enabled());
  EXPECT_EQ(tcp.Events, std::vector<std::string>{"enabled"});
  EXPECT_EQ(tcp.Request(), "");

  // RFC 8441 falls back to RFC 6455 over this transport, and Transport shows the switch; the
  // request then starts with the HTTP/1.1 GET line.
  ClientLink h2;
  h2.Connection->Transport = trpRFC8441;
  h2.Initialize();
  EXPECT_EQ(h2.Connection->Transport.load(), trpRFC6455);
  EXPECT_EQ(h2.Request().rfind("GET / HTTP/1.1\r\n", 0), 0u);
}

TEST(ClientHandshake, BeforeDisconnectIsRaisedOnce) {
  ClientLink link;
  link.Initialize();
  int calls = 0;
  // The handler is set after Initialize; the second Disconnect must not raise it again.
  link.Connection->OnBeforeDisconnect = [&](TvrxWSConnectionClient&) { ++calls; };
  link.Connection->Disconnect();
  link.Connection->Disconnect();
  EXPECT_EQ(calls, 1);
}

TEST(ClientOptions, ParametersBeginWithASlashAndCopiesAreDeep) {
  TvrxWSOptionsClient options;
  // An empty path reads as "/", and a path set without a slash gets one.
  EXPECT_EQ(options.GetParameters(), "/");
  options.SetParameters("chat?room=1");
  EXPECT_EQ(options.GetParameters(), "/chat?room=1");
  options.HandshakeTimeoutMs = 5;
  TvrxWSOptionsClient copy;
  copy.Assign(options);
  EXPECT_EQ(copy.GetParameters(), "/chat?room=1");
  EXPECT_EQ(copy.HandshakeTimeoutMs, 5);
  // Assigning from another options type is refused with EConvertError rather than copied in part.
  EXPECT_THROW(copy.Assign(TvrxWSAuthenticationClient_Options()), EConvertError);

  TvrxWSAuthenticationClient_Options auth;
  auth.Enabled = true;
  auth.User = "u";
  auth.Basic.Enabled = true;
  auth.Session.Enabled = true;
  auth.Session.ID = "session";
  auth.Token.AuthToken = "t";
  TvrxWSAuthenticationClient_Options authCopy;
  authCopy.Assign(auth);
  EXPECT_TRUE(authCopy.Enabled);
  EXPECT_EQ(authCopy.User, "u");
  EXPECT_TRUE(authCopy.Basic.Enabled);
  EXPECT_TRUE(authCopy.Session.Enabled);
  // What the session request fills in belongs to the source.
  EXPECT_EQ(authCopy.Session.ID, "");
  EXPECT_EQ(authCopy.Token.AuthToken, "t");

  TvrxWSLoadBalancerClient_Options balancer;
  balancer.Servers = {"wss:h:443"};
  TvrxWSLoadBalancerClient_Options balancerCopy;
  balancerCopy.Assign(balancer);
  // The balancer's server list is copied whole.
  EXPECT_EQ(balancerCopy.Servers, balancer.Servers);
}

}  // namespace
}  // namespace client_handshake_test
}  // namespace vrx
