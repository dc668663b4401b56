// The WebSocket client against independent servers on 127.0.0.1: python3-websockets
// and Node "ws" (the same commands, see ws_peers.py), plus raw peers for answers no
// real server gives. Each test is bounded in time.
#include "WSClientTestSupport.h"

#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <thread>

namespace vrx {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;
using test::WebSocketPeers;

// Fills aCount bytes that cycle through 23 values from aFirst: Bytes(3, 'a') is "abc", and index
// 24 gives 'a' + 1, so 'b'. With '\x01' the bytes run 1 to 23, which makes the payload binary.
std::string Bytes(size_t aCount, char aFirst) {
  std::string s(aCount, '\0');
  for (size_t i = 0; i < aCount; ++i) s[i] = char(aFirst + i % 23);
  return s;
}

// The scheme decides TLS (wss, https, tcps) and the default port (443 or 80), and tcp and tcps
// turn RFC 6455 off. A missing path becomes "/", a fragment is dropped, IPv6 brackets are
// stripped, and the scheme is matched without case while the host keeps its own.
TEST(WSClientURL, SchemesPortsAndPaths) {
  const struct {
    const char* URL;
    std::string Host;
    int32_t Port;
    bool TLS, RFC6455;
    std::string Parameters;
  } cases[] = {
      {"wss://h/chat?x=1", "h", 443, true, true, "/chat?x=1"},
      {"ws://h:8080", "h", 8080, false, true, "/"},
      {"WS://H:81/a#frag", "H", 81, false, true, "/a"},
      {"https://h/p", "h", 443, true, true, "/p"},
      {"http://h", "h", 80, false, true, "/"},
      {"tcp://h:5000", "h", 5000, false, false, "/"},
      {"tcps://h", "h", 443, true, false, "/"},
      {"ws://[::1]:9000/v6", "::1", 9000, false, true, "/v6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    // A fresh client for each case, so no setting from an earlier URL carries over.
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetURL(c.URL);
    EXPECT_EQ(client->Host, c.Host);
    EXPECT_EQ(client->Port, c.Port);
    EXPECT_EQ(client->TLS, c.TLS);
    EXPECT_EQ(client->Specifications().RFC6455, c.RFC6455);
    EXPECT_FALSE(client->Specifications().Drafts.Hixie76);
    EXPECT_EQ(client->Options().GetParameters(), c.Parameters);
  }
  // A port that is not a number fails conversion, while ports 0 and 65536 (outside 1 to 65535), an
  // unknown scheme and an empty host are refused by the component itself.
  const struct {
    const char* URL;
    const char* Error;
  } refused[] = {
      {"ws://h:abc/", "EConvertError: 'abc' is not a valid integer value"},
      {"ws://h:0/", "TvrxWSException: Invalid port: 0"},
      {"ws://h:65536/", "TvrxWSException: Invalid port: 65536"},
      {"ftp://h/", "TvrxWSException: Invalid URL: ftp://h/"},
      {"ws:///path", "TvrxWSException: Invalid URL: ws:///path"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.URL);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    try {
      client->SetURL(r.URL);
      // Reached only if SetURL returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      // Class name and message are compared together, so both the exception type and its text are
      // pinned.
      EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(), r.Error);
    }
  }
}

TEST(WSClient, RoundTripsWithPythonAndNodeServers) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    // The peer serves three ports; the client offers per-message deflate to the two deflate ones,
    // and for deflate_nct it also asks for no context take-over in both directions.
    for (const char* server : {"plain", "deflate", "deflate_nct"}) {
      SCOPED_TRACE(server);
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port(server)));
      auto& deflate = probe.Client->Extensions().PerMessage_Deflate();
      deflate.SetEnabled(std::string(server) != "plain");
      if (std::string(server) == "deflate_nct") {
        deflate.SetClientNoContextTakeOver(true);
        deflate.SetServerNoContextTakeOver(true);
      }
      ASSERT_TRUE(probe.Client->Connect(5000));
      auto connection = probe.Client->GetConnection();
      ASSERT_TRUE(connection);
      const bool compressed = std::string(server) != "plain";
      // The connection's deflate is active only when negotiated, so against the plain server it
      // stays off even though nothing was offered.
      EXPECT_EQ(connection->Extensions().PerMessage_Deflate().Active(), compressed);
      const std::string info = probe.Echo("info");
      // "eflate" matches the extension name in the info reply whichever case its first letter has.
      EXPECT_EQ(info.find("eflate") != std::string::npos, compressed) << info;
      // Sizes reach each RFC 6455 length form: 0 empty, 125 the largest 7-bit length, 126 the
      // first 16-bit one, 65536 past the 16-bit maximum and so a 64-bit one, and 1 MiB as a large
      // message.
      for (size_t size : {size_t(0), size_t(125), size_t(126), size_t(65536), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        const std::string text = Bytes(size, 'a');
        // EXPECT_TRUE on the comparison keeps a failure from printing both megabyte strings, as
        // EXPECT_EQ would.
        EXPECT_TRUE(probe.Echo(text) == text);
        const std::string bytes = Bytes(size, '\x01');
        EXPECT_TRUE(probe.EchoBinary(bytes) == bytes);
      }
      // The peer answers in three fragments, which must arrive as one message "f0f1f2".
      EXPECT_EQ(probe.Echo("fragments 3"), "f0f1f2");
      // The peer pings the client and reports the pong it got back, so the client answered the
      // ping on its own.
      EXPECT_EQ(probe.Echo("ping"), "pong received");
      EXPECT_TRUE(probe.Get(probe.Errors).empty());
      EXPECT_TRUE(probe.Get(probe.Exceptions).empty());
    }
  }
}

TEST(WSClient, ServerCloseCodesAreReportedAndOurCloseCarriesOurs) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    // Codes from the standard and one from the private 4000 range each reach OnDisconnect
    // unchanged, and the client is inactive afterwards.
    for (int code : {1000, 1001, 4000, 1012}) {
      SCOPED_TRACE(code);
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      ASSERT_TRUE(probe.Client->Connect(5000));
      probe.Client->WriteData("close " + std::to_string(code));
      ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
      EXPECT_EQ(probe.Get(probe.Disconnects), std::vector<int32_t>{code});
      EXPECT_FALSE(probe.Client->GetActive());
    }
    for (bool clean : {true, false}) {
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      probe.Client->Options().CleanDisconnect = clean;
      ASSERT_TRUE(probe.Client->Connect(5000));
      const auto start = std::chrono::steady_clock::now();
      // With a clean disconnect or without one, Disconnect returns well within its 5000 ms.
      EXPECT_TRUE(probe.Client->Disconnect(5000));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
          << "the peer's close ends the wait";
      EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
    }
    {
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      ASSERT_TRUE(probe.Client->Connect(5000));
      // The test closes with its own code 4001, which the peer must log.
      probe.Client->GetConnection()->Close(4001);
      ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    }
    // The peer writes its log after the close, so the test polls until the entry appears.
    EXPECT_TRUE(test::WaitUntil([&] {
      return peer.ReadFile("log").find("close 4001\n") != std::string::npos;
    })) << peer.ReadFile("log");
    const std::string log = peer.ReadFile("log");
    EXPECT_NE(log.find("close 1000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("close 1006\n"), std::string::npos) << "a drop without close frame: " << log;
  }
}

TEST(WSClient, SubProtocolsAreOfferedAndTheAgreedOneKept) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    TClientProbe probe;
    // Two sub-protocols are offered; the server may pick either, so both are accepted, and the
    // info reply must name the agreed one in quotes.
    probe.Client->RegisterProtocol("superchat");
    probe.Client->RegisterProtocol("chat");
    probe.Client->SetURL(LocalURL("ws", peer.Port("proto")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    const std::string agreed = probe.Client->GetConnection()->Protocol;
    EXPECT_TRUE(agreed == "chat" || agreed == "superchat") << agreed;
    EXPECT_NE(probe.Echo("info").find("\"" + agreed + "\""), std::string::npos);
  }
}

TEST(WSClient, AServerThatAnswersWithoutOurSubProtocolIsRefused) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    TClientProbe probe;
    // A sub-protocol no peer speaks makes the handshake fail within 3000 ms: OnConnect never
    // fires, a disconnect and an exception with this exact text are reported.
    probe.Client->RegisterProtocol("nobody-speaks-this");
    probe.Client->SetURL(LocalURL("ws", peer.Port("proto")));
    EXPECT_FALSE(probe.Client->Connect(3000));
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    EXPECT_EQ(probe.Get(probe.Connects), 0);
    ASSERT_FALSE(probe.Get(probe.Exceptions).empty());
    EXPECT_EQ(probe.Get(probe.Exceptions).front(), "Protocol not supported .");
  }
}

}  // namespace
}  // namespace vrx
