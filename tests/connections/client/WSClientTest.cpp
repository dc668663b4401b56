// The WebSocket client against independent servers on 127.0.0.1: python3-websockets
// and Node "ws" (the same commands, see ws_peers.py), plus raw peers for answers no
// real server gives. Each test is bounded in time.
#include "WSClientTestSupport.h"

#include "../../common/HostileServer.h"
#include "../../common/ScriptedHTTPServer.h"
#include "../../common/SilentListener.h"
#include "../../common/WaitUntil.h"
#include "core/wire/vrxWebSocket_Keys.h"

#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "http/vrxHTTP_Classes.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <future>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vrx {
namespace ws_client_test {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;
using test::WebSocketPeers;

// Builds a repeatable payload where byte i is aFirst + i % 23. Bytes(25, 'a') gives "a" through
// "w", then "ab" again. With '\x01' the bytes run from 1 to 23, so the payload is binary and full
// of control characters that a text-only path would garble.
std::string Bytes(size_t aCount, char aFirst) {
  std::string s(aCount, '\0');
  for (size_t i = 0; i < aCount; ++i) s[i] = char(aFirst + i % 23);
  return s;
}

// Each accepted URL is checked for host, port, TLS, whether the RFC 6455 upgrade is used, and the
// request path. The second table checks that each refused URL throws from SetURL with an exact
// class and message.
TEST(WSClientURL, SchemesPortsAndPaths) {
  const struct {
    const char* URL;
    std::string Host;
    int32_t Port;
    bool TLS, RFC6455;
    // Parameters is the path and query sent in the request line. The cases show that a fragment
    // such as "#frag" is dropped and that a missing path becomes "/".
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
  // Default ports follow the scheme: 443 for wss, https and tcps, and 80 for http. An explicit
  // port wins, and an IPv6 literal loses its brackets in Host ("[::1]" becomes "::1").
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    // Each case gets a fresh client, so nothing set by an earlier SetURL can carry over into the
    // next check.
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetURL(c.URL);
    EXPECT_EQ(client->Host, c.Host);
    EXPECT_EQ(client->Port, c.Port);
    EXPECT_EQ(client->TLS, c.TLS);
    // tcp and tcps clear RFC6455, so the client carries raw bytes with no upgrade request. The
    // WSClientRawTCP tests below rely on this.
    EXPECT_EQ(client->Specifications().RFC6455, c.RFC6455);
    // No scheme turns on the Hixie-76 draft handshake, including the plain http and tcp ones.
    EXPECT_FALSE(client->Specifications().Drafts.Hixie76);
    EXPECT_EQ(client->Options().GetParameters(), c.Parameters);
  }
  // The expected text joins the exception's class name, ": " and its message, so both the type and
  // the wording are pinned.
  const struct {
    const char* URL;
    const char* Error;
  } refused[] = {
      {"ws://h:abc/", "EConvertError: 'abc' is not a valid integer value"},
      {"ws://h:0/", "TvrxWSException: Invalid port: 0"},
      {"ws://h:65536/", "TvrxWSException: Invalid port: 65536"},
      {"ftp://h/",
       "TvrxWSException: Invalid URL: ftp://h/ (the schemes are ws, wss, http, https, tcp and tcps, followed by a host)"},
      {"ws:///path",
       "TvrxWSException: Invalid URL: ws:///path (the schemes are ws, wss, http, https, tcp and tcps, followed by a "
       "host)"},
  };
  // ADD_FAILURE records the failure and the loop goes on, so one wrongly accepted URL does not
  // hide the others.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.URL);
    auto client = TComponent::Create<TvrxWebSocketClient>();
    try {
      client->SetURL(r.URL);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      // A non-number port fails in the integer conversion (EConvertError). Port 0 and port 65536
      // fall just outside 1..65535 and fail as TvrxWSException, as do a scheme outside the six
      // listed and a URL without a host.
      EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(), r.Error);
    }
  }
}

// Runs one script against every peer kind from WebSocketPeers. Each peer is reached through three
// servers: without compression, with permessage-deflate, and with deflate where no compression
// context is kept between messages.
TEST(WSClient, RoundTripsWithPythonAndNodeServers) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    // TPeerProcess runs the peer's command, and Port(name) gives the port of one of its named
    // servers.
    TPeerProcess peer(peerKind.Command);
    for (const char* server : {"plain", "deflate", "deflate_nct"}) {
      SCOPED_TRACE(server);
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port(server)));
      // PerMessage_Deflate on the client holds what will be offered; the connection's copy, read
      // after Connect, holds what was agreed.
      auto& deflate = probe.Client->Extensions().PerMessage_Deflate();
      // Deflate is offered to every server except "plain".
      deflate.SetEnabled(std::string(server) != "plain");
      if (std::string(server) == "deflate_nct") {
        // Both no-context-takeover parameters are asked for, so each message is compressed on its
        // own on both sides.
        deflate.SetClientNoContextTakeOver(true);
        deflate.SetServerNoContextTakeOver(true);
      }
      ASSERT_TRUE(probe.Client->Connect(5000));
      auto connection = probe.Client->GetConnection();
      ASSERT_TRUE(connection);
      const bool compressed = std::string(server) != "plain";
      // Active reflects the handshake's outcome, not the offer. It must be true exactly when the
      // server took deflate.
      EXPECT_EQ(connection->Extensions().PerMessage_Deflate().Active(), compressed);
      const std::string info = probe.Echo("info");
      // The peer's "info" reply describes the connection. Matching "eflate" accepts both "deflate"
      // and "Deflate", so the check holds whichever case the peer writes.
      EXPECT_EQ(info.find("eflate") != std::string::npos, compressed) << info;
      // The sizes straddle the RFC 6455 length encodings. Up to 125 fits the 7-bit length, and 126
      // needs the 16-bit extension. 65536 is one past what 16 bits hold and needs the 64-bit form,
      // and 1 MiB checks a large message.
      for (size_t size : {size_t(0), size_t(125), size_t(126), size_t(65536), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        const std::string text = Bytes(size, 'a');
        // The test compares with == inside EXPECT_TRUE, so a mismatch on a 1 MiB string does not
        // dump the whole payload into the log.
        EXPECT_TRUE(probe.Echo(text) == text);
        const std::string bytes = Bytes(size, '\x01');
        EXPECT_TRUE(probe.EchoBinary(bytes) == bytes);
      }
      // The command makes the peer send one message in three fragments. The client must hand it on
      // joined as "f0f1f2".
      EXPECT_EQ(probe.Echo("fragments 3"), "f0f1f2");
      // The expected reply is the peer's report that a pong came back, so the client has to answer
      // the peer's ping without the test doing anything.
      EXPECT_EQ(probe.Echo("ping"), "pong received");
      EXPECT_TRUE(probe.Get(probe.Errors).empty());
      // The streamed message checks for emptiness first, because calling front() on an empty
      // vector is undefined.
      EXPECT_TRUE(probe.Get(probe.Exceptions).empty()) << (probe.Get(probe.Exceptions).empty() ? "" : probe.Get(probe.Exceptions).front());
    }
  }
}

// For each peer there are three parts: the server closes with each listed code, our Disconnect
// runs with and without a close frame, and our Close(4001) is sent. The peer's log is then read to
// see which codes it saw.
TEST(WSClient, ServerCloseCodesAreReportedAndOurCloseCarriesOurs) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    // The codes cover a normal close, going away, a private code and a service restart. Each must
    // reach OnDisconnect unchanged.
    for (int code : {1000, 1001, 4000, 1012}) {
      SCOPED_TRACE(code);
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      ASSERT_TRUE(probe.Client->Connect(5000));
      probe.Client->WriteData("close " + std::to_string(code));
      ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
      EXPECT_EQ(probe.Get(probe.Disconnects), std::vector<int32_t>{code});
      // A close from the server also clears Active.
      EXPECT_FALSE(probe.Client->GetActive());
    }
    for (bool clean : {true, false}) {
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      // With clean set, a close frame is sent and the peer logs 1000. Without it the link is
      // dropped and the peer logs 1006, the code for an end without a close frame.
      probe.Client->Options().CleanDisconnect = clean;
      ASSERT_TRUE(probe.Client->Connect(5000));
      const auto start = std::chrono::steady_clock::now();
      // Disconnect waits up to 30 s, but the peer's answering close or the drop must end the wait
      // long before that.
      EXPECT_TRUE(probe.Client->Disconnect(30000));
      // Far short of the 30 s wait, by a margin that a busy machine's stalls cannot
      // use up.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
          << "the peer's close ends the wait";
      // Each link gives exactly one OnDisconnect, whichever way it ended.
      EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
    }
    {
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      ASSERT_TRUE(probe.Client->Connect(5000));
      // Close on the connection object carries our own code. The wait that follows makes sure the
      // link ended before the probe is destroyed.
      probe.Client->GetConnection()->Close(4001);
      ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    }
    // The peer writes its log on its own schedule. The test polls until the last entry, 4001,
    // shows up, and only then reads the log for the earlier entries.
    EXPECT_TRUE(test::WaitUntil([&] {
      return peer.ReadFile("log").find("close 4001\n") != std::string::npos;
    })) << peer.ReadFile("log");
    const std::string log = peer.ReadFile("log");
    EXPECT_NE(log.find("close 1000\n"), std::string::npos) << log;
    // The 1006 entry comes from the unclean iteration of the loop above.
    EXPECT_NE(log.find("close 1006\n"), std::string::npos) << "a drop without close frame: " << log;
  }
}

// Two subprotocols are offered, in registration order. Whichever one the peer picks must be stored
// in the connection's Protocol.
TEST(WSClient, SubProtocolsAreOfferedAndTheAgreedOneKept) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    TClientProbe probe;
    probe.Client->RegisterProtocol("superchat");
    probe.Client->RegisterProtocol("chat");
    probe.Client->SetURL(LocalURL("ws", peer.Port("proto")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    const std::string agreed = probe.Client->GetConnection()->Protocol;
    EXPECT_TRUE(agreed == "chat" || agreed == "superchat") << agreed;
    // The peer's info reply names its choice in quotes, which shows that both sides agree on the
    // same protocol.
    EXPECT_NE(probe.Echo("info").find("\"" + agreed + "\""), std::string::npos);
  }
}

// The only offered subprotocol is one the peer does not speak. Connect fails and OnConnect never
// fires, but OnDisconnect does, and the exception gives the reason.
TEST(WSClient, AServerThatAnswersWithoutOurSubProtocolIsRefused) {
  for (const auto& peerKind : WebSocketPeers()) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    TClientProbe probe;
    probe.Client->RegisterProtocol("nobody-speaks-this");
    probe.Client->SetURL(LocalURL("ws", peer.Port("proto")));
    EXPECT_FALSE(probe.Client->Connect(3000));
    // The disconnect comes from the read thread and may arrive after Connect has returned, so the
    // test waits for it.
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    EXPECT_EQ(probe.Get(probe.Connects), 0);
    ASSERT_FALSE(probe.Get(probe.Exceptions).empty());
    // The message is matched exactly, including the space before the period.
    EXPECT_EQ(probe.Get(probe.Exceptions).front(), "Protocol not supported .");
  }
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx

namespace vrx {
namespace ws_client_test {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;
using test::WebSocketPeers;

TEST(WSClientTLS, VerifiedRefusedForAnotherNameAcceptedWithVerificationOff) {
  test::TNetPeers certificates("--tls");
  for (const auto& peerKind : WebSocketPeers("--certdir " + certificates.Text("dir"))) {
    SCOPED_TRACE(peerKind.Name);
    TPeerProcess peer(peerKind.Command);
    const struct {
      const char* Name;
      const char* Host;
      const char* Server;
      bool Verify;
      bool Connects;
    } cases[] = {
        {"name checked", "localhost", "tls", true, true},
        {"IP address checked against the IP entry", "127.0.0.1", "tls", true, true},
        {"certificate of another name", "127.0.0.1", "tls_other", true, false},
        {"verification off", "127.0.0.1", "tls_other", false, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      TClientProbe probe;
      probe.Client->SetURL("wss://" + std::string(c.Host) + ":" + std::to_string(peer.Port(c.Server)) + "/");
      // RootCertFile makes the test CA a trusted root for this client.
      probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
      // Turning verification off is the only way the other-name certificate connects here.
      probe.Client->TLSOptions().VerifyCertificate = c.Verify;
      EXPECT_EQ(probe.Client->Connect(5000), c.Connects);
      if (c.Connects) {
        EXPECT_EQ(probe.Echo("over TLS"), "over TLS");
      } else {
        ASSERT_FALSE(probe.Get(probe.Exceptions).empty());
        // Only the prefix "Error connecting with SSL" is required; any detail after it may vary.
        EXPECT_NE(probe.Get(probe.Exceptions).front().find("Error connecting with SSL"), std::string::npos)
            << probe.Get(probe.Exceptions).front();
      }
    }
  }
}

// OnSSLVerifyPeer sees every certificate of the chain and has the last word on it,
// except on a certificate that names another host.
TEST(WSClientTLS, OnSSLVerifyPeerSeesTheChainAndDecidesButNeverOverAnotherName) {
  // A single Python peer is enough here, because the test is about the client's verify callback,
  // not the server.
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(TPeerProcess::Python("connections/ws_peers.py", "--certdir " + certificates.Text("dir")));
  // ansNoHandler leaves OnSSLVerifyPeer unset. ansKeep leaves aAccept as it arrived, while
  // ansAcceptAll and ansRefuseAll overrule it. ansRefusePeer refuses only depth 0, the server's
  // own certificate, and ansThrow throws from inside the handler.
  enum TAnswer { ansNoHandler, ansKeep, ansAcceptAll, ansRefuseAll, ansRefusePeer, ansThrow };
  // TCall records one call of the handler: whether the certificate passed, its depth in the chain,
  // the error code, and the certificate's subject, issuer and fingerprint.
  struct TCall {
    bool Ok;
    int32_t Depth, Error;
    std::string Subject, Issuer, Fingerprint;
  };
  const struct {
    const char* Name;
    const char* Server;  // "tls" names localhost, "tls_other" another host
    bool TrustTestCA;    // otherwise the system's store, which does not know the test CA
    bool Verify;
    TAnswer Answer;
    bool Connects;
    // ErrorSeen holds an X509_V_ERR_* code from OpenSSL's x509_vfy.h.
    int32_t ErrorSeen;  // an error code the handler must have been told of, 0: none
  } cases[] = {
      {"a good chain kept", "tls", true, true, ansKeep, true, 0},
      {"a good certificate refused", "tls", true, true, ansRefusePeer, false, 0},
      {"a handler that throws refuses", "tls", true, true, ansThrow, false, 0},
      {"an unknown issuer without a handler", "tls", false, true, ansNoHandler, false, 0},
      {"an unknown issuer kept", "tls", false, true, ansKeep, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"an unknown issuer accepted", "tls", false, true, ansAcceptAll, true,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"another name accepted stays refused", "tls_other", true, true, ansAcceptAll, false,
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"verification off asks nobody", "tls_other", true, false, ansRefuseAll, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientProbe probe;
    // The handler may run on the client's threads, so calls is always touched under lock,
    // including when it is read later.
    std::mutex lock;
    std::vector<TCall> calls;
    if (c.Answer != ansNoHandler)
      probe.Client->OnSSLVerifyPeer = [&](TComponent*, const TIdX509& aCertificate, bool aOk, int32_t aDepth,
                                          int32_t aError, bool& aAccept) {
        {
          std::lock_guard guard(lock);
          calls.push_back({aOk, aDepth, aError, aCertificate.Subject, aCertificate.Issuer, aCertificate.Fingerprint});
        }
        switch (c.Answer) {
          case ansAcceptAll: aAccept = true; break;
          case ansRefuseAll: aAccept = false; break;
          // The CA at depth 1 keeps the decision it arrived with, but depth 0 is refused. So a
          // fully trusted chain still fails at the server's certificate.
          case ansRefusePeer: aAccept = aAccept && aDepth > 0; break;
          // A throwing handler counts as a refusal. The check below expects exactly one call,
          // which shows nothing more was asked after the throw.
          case ansThrow: throw Exception("no decision");
          // ansKeep lands here and leaves aAccept as it came.
          default: break;
        }
      };
    // The host is always "localhost". "tls" matches it, while "tls_other" gives
    // X509_V_ERR_HOSTNAME_MISMATCH at depth 0.
    probe.Client->SetURL("wss://localhost:" + std::to_string(peer.Port(c.Server)) + "/");
    // Without the test CA the chain cannot be built from the system store, so depth 0 reports
    // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
    if (c.TrustTestCA) probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    probe.Client->TLSOptions().VerifyCertificate = c.Verify;
    // The handler's accept overrules an unknown issuer but not a hostname mismatch: "another name
    // accepted" must still fail.
    EXPECT_EQ(probe.Client->Connect(5000), c.Connects);
    if (c.Connects) {
      EXPECT_EQ(probe.Echo("checked"), "checked");
    } else {
      ASSERT_FALSE(probe.Get(probe.Exceptions).empty());
      EXPECT_NE(probe.Get(probe.Exceptions).front().find("Error connecting with SSL"), std::string::npos)
          << probe.Get(probe.Exceptions).front();
    }
    std::lock_guard guard(lock);
    // Without a handler nobody can be called. With verification off, the handler is set yet never
    // called, although it would refuse everything.
    if (c.Answer == ansNoHandler || !c.Verify) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    if (c.Answer == ansThrow) {
      // Refused at the first certificate asked about.
      EXPECT_EQ(calls.size(), 1u);
      continue;
    }
    // The call at depth 0 is for the server's own certificate, and its subject tells which server
    // answered.
    const auto peerCall = std::find_if(calls.begin(), calls.end(), [](const TCall& k) { return k.Depth == 0; });
    ASSERT_NE(peerCall, calls.end());
    EXPECT_EQ(peerCall->Subject, std::string(c.Server) == "tls" ? "CN=localhost" : "CN=other.test");
    EXPECT_EQ(peerCall->Issuer, "CN=vrx test CA");
    EXPECT_EQ(peerCall->Fingerprint.size(), 64u);
    if (c.ErrorSeen == 0) {
      // A trusted chain: the test CA above the server's certificate, both passed.
      EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const TCall& k) { return k.Ok && k.Error == 0; }));
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                              [](const TCall& k) { return k.Depth == 1 && k.Subject == "CN=vrx test CA"; }));
    } else {
      // In the error cases the expected code must have been reported as a failure at depth 0. This
      // holds even where the handler then accepted it.
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                              [&](const TCall& k) { return !k.Ok && k.Error == c.ErrorSeen && k.Depth == 0; }));
    }
  }
}

// For each proxy with credentials, ws and wss are connected through it, then one connection with a
// wrong password must fail. The proxies are started knowing both peer ports.
TEST(WSClientProxy, HTTPConnectAndSOCKS5WithCredentialsForWsAndWss) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(TPeerProcess::Python("connections/ws_peers.py", "--certdir " + certificates.Text("dir")));
  test::TNetPeers proxies("--proxies --connect-ports " + std::to_string(peer.Port("plain")) + "," +
                          std::to_string(peer.Port("tls")));
  const struct {
    const char* Name;
    const char* Proxy;
    TwsProxy Type;
    std::string User, Password;
  } cases[] = {
      {"tinyproxy with Basic credentials", "tinyproxy_auth", pxyHTTP, proxies.Text("proxyuser"),
       proxies.Text("proxypassword")},
      {"microsocks with user and password", "microsocks_auth", pxySocks5, proxies.Text("socksuser"),
       proxies.Text("sockspassword")},
  };
  for (const auto& c : cases) {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (tls ? " wss" : " ws"));
      TClientProbe probe;
      // For wss the test uses "localhost", the name the "tls" certificate holds, because the
      // certificate is still checked through the tunnel.
      probe.Client->SetURL(tls ? "wss://localhost:" + std::to_string(peer.Port("tls")) + "/"
                               : LocalURL("ws", peer.Port("plain")));
      // The CA is set for the ws pass too, where it plays no part.
      probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
      // Proxy() returns a reference, so the fields set below change the client's own proxy
      // options.
      TvrxWSProxy_Options& proxy = probe.Client->Proxy();
      proxy.Enabled = true;
      proxy.Host = "127.0.0.1";
      proxy.Port = proxies.Port(c.Proxy);
      proxy.ProxyType = c.Type;
      proxy.Username = c.User;
      proxy.Password = c.Password;
      // On failure, the first exception goes into the message, to show why the proxy refused.
      ASSERT_TRUE(probe.Client->Connect(5000)) << (probe.Get(probe.Exceptions).empty() ? "" : probe.Exceptions[0]);
      EXPECT_EQ(probe.Echo("through the proxy"), "through the proxy");
    }
    {
      SCOPED_TRACE(std::string(c.Name) + " with a wrong password");
      TClientProbe probe;
      probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
      TvrxWSProxy_Options& proxy = probe.Client->Proxy();
      proxy.Enabled = true;
      proxy.Host = "127.0.0.1";
      proxy.Port = proxies.Port(c.Proxy);
      proxy.ProxyType = c.Type;
      proxy.Username = c.User;
      proxy.Password = "wrong";
      // With a wrong password, Connect must fail and raise an exception, both for HTTP Basic and
      // for SOCKS5 user/password.
      EXPECT_FALSE(probe.Client->Connect(5000));
      EXPECT_FALSE(probe.Get(probe.Exceptions).empty());
    }
  }
}

// A proxy's exchange is part of connecting: one that never answers, or announces more
// than it sends, costs the time-out of the Connect call, not the 30 s of a silent peer.
TEST(WSClientProxy, AProxyThatNeverFinishesItsAnswerEndsWithTheConnectTimeOut) {
  // Each THostileServer handler plays a proxy that reads the client's request or greeting and
  // never answers it in full.
  const struct {
    const char* Name;
    TwsProxy Type;
    test::THostileServer::THandler Proxy;
  } cases[] = {
      {"HTTP CONNECT never answered", pxyHTTP, [](test::THostileServer::TPeer& p) { p.ReadHead(); }},
      {"SOCKS5 greeting never answered", pxySocks5, [](test::THostileServer::TPeer& p) { p.ReadBytes(3); }},
      {"SOCKS5 reply announcing a 255-byte address and sending 3", pxySocks5,
       [](test::THostileServer::TPeer& p) {
         // An empty read means the client gave up or went away, so the handler stops there.
         if (p.ReadBytes(3).empty()) return;
         // In SOCKS5 this reply means version 5 and method 0, no authentication, so the client
         // goes on to send its connect request.
         p.Write(std::string("\x05\x00", 2));
         // The request: version, command, reserved, address type, then a 4-byte address
         // and the port (the client connects to 127.0.0.1).
         if (p.ReadBytes(10).empty()) return;
         // In SOCKS5 this means version 5, success, a reserved byte, and address type 3 (a domain
         // name) with a length byte of 255. Only "abc" of those 255 bytes follows, so the client
         // can never read a complete reply.
         p.Write(std::string("\x05\x00\x00\x03\xff", 5) + "abc");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::THostileServer proxy(c.Proxy);
    TClientProbe probe;
    // The target is never contacted, because the hostile proxy ignores it, so any port serves.
    probe.Client->SetURL(LocalURL("ws", 9));
    TvrxWSProxy_Options& options = probe.Client->Proxy();
    options.Enabled = true;
    options.Host = "127.0.0.1";
    options.Port = proxy.Port();
    options.ProxyType = c.Type;
    const auto start = std::chrono::steady_clock::now();
    // Connect(2000) must fail. The 15 s bound allows for a busy machine and still rules out the 30
    // s that a silent peer would cost.
    EXPECT_FALSE(probe.Client->Connect(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "bounded by 30 s, not 2 s";
    // The proxy must have seen exactly one connection, so the client made no second attempt.
    EXPECT_EQ(proxy.Accepted(), 1);
    EXPECT_FALSE(probe.Get(probe.Exceptions).empty());
  }
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx

namespace vrx {
namespace ws_client_test {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;

// The WebSocket peer script with no options, used by the heart-beat, watchdog, start/stop and
// handler tests.
std::string PythonPeer() { return TPeerProcess::Python("connections/ws_peers.py"); }

// tcp:// and tcps:// carry raw bytes: the link is usable without an upgrade request,
// nothing but the written bytes goes out (no frames, no close frame at the end), what
// arrives is delivered as binary, cut at a marker when the connection has one.
TEST(WSClientRawTCP, BytesBothWaysMarkersThePeersCloseAndTLS) {
  // raw_peers.py serves "raw" in plain text and "tls" with the test certificates.
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(TPeerProcess::Python("connections/raw_peers.py", "--certdir " + certificates.Text("dir")));
  // Joins every binary piece in order, since a raw stream may be cut anywhere between reads.
  auto joined = [](TClientProbe& aProbe) {
    std::string all;
    for (const std::string& b : aProbe.Get(aProbe.Binaries)) all += b;
    return all;
  };
  {
    SCOPED_TRACE("echo");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("tcp", peer.Port("raw")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    EXPECT_EQ(probe.Get(probe.Connects), 1);
    // The first line switches the peer to echo mode. The bytes after it are echoed, and the peer's
    // log later gives their count: 20 + 65536 = 65556.
    probe.Client->WriteData("echo\n");
    const std::string text = "plain text, no frame";
    const std::string big = Bytes(64 * 1024, 'a');
    probe.Client->WriteData(text);
    // One text write and one bytes write. On tcp both leave as bare bytes, and both come back as
    // binary.
    probe.Client->WriteData(TvrxBytesStream(TBytes(big.begin(), big.end())));
    // The wait is on the total byte count, not the number of pieces, because TCP may cut the echo
    // anywhere.
    EXPECT_TRUE(probe.Wait([&] {
      size_t n = 0;
      for (const std::string& b : probe.Binaries) n += b.size();
      return n >= text.size() + big.size();
    }));
    EXPECT_TRUE(joined(probe) == text + big) << joined(probe).size();
    // On tcp nothing arrives as text; every delivery goes to OnBinary.
    EXPECT_TRUE(probe.Get(probe.Texts).empty());
    EXPECT_TRUE(probe.Client->Disconnect(5000));
    // The peer writes echo_log when it is ready, so the test polls until the file has content
    // before comparing it.
    EXPECT_TRUE(test::WaitUntil([&] { return !peer.ReadFile("echo_log").empty(); }));
    EXPECT_EQ(peer.ReadFile("echo_log"), "echoed " + std::to_string(text.size() + big.size()) + "\n");
    EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
  }
  {
    SCOPED_TRACE("markers set when the link stands, a message cut across writes");
    TClientProbe probe;
    // Markers are set in OnConnect, once the connection exists. With '\r' and '\n' as markers and
    // every byte scanned, the script's pieces, sent across writes, come out as three lines ending
    // in "\r\n".
    probe.Client->OnConnect = [&](const TvrxWSConnectionPtr& aConnection) {
      aConnection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
      aConnection->AddTCPEndOfFrame('\r');
      aConnection->AddTCPEndOfFrame('\n');
      // Assigning OnConnect replaces the probe's own handler, so this one counts the connect
      // itself through Note.
      probe.Note([&] { ++probe.Connects; });
    };
    probe.Client->SetURL(LocalURL("tcp", peer.Port("raw")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    probe.Client->WriteData("script marker-pieces\n");
    EXPECT_TRUE(probe.Wait([&] { return probe.Binaries.size() >= 3; }));
    EXPECT_EQ(probe.Get(probe.Binaries), (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
  }
  {
    SCOPED_TRACE("a marker changed by a handler cuts the next read");
    TClientProbe probe;
    probe.Client->OnConnect = [&](const TvrxWSConnectionPtr& aConnection) {
      aConnection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
      aConnection->AddTCPEndOfFrame('\n');
      probe.Note([&] { ++probe.Connects; });
    };
    // Trace of the cut: the first read "one\r\ntw" yields "one\r\n" at '\n', and the handler then
    // makes 'h' the only marker. The kept "tw" plus the next read "o\r\nthr" is cut after 'h',
    // giving "two\r\nth".
    probe.Client->OnBinary = [&](const TvrxWSConnectionPtr& aConnection, const TvrxBytesStream& aData) {
      aConnection->ClearTCPEndOfFrame();
      aConnection->AddTCPEndOfFrame('h');
      // This records the piece itself, since it replaces the probe's own OnBinary.
      probe.Note([&] { probe.Binaries.emplace_back(aData.Bytes().begin(), aData.Bytes().end()); });
    };
    probe.Client->SetURL(LocalURL("tcp", peer.Port("raw")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    // The echo peer sends the second piece only after the first message came, so
    // the marker has changed before the second piece is read, however busy the machine.
    probe.Client->WriteData("echo\n");
    probe.Client->WriteData("one\r\ntw");
    ASSERT_TRUE(probe.Wait([&] { return probe.Binaries.size() >= 1; }));
    // This is written only after the first piece arrived, so the marker is already 'h' when its
    // echo is read.
    probe.Client->WriteData("o\r\nthr");
    EXPECT_TRUE(probe.Wait([&] { return probe.Binaries.size() >= 2; }));
    EXPECT_EQ(probe.Get(probe.Binaries), (std::vector<std::string>{"one\r\n", "two\r\nth"}));
  }
  {
    SCOPED_TRACE("the peer closes");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("tcp", peer.Port("raw")));
    ASSERT_TRUE(probe.Client->Connect(5000));
    // The script sends "bye\r\n" and then closes. The client must deliver those bytes, report one
    // disconnect and go inactive.
    probe.Client->WriteData("script then-close\n");
    EXPECT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return !probe.Client->Active(); }));
    // A short pause lets any late delivery or second disconnect show up before the counts are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(joined(probe), "bye\r\n");
    EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
  }
  {
    SCOPED_TRACE("tcps with the certificate checked");
    TClientProbe probe;
    // tcps checks the certificate against the IP address given in the URL.
    probe.Client->SetURL("tcps://127.0.0.1:" + std::to_string(peer.Port("tls")));
    probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    ASSERT_TRUE(probe.Client->Connect(5000)) << (probe.Get(probe.Exceptions).empty() ? "" : probe.Exceptions[0]);
    // A length line, then that many bytes. The peer's one-line answer gives the count it read.
    probe.Client->WriteData("5\nhello");
    EXPECT_TRUE(probe.Wait([&] {
      std::string all;
      for (const std::string& b : probe.Binaries) all += b;
      return all.find('\n') != std::string::npos;
    }));
    EXPECT_EQ(joined(probe), "received 5\n");
  }
}

// tcps:// tells a TLS stream that ends without close_notify (a cut link) from an
// orderly close, as the raw TCP client does.
TEST(WSClientRawTCP, ATLSStreamCutWithoutCloseNotifyIsReportedAsCut) {
  // The peer's "drop" command ends the TLS stream in order and "cut" ends it without close_notify.
  // Each must produce its own exception text.
  test::TNetPeers certificates("--tls");
  TPeerProcess peer(TPeerProcess::Python("connections/tcp_peers.py", "--certdir " + certificates.Text("dir")));
  const struct {
    const char* Command;
    const char* Exception;
  } cases[] = {
      {"drop", "Connection Closed Gracefully."},
      {"cut", "Connection cut: the TLS stream ended without close_notify."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    TClientProbe probe;
    probe.Client->SetURL("tcps://localhost:" + std::to_string(peer.Port("tls")));
    probe.Client->TLSOptions().RootCertFile = certificates.Text("ca");
    ASSERT_TRUE(probe.Client->Connect(5000)) << (probe.Get(probe.Exceptions).empty() ? "" : probe.Exceptions[0]);
    probe.Client->WriteData(std::string(c.Command) + "\r\n");
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    // Exactly one exception per case, and its text tells an orderly end from a cut link.
    EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{c.Exception});
  }
}

TEST(WSClientHeartBeat, APeerThatStopsAnsweringIsDroppedWithinOneTimeOut) {
  TPeerProcess peer(PythonPeer());
  TClientProbe probe;
  probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
  probe.Client->HeartBeat().Enabled = true;
  // A time-out long enough that a busy machine's stalls do not drop a connection
  // whose pongs come.
  probe.Client->HeartBeat().Interval = 1;
  // With Interval 1 and Timeout 4, the worst case after muting is 1 + 4 + 4 = 9 s, as the later
  // check explains.
  probe.Client->HeartBeat().Timeout = 4;
  ASSERT_TRUE(probe.Client->Connect(5000));
  // Answered pings keep the connection.
  TvrxWSConnectionClientPtr connection = probe.Client->GetConnection();
  ASSERT_TRUE(connection);
  // This waits until at least one ping was answered: FirstPing is non-zero once a ping went out,
  // and LastPong must not be earlier than it.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return connection->FirstPing() != 0 && connection->LastPong() >= connection->FirstPing(); }, 20000));
  EXPECT_TRUE(probe.Get(probe.Disconnects).empty());
  // The peer stops answering pings from here on, and the time is taken to measure how long the
  // drop takes.
  probe.Client->WriteData("mute");
  const auto muted = std::chrono::steady_clock::now();
  ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 30000));
  const auto took = std::chrono::steady_clock::now() - muted;
  // The next ping comes within the interval, and the time-out, checked once per
  // time-out, sees it unanswered within two: 9 s at most, and room for a busy
  // machine's stalls.
  EXPECT_LT(took, std::chrono::seconds(16)) << "interval + two time-outs";
  const auto exceptions = probe.Get(probe.Exceptions);
  // Several exceptions may be reported; the time-out text must be among them, matched exactly.
  EXPECT_NE(std::find(exceptions.begin(), exceptions.end(), "HeartBeat Timeout exceeded."), exceptions.end());
  EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
}

// Data is no answer to a ping: a peer that keeps sending but never answers pings (a
// stuck reader on its side) is dropped as one that went silent.
TEST(WSClientHeartBeat, OnlyAPongAnswersAPing) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  TClientProbe probe;
  // The raw peer's "/chatter" path keeps sending text and never answers a ping.
  probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/chatter"));
  probe.Client->HeartBeat().Enabled = true;
  probe.Client->HeartBeat().Interval = 1;
  probe.Client->HeartBeat().Timeout = 2;
  ASSERT_TRUE(probe.Client->Connect(5000));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 30000)) << "still connected";
  // Interval + time-out + one tick is 4 s; data that counted as an answer would keep
  // the connection for good.
  EXPECT_LT(std::chrono::steady_clock::now() - connected, std::chrono::seconds(15))
      << "interval + time-out + one tick";
  // At least five texts show that data kept coming while the pings went unanswered.
  EXPECT_GE(probe.Get(probe.Texts).size(), 5u) << "the peer kept sending";
  const auto exceptions = probe.Get(probe.Exceptions);
  EXPECT_NE(std::find(exceptions.begin(), exceptions.end(), "HeartBeat Timeout exceeded."), exceptions.end());
}

// A server that completes the opening handshake and then reads nothing more (its
// receive buffer kept small, so the link fills at once).
test::THostileServer::THandler DeafAfterHandshake() {
  return [](test::THostileServer::TPeer& aPeer) {
    // The receive buffer is shrunk before the handshake, so the client's writes fill the link soon
    // after it.
    const int small = 4096;
    ::setsockopt(aPeer.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string head = aPeer.ReadHead();
    const size_t at = head.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return;
    // 19 is the length of "Sec-WebSocket-Key: ", so the substring is the key up to that line's
    // CRLF. vrxGetAcceptKey derives the accept value the client checks.
    const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    aPeer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n");
  };
}

// Sends 1 MB messages from a thread of its own for as long as the client has a
// connection (each write waits while the peer reads nothing).
struct TBulkSender {
  // The thread starts inside the member initializer and keeps writing 1 MB messages while the
  // client has a connection. Each write can block once the deaf peer's buffers are full.
  explicit TBulkSender(TvrxWebSocketClient& aClient)
      : Thread([&aClient, this] {
          const std::string message(1 << 20, 'm');
          while (!Stop.load() && aClient.GetConnection()) aClient.WriteData(message);
        }) {}
  // The destructor sets Stop and joins. A write blocked at that moment has to return first, which
  // happens once the connection ends.
  ~TBulkSender() {
    Stop = true;
    Thread.join();
  }
  // Stop is declared before Thread, so it is initialized before the thread that reads it starts.
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// The heart-beat goes on while the peer reads nothing and our own messages wait: a
// ping stuck behind them is a ping without answer, and stopping the heart-beat never
// waits for the socket.
TEST(WSClientHeartBeat, APeerThatStopsReadingIsDroppedInTimeAndDisconnectDoesNotWaitForTheSocket) {
  // One deaf server is used for all three parts of this test.
  test::THostileServer deaf(DeafAfterHandshake());
  {
    SCOPED_TRACE("time-out");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", deaf.Port()));
    probe.Client->HeartBeat().Enabled = true;
    probe.Client->HeartBeat().Interval = 1;
    // Interval 1 plus Timeout 2 gives about 3 s to the heart-beat time-out. Otherwise the 30 s
    // write time-out would end the link.
    probe.Client->HeartBeat().Timeout = 2;
    ASSERT_TRUE(probe.Client->Connect(5000));
    const auto connected = std::chrono::steady_clock::now();
    TBulkSender sender(*probe.Client);
    // Interval + time-out is about 3 s; the write time-out that ends such a link
    // otherwise is 30 s.
    EXPECT_TRUE(probe.Wait(
        [&] {
          return std::find(probe.Exceptions.begin(), probe.Exceptions.end(), "HeartBeat Timeout exceeded.") !=
                 probe.Exceptions.end();
        },
        15000))
        << "no heart-beat time-out";
    EXPECT_LT(std::chrono::steady_clock::now() - connected, std::chrono::seconds(15));
    // The disconnect follows the time-out exception.
    EXPECT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 5000));
  }
  {
    SCOPED_TRACE("disconnect while a ping waits behind the backlog");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", deaf.Port()));
    probe.Client->HeartBeat().Enabled = true;
    probe.Client->HeartBeat().Interval = 1;
    // With Timeout 0, unlike the part above, this part is about the Disconnect call, not the
    // heart-beat time-out.
    probe.Client->HeartBeat().Timeout = 0;
    ASSERT_TRUE(probe.Client->Connect(5000));
    TvrxWSConnectionClientPtr connection = probe.Client->GetConnection();
    ASSERT_TRUE(connection);
    TBulkSender sender(*probe.Client);
    // This waits until a ping has gone out and bytes are queued behind the peer that reads
    // nothing.
    ASSERT_TRUE(test::WaitUntil([&] { return connection->LastPing() != 0 && connection->PendingSendBytes() > 0; },
                                30000));
    const auto start = std::chrono::steady_clock::now();
    // Disconnect must return well inside 30 s, although a ping and the bulk data are stuck in the
    // send path.
    EXPECT_TRUE(probe.Client->Disconnect(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
  {
    SCOPED_TRACE("disconnect while an API's keep-alive waits for the socket");
    // An API's keep-alive is a message of its own, which waits for room like any other.
    class TStuckKeepAlive : public TvrxWSAPI_client {
    public:
      using TvrxWSAPI_client::TvrxWSAPI_client;
      // Calls counts entries into DoKeepAlive and Returned counts exits. Calls greater than
      // Returned means a keep-alive is inside its write.
      std::atomic<int> Calls{0}, Returned{0};
      bool DoKeepAlive() override {
        ++Calls;
        // The keep-alive sends a 1 MB message of its own, which blocks like any other write once
        // the peer stops reading.
        if (auto* client = dynamic_cast<TvrxWSClient*>(Client())) client->WriteData(std::string(1 << 20, 'k'));
        ++Returned;
        return true;
      }
    };
    TClientProbe probe;
    // The API object is created with the client as its owner, then attached to it with SetClient.
    auto* api = TComponent::CreateOwned<TStuckKeepAlive>(probe.Client.get());
    api->SetClient(probe.Client.get());
    probe.Client->SetURL(LocalURL("ws", deaf.Port()));
    probe.Client->HeartBeat().Enabled = true;
    probe.Client->HeartBeat().Interval = 1;
    probe.Client->HeartBeat().Timeout = 0;
    ASSERT_TRUE(probe.Client->Connect(5000));
    TvrxWSConnectionClientPtr connection = probe.Client->GetConnection();
    ASSERT_TRUE(connection);
    TBulkSender sender(*probe.Client);
    // A keep-alive inside its write, behind the backlog.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return api->Calls.load() > api->Returned.load() && connection->PendingSendBytes() > 0; }, 30000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe.Client->Disconnect(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
}

TEST(WSClientHeartBeat, DoesNotTickBeforeTheHandshakeAndHandledSuppressesThePing) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  TClientProbe probe;
  std::atomic<int> ticks{0};
  // The handler counts ticks and sets aHandled. The checks at the end show that no ping is then
  // sent and no time-out armed.
  probe.Client->OnBeforeHeartBeat = [&](TComponent*, const TvrxWSConnectionPtr&, bool& aHandled) {
    ++ticks;
    aHandled = true;
  };
  probe.Client->HeartBeat().Enabled = true;
  probe.Client->HeartBeat().Interval = 1;
  probe.Client->HeartBeat().Timeout = 1;
  // "/silent" never answers the handshake. So 1.5 s with a 1 s interval would show a tick if the
  // heart-beat ran before the handshake ended.
  probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/silent"));
  // SetActive(true) starts connecting and returns without waiting for the handshake.
  probe.Client->SetActive(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ticks.load(), 0) << "no heart-beat before the connection is usable";
  // The result is not needed; this only ends the pending handshake before reconnecting to a path
  // that answers.
  probe.Client->Disconnect(2000);
  probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/"));
  ASSERT_TRUE(probe.Client->Connect(5000));
  ASSERT_TRUE(test::WaitUntil([&] { return ticks.load() >= 1; }, 20000));
  // LastPing stays 0, so the handled tick sent no ping of its own.
  EXPECT_EQ(probe.Client->GetConnection()->LastPing(), 0) << "Handled: no ping";
  EXPECT_FALSE(probe.Client->HeartBeatTimeoutActive()) << "Handled: no time-out armed";
}

TEST(WSClientWatchDog, ReconnectsAfterTheServerDropsAndNotAfterOurClose) {
  TPeerProcess peer(PythonPeer());
  TClientProbe probe;
  probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
  probe.Client->WatchDog().Enabled = true;
  probe.Client->WatchDog().Interval = 1;
  ASSERT_TRUE(probe.Client->Connect(5000));
  // The peer cuts the link from its side, which is the case the watchdog must repair.
  probe.Client->WriteData("drop");
  // Connects reaching 2 counts the first connect plus the watchdog's reconnect.
  ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 2; }, 30000)) << "the watchdog reconnected";
  EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
  EXPECT_EQ(probe.Echo("after the reconnect"), "after the reconnect");
  EXPECT_TRUE(probe.Client->Disconnect(30000));
  // 2.5 s is more than two watchdog intervals, long enough for a reconnect to show if our close
  // were undone.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(probe.Get(probe.Connects), 2) << "our own close is not undone";
  EXPECT_FALSE(probe.Client->WatchDogActive());
}

TEST(WSClientWatchDog, RetriesAServerThatIsDownThenGivesUp) {
  // TFreePort gives a port nobody listens on, so every connect attempt is refused.
  test::TNetPeers::TFreePort nobody;
  TClientProbe probe;
  probe.Client->SetURL(LocalURL("ws", nobody.Port));
  probe.Client->WatchDog().Enabled = true;
  probe.Client->WatchDog().Interval = 1;
  // Attempts 2 means two retries after the first try: three failures, three exceptions.
  probe.Client->WatchDog().Attempts = 2;
  const auto start = std::chrono::steady_clock::now();
  // Connect returns false after the first failed try and does not wait through the watchdog's
  // retries.
  EXPECT_FALSE(probe.Client->Connect(30000));
  // Far short of the 30 s wait, by a margin that a busy machine's stalls cannot use
  // up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
      << "a failed activation ends the wait";
  ASSERT_TRUE(probe.Wait([&] { return probe.Exceptions.size() >= 3; }, 30000)) << "the first try and two retries";
  // This waits past another interval to show that no fourth try comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(probe.Get(probe.Exceptions).size(), 3u);
  EXPECT_FALSE(probe.Client->WatchDogActive());
}

TEST(WSClientStartStop, FromAnotherThreadWhileMessagesFlow) {
  TPeerProcess peer(PythonPeer());
  TClientProbe probe;
  probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
  std::atomic<bool> writing{true};
  // A writer thread keeps sending every millisecond through every start, stop and handshake, so
  // the client must cope with writes in any state.
  std::thread writer([&] {
    while (writing) {
      probe.Client->WriteData("flow");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Start and Stop are called on threads that end at once, so neither may depend on the calling
    // thread staying alive.
    std::thread([&] { probe.Client->Start(); }).join();
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == round; }));
    // Texts accumulate over the rounds, so round r needs more than 3r. Round 2, for example, needs
    // at least 7.
    ASSERT_TRUE(probe.Wait([&] { return probe.Texts.size() > size_t(round) * 3; }));
    std::thread([&] { probe.Client->Stop(); }).join();
    ASSERT_TRUE(probe.Wait([&] { return probe.Disconnects.size() == size_t(round); }));
  }
  writing = false;
  writer.join();
  // Writes between the TCP connect and the end of the handshake are refused, and a
  // write that races a Stop finds the link gone; both are reported, nothing else may
  // go wrong.
  for (const std::string& error : probe.Get(probe.Errors))
    EXPECT_TRUE(error == "Connection not ready: the opening handshake has not completed; write once the connection is reported connected." ||
                error == "Error writing message Not Connected.")
        << error;
}

TEST(WSClientHandlers, ActiveSetInsideOnDisconnect) {
  TPeerProcess peer(PythonPeer());
  {
    SCOPED_TRACE("True reconnects");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
    probe.Client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) {
      probe.Note([&] { probe.Disconnects.push_back(aCode); });
      // Only the first disconnect reopens, so the reconnected link is not reopened again when the
      // probe is destroyed.
      if (probe.Get(probe.Disconnects).size() == 1) probe.Client->SetActive(true);
    };
    ASSERT_TRUE(probe.Client->Connect(5000));
    // The peer closes with 1001, and the handler's SetActive(true) must bring the link back.
    probe.Client->WriteData("close 1001");
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 2; }));
    EXPECT_EQ(probe.Echo("again"), "again");
  }
  {
    SCOPED_TRACE("False stops the watchdog");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", peer.Port("plain")));
    probe.Client->WatchDog().Enabled = true;
    probe.Client->WatchDog().Interval = 1;
    probe.Client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) {
      // SetActive(false) inside the handler must also cancel the reconnect the watchdog would make
      // after the drop.
      probe.Client->SetActive(false);
      probe.Note([&] { probe.Disconnects.push_back(aCode); });
    };
    ASSERT_TRUE(probe.Client->Connect(5000));
    probe.Client->WriteData("drop");
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }));
    // Two watchdog intervals pass with no second connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(probe.Get(probe.Connects), 1);
  }
}

TEST(WSClientHandlers, DestroyingTheClientWaitsForAHandlerOnTheReadThread) {
  TPeerProcess peer(PythonPeer());
  auto client = TComponent::Create<TvrxWebSocketClient>();
  std::atomic<bool> inside{false}, finished{false};
  client->OnMessage = [&](const TvrxWSConnectionPtr& aConnection, const std::string&) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The connection is still used after the client's reset has begun. This only holds because
    // destroying the client waits for the handler.
    aConnection->MsgReceived = "still valid";
    finished = true;
  };
  client->SetURL(LocalURL("ws", peer.Port("plain")));
  ASSERT_TRUE(client->Connect(5000));
  client->WriteData("hello");
  // Once inside is true, the handler is sleeping on the read thread, and the client is destroyed
  // during that sleep.
  ASSERT_TRUE(test::WaitUntil([&] { return inside.load(); }));
  client.reset();
  // finished being true means reset returned only after the handler ended.
  EXPECT_TRUE(finished.load());
}

// An address that drops connection attempts is part of connecting too: the connect
// ends within the Connect call's time-out, or the handshake time-out without one,
// where it waited for the kernel's SYN retries (over two minutes).
TEST(WSClientHandshake, AnAddressThatDropsConnectionAttemptsCostsTheHandshakeTimeOut) {
  test::TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  // Filled means the listener's accept queue is full, so further SYNs get no answer at all.
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  const struct {
    const char* Name;
    bool ByConnectCall;
  } cases[] = {{"Active with a short handshake time-out", false}, {"Connect (300)", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", silent.Port));
    // In the SetActive case the 300 ms handshake time-out is the only bound. In the other case it
    // is Connect's own argument.
    if (!c.ByConnectCall) probe.Client->Options().HandshakeTimeoutMs = 300;
    // The connect runs on its own thread, so the test can cap the wait at 20 s itself.
    auto done = std::async(std::launch::async, [&] {
      if (c.ByConnectCall)
        probe.Client->Connect(300);
      else
        probe.Client->SetActive(true);
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the connect was still waiting after 20 s";
      silent.Close();  // its next SYN is refused, which ends the wait
    }
    // get() also rethrows anything thrown inside the async call.
    done.get();
    // Both ways report exactly one exception, with the same text.
    EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{"Connect timed out."});
    EXPECT_FALSE(probe.Client->GetActive());
  }
}

TEST(WSClientHandshake, SlowOrSilentServers) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  {
    SCOPED_TRACE("stopped during the handshake");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/silent"));
    // Connect(300) returns false but leaves the handshake running, so Active stays true.
    EXPECT_FALSE(probe.Client->Connect(300));
    EXPECT_TRUE(probe.Client->GetActive()) << "the handshake is under way";
    // The write and the ping are both refused with the same error while the handshake is still
    // under way.
    probe.Client->WriteData("too early");
    probe.Client->Ping("too early");
    EXPECT_EQ(probe.Get(probe.Errors),
              (std::vector<std::string>(2, "Connection not ready: the opening handshake has not completed; write once the connection is reported connected.")));
    const auto start = std::chrono::steady_clock::now();
    // Disconnect must end the pending handshake at once rather than wait out its own limit.
    EXPECT_TRUE(probe.Client->Disconnect(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "short of the 30 s wait";
    EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
    // The aborted handshake gives one disconnect and no connect.
    EXPECT_EQ(probe.Get(probe.Connects), 0);
  }
  {
    // A close with a code cannot send its frame to a peer that still speaks HTTP; it
    // ends the link all the same, and no handshake time-out follows it.
    SCOPED_TRACE("closed with a code during the handshake");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/silent"));
    probe.Client->Options().HandshakeTimeoutMs = 500;
    // Connect(200) gives up before the 500 ms handshake time-out. The connection object already
    // exists to be closed.
    EXPECT_FALSE(probe.Client->Connect(200));
    TvrxWSConnectionClientPtr connection = probe.Client->GetConnection();
    ASSERT_TRUE(connection);
    // The close frame cannot reach a peer still speaking HTTP, but the link must end all the same.
    connection->Close(4000);
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 30000));
    // Past the handshake's time-out: had the link stayed, it would report it now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // One second later there is still just one disconnect and no exception, so no handshake
    // time-out fired on the ended link.
    EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
    EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("no answer within the time-out");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/silent"));
    probe.Client->Options().HandshakeTimeoutMs = 500;
    // Without a Connect call, the 500 ms handshake time-out alone ends the wait, with "Handshake
    // Error: No Answer".
    probe.Client->SetActive(true);
    ASSERT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 30000));
    EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{"Handshake Error: No Answer"});
    EXPECT_FALSE(probe.Client->GetActive());
  }
  {
    SCOPED_TRACE("a redirect is followed on the same server");
    TClientProbe probe;
    // "/redirect" sends the client on to "/first" on the same server, whose greeting is "first
    // message". Afterwards Parameters hold the new path.
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/redirect"));
    probe.Client->SetActive(true);
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 1 && !probe.Texts.empty(); }));
    EXPECT_EQ(probe.Get(probe.Texts).front(), "first message");
    EXPECT_EQ(probe.Client->Options().GetParameters(), "/first");
  }
}

// A client that does what the test asks at the moment the read thread hands a redirect
// answer on: a close or an open that came after the link was made and before its
// answer was read.
class TRedirectRaceClient : public TvrxWebSocketClient {
public:
  using TvrxWebSocketClient::TvrxWebSocketClient;
  // Called on the read thread just before the base class follows the redirect.
  std::function<void(TRedirectRaceClient&)> BeforeRedirect;

protected:
  // The hook runs before the base handling, so a close or open it makes is what the base handling
  // finds.
  void OnClientRedirectEvent(TvrxWSConnectionClient& Sender, const std::string& aLocation) override {
    if (BeforeRedirect) BeforeRedirect(*this);
    TvrxWebSocketClient::OnClientRedirectEvent(Sender, aLocation);
  }
};

// A redirect belongs to the activation its link was made for: a close or another open
// that comes before the answer is read leaves it undone, and the target never hears of
// the client. The link left behind ends all the same, at once after a close, by the
// handshake's time-out after an open, although its server keeps it open with a body it
// never finishes; it reports nothing but the open's one disconnect.
TEST(WSClientRedirect, ACloseOrAnOpenBeforeTheAnswerIsReadLeavesTheRedirectUndone) {
  const struct {
    const char* Name;
    std::function<void(TRedirectRaceClient&)> Meanwhile;
    std::vector<std::string> Exceptions;
  } cases[] = {
      {"a close", [](TRedirectRaceClient& c) { c.SetActive(false); }, {}},
      {"another open",
       [](TRedirectRaceClient& c) {
         // Activations changes once the new open has started. Waiting for that makes sure the open
         // is under way before the base handles the redirect.
         const uint64_t before = c.Activations();
         c.SetActive(true);  // from the read thread: carried out on a thread of its own
         test::WaitUntil([&] { return c.Activations() != before; }, 5000);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The target answers 404 to anyone. The test only checks that nobody connects to it.
    test::TScriptedHTTPServer target({{{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}}});
    test::TScriptedAnswer redirect;
    // The body is announced as 100000 bytes, but only "moved\n" and 2000 bytes 300 ms later are
    // sent, then the server holds. So only a close or the 1000 ms handshake time-out can end the
    // link.
    redirect.Steps = {{"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/next", "ws") +
                       "\r\nContent-Length: 100000\r\n\r\nmoved\n"},
                      {std::string(2000, 'm'), 300}};
    redirect.End = test::TScriptedAnswer::seHold;
    test::TScriptedHTTPServer server({redirect});
    auto client = TComponent::Create<TRedirectRaceClient>();
    client->BeforeRedirect = c.Meanwhile;
    TClientProbe probe(std::move(client));
    probe.Client->SetURL(server.Url("/start", "ws"));
    probe.Client->Options().HandshakeTimeoutMs = 1000;
    probe.Client->SetActive(true);
    EXPECT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 5000)) << "the link left behind stayed";
    // For 500 ms the target must see no connection.
    EXPECT_FALSE(test::WaitUntil([&] { return target.Connections() > 0; }, 500)) << "the redirect was followed";
    EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
    EXPECT_EQ(probe.Get(probe.Connects), 0);
    EXPECT_EQ(probe.Get(probe.Exceptions), c.Exceptions);
    EXPECT_FALSE(probe.Client->GetActive());
    // The redirecting server is connected to once in both cases, so the extra open made no
    // connection of its own there either.
    EXPECT_EQ(server.Connections(), 1);
  }
}

// A client whose follow of a redirect meets a close at the one moment the follow
// activates: the close has counted (it does so at once, without waiting for the
// activation under way) and waits for the follow to finish.
class TFollowRaceClient : public TvrxWebSocketClient {
public:
  using TvrxWebSocketClient::TvrxWebSocketClient;
  // Closer calls SetActive(false) while the follow's activation is under way. The test joins it.
  std::thread Closer;
  std::atomic<bool> Started{false};

protected:
  void DoActivate() override {
    // This acts only for the follow's activation, whose path is "/next", and only once.
    if (Options().GetParameters() == "/next" && !Started.load()) {
      const uint64_t before = Activations();
      Closer = std::thread([this] { SetActive(false); });
      Started = true;
      // The close must have counted, shown by Activations changing, before the base activation
      // runs, so the follow meets an open that is already closed.
      test::WaitUntil([&] { return Activations() != before; }, 5000);
    }
    TvrxWebSocketClient::DoActivate();
  }
};

// The close wins: the follow connects nothing, and the open ends with one disconnect.
TEST(WSClientRedirect, ACloseThatComesAsTheFollowActivatesEndsTheOpen) {
  test::TScriptedHTTPServer target({{{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}}});
  test::TScriptedAnswer redirect;
  redirect.Steps = {{"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/next", "ws") + "\r\nContent-Length: 0\r\n\r\n"}};
  test::TScriptedHTTPServer server({redirect});
  auto client = TComponent::Create<TFollowRaceClient>();
  // A raw pointer is kept because ownership of the client moves into the probe.
  TFollowRaceClient* raw = client.get();
  TClientProbe probe(std::move(client));
  probe.Client->SetURL(server.Url("/start", "ws"));
  probe.Client->SetActive(true);
  EXPECT_TRUE(probe.Wait([&] { return !probe.Disconnects.empty(); }, 5000));
  ASSERT_TRUE(test::WaitUntil([&] { return raw->Started.load(); }, 5000));
  // The thread is joined before the probe, and with it the client, is destroyed at the end of the
  // test.
  raw->Closer.join();
  EXPECT_FALSE(test::WaitUntil([&] { return target.Connections() > 0; }, 500)) << "the close was lost";
  EXPECT_EQ(probe.Get(probe.Disconnects).size(), 1u);
  EXPECT_EQ(probe.Get(probe.Connects), 0);
  EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{});
  EXPECT_FALSE(probe.Client->GetActive());
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx

namespace vrx {
namespace ws_client_test {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;

TEST(WSClientBalancer, AsksTheBalancerThenFallsBackToTheServerList) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  test::TNetPeers::TFreePort nobody;
  {
    SCOPED_TRACE("the balancer names the server");
    TClientProbe probe;
    // The URL points at a port nobody listens on. Connect can only succeed if the balancer's
    // answer replaces the port.
    probe.Client->SetURL(LocalURL("ws", nobody.Port, "/first"));
    probe.Client->LoadBalancer().Enabled = true;
    probe.Client->LoadBalancer().Host = "127.0.0.1";
    probe.Client->LoadBalancer().Port = raw.Port("raw");
    ASSERT_TRUE(probe.Client->Connect(5000));
    // Port now holds the server the balancer named.
    EXPECT_EQ(probe.Client->Port, raw.Port("raw"));
    // The server's greeting for "/first" comes in the same write as its answer, but
    // the read thread delivers it after Connect has returned.
    ASSERT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }));
    EXPECT_EQ(probe.Get(probe.Texts), std::vector<std::string>{"first message"});
    EXPECT_EQ(probe.Echo("balanced"), "balanced");
  }
  {
    SCOPED_TRACE("an unreachable balancer, then the list");
    TClientProbe probe;
    std::vector<std::string> balancerErrors;
    probe.Client->OnLoadBalancerError = [&](TComponent*, const std::string& aError) {
      balancerErrors.push_back(aError);
    };
    probe.Client->SetURL(LocalURL("ws", nobody.Port, "/first"));
    probe.Client->LoadBalancer().Enabled = true;
    probe.Client->LoadBalancer().Host = "127.0.0.1";
    // The balancer itself is unreachable. One OnLoadBalancerError follows, then the first entry of
    // Servers ("ws:host:port") is used.
    probe.Client->LoadBalancer().Port = nobody.Port;
    probe.Client->LoadBalancer().Servers = {"ws:127.0.0.1:" + std::to_string(raw.Port("raw"))};
    ASSERT_TRUE(probe.Client->Connect(5000));
    EXPECT_EQ(balancerErrors.size(), 1u);
    ASSERT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }));
    EXPECT_EQ(probe.Get(probe.Texts), std::vector<std::string>{"first message"});
    EXPECT_EQ(probe.Echo("listed"), "listed");
  }
}

TEST(WSClientAuthentication, CredentialsInThePathAreEncodedAndSessionsChecked) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  const struct {
    const char* Name;
    std::function<void(TvrxWSAuthenticationClient_Options&)> Set;
    std::string Path;
  } cases[] = {
      {"URL credentials, encoded", [](auto&) {}, "/vrx/auth/url/u%20%C3%A9/p%2Fw%3F"},
      {"session", [](auto& a) { a.Session.Enabled = true; }, "/vrx/auth/session/S3ss10n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientProbe probe;
    // "/ignored" is replaced by the authentication path. The raw peer's greeting reports the path
    // it got as "path:...".
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/ignored"));
    auto& auth = probe.Client->Authentication();
    auth.Enabled = true;
    // The user is "u é" in UTF-8. In the path it becomes u%20%C3%A9, and "p/w?" becomes p%2Fw%3F,
    // so a slash or question mark cannot change the path's structure.
    auth.User = "u \xC3\xA9";
    auth.Password = "p/w?";
    c.Set(auth);
    ASSERT_TRUE(probe.Client->Connect(5000)) << (probe.Exceptions.empty() ? "" : probe.Exceptions[0]);
    ASSERT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }));
    EXPECT_EQ(probe.Get(probe.Texts).front(), "path:" + c.Path);
  }
  {
    SCOPED_TRACE("a session id that is no token is not used");
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw"), "/first"));
    auto& auth = probe.Client->Authentication();
    auth.Enabled = true;
    auth.Session.Enabled = true;
    // User "bad" should not yield a usable session id. The client then keeps the URL's "/first",
    // and Session.ID stays empty.
    auth.User = "bad";
    ASSERT_TRUE(probe.Client->Connect(5000));
    ASSERT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }));
    EXPECT_EQ(probe.Get(probe.Texts).front(), "first message");
    EXPECT_TRUE(probe.Client->Authentication().Session.ID.empty());
  }
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx

namespace vrx {
namespace ws_client_test {
namespace {

using test::TClientProbe;
using test::TPeerProcess;
using test::LocalURL;

// A token component that reports when told to, as an OAuth 2 flow does later on its
// own thread, or at once from Start, as the JSON Web Token component does.
class TFakeTokenComponent : public TvrxHTTPComponentClientAuthToken_Base {
public:
  explicit TFakeTokenComponent(TComponent* aOwner) : TvrxHTTPComponentClientAuthToken_Base(aOwner) {}
  void Start() override {
    ++Starts;
    // With AtOnce set, the token is reported from inside Start. Otherwise nothing is reported
    // until the test calls DoEventAuthToken.
    if (AtOnce) DoEventAuthToken("Bearer", Token, "");
  }
  void Stop() override { ++Stops; }
  bool AtOnce = false;
  std::string Token = "t0ken";
  std::atomic<int> Starts{0}, Stops{0};
};

TEST(WSClientAuthentication, TokenComponentsConnectOnlyForAPendingActivation) {
  TPeerProcess raw(TPeerProcess::Python("connections/raw_peers.py"));
  // One token component serves all three parts, with its settings changed between them.
  auto token = TComponent::Create<TFakeTokenComponent>();
  {
    SCOPED_TRACE("a token at once");
    TClientProbe probe;
    token->AtOnce = true;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw")));
    probe.Client->Authentication().Enabled = true;
    probe.Client->Authentication().Token.Enabled = true;
    probe.Client->Authentication().Token.JWT = token.get();
    ASSERT_TRUE(probe.Client->Connect(5000));
    // OnConnect runs on the read thread, and may do so just after Connect returned.
    ASSERT_TRUE(probe.Wait([&] { return probe.Connects == 1; }));
    EXPECT_EQ(probe.Client->Authentication().Token.AuthToken, "t0ken");
    // A refreshed token is stored and connects nobody.
    token->DoEventAuthToken("Bearer", "refreshed", "");
    EXPECT_EQ(probe.Client->Authentication().Token.AuthToken, "refreshed");
    EXPECT_EQ(probe.Get(probe.Connects), 1);
  }
  {
    SCOPED_TRACE("a token that arrives later, after the user let go");
    TClientProbe probe;
    token->AtOnce = false;
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw")));
    probe.Client->Authentication().Enabled = true;
    probe.Client->Authentication().Token.Enabled = true;
    probe.Client->Authentication().Token.OAuth = token.get();
    probe.Client->SetActive(true);
    // No token has come yet, so the client is not active.
    EXPECT_FALSE(probe.Client->GetActive());
    probe.Client->SetActive(false);
    // Letting go with SetActive(false) stops the token component, so at least one Stop has been
    // counted.
    EXPECT_GE(token->Stops.load(), 1);
    // The late token comes from another thread, as an OAuth flow's would. A 200 ms pause then
    // shows that it connects nobody.
    std::thread([&] { token->DoEventAuthToken("Bearer", "late", ""); }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(probe.Client->GetActive()) << "no late connect";
    EXPECT_EQ(probe.Get(probe.Connects), 0);
  }
  {
    SCOPED_TRACE("an empty token");
    TClientProbe probe;
    token->AtOnce = true;
    token->Token.clear();
    probe.Client->SetURL(LocalURL("ws", raw.Port("raw")));
    probe.Client->Authentication().Enabled = true;
    probe.Client->Authentication().Token.Enabled = true;
    probe.Client->Authentication().Token.JWT = token.get();
    // An empty token ends the connect with exactly one exception.
    EXPECT_FALSE(probe.Client->Connect(1000));
    EXPECT_EQ(probe.Get(probe.Exceptions), std::vector<std::string>{"OAuth Error Token is empty"});
  }
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx

// ---- the traffic log after a handshake answer with bare LF line ends ----

namespace vrx {
namespace ws_client_test {
namespace {

// A server whose 101 answer ends its lines with a bare LF, as the handshake accepts,
// then sends a 70 KB text message in two writes cut inside a secret. The log ends the
// answer's head where the handshake ends it, so it drops the frames (the connection
// logs the message decoded and whole) instead of writing them raw, cut where the
// reads end.
TEST(WSClientLog, FramesAfterABareLFHandshakeAnswerAreNotWrittenRaw) {
  // The message is well over 65535 bytes, so its frame needs the 64-bit length form.
  const std::string message = "{\"pad\":\"" + std::string(70000, 'p') + "\",\"echo\":\"S3cretValue42\"}";
  test::THostileServer server([&](test::THostileServer::TPeer& aPeer) {
    const std::string head = aPeer.ReadHead();
    const size_t at = head.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    // 0x81 is a final text frame and 0x7f says an 8-byte length follows. The loop then writes
    // message.size() big-endian, top byte first.
    std::string frame = "\x81\x7f";
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(char((uint64_t(message.size()) >> shift) & 0xff));
    frame += message;
    // The cut falls right after "S3cret", so "Value42" arrives in the second write 200 ms later.
    const size_t cut = frame.find("S3cret") + 6;
    // The head's lines end with a bare "\n", and the first part of the frame rides in the same
    // write as the head.
    aPeer.Write("HTTP/1.1 101 Switching Protocols\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Accept: " +
                vrxGetAcceptKey(key) + "\n\n" + frame.substr(0, cut));
    aPeer.Pause(200);
    aPeer.Write(frame.substr(cut));
    aPeer.Hold();
  });
  // mkdtemp replaces the X's and creates the directory that holds the log.
  char dir[] = "/tmp/vrxwslogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/ws.log";
  {
    TClientProbe probe;
    probe.Client->LogFile().Enabled = true;
    probe.Client->LogFile().FileName = path;
    probe.Client->SetURL(LocalURL("ws", server.Port()));
    ASSERT_TRUE(probe.Client->Connect(5000));
    EXPECT_TRUE(probe.Wait([&] { return !probe.Texts.empty(); }, 20000)) << "no message";
    probe.Client->Disconnect(2000);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  std::filesystem::remove_all(dir);
  // The head must appear in the log exactly as sent, bare LFs included.
  EXPECT_NE(log.str().find("HTTP/1.1 101 Switching Protocols\nUpgrade"), std::string::npos) << "no head logged";
  // Finding the two frame header bytes anywhere in the log would mean a raw frame was written.
  EXPECT_EQ(log.str().find("\x81\x7f"), std::string::npos) << "a raw frame was written";
  // Each "S3cret" in the log must continue as "S3cretValue42", 13 characters in all, so the secret
  // is never split across two entries.
  for (size_t at = log.str().find("S3cret"); at != std::string::npos; at = log.str().find("S3cret", at + 1))
    EXPECT_EQ(log.str().compare(at, 13, "S3cretValue42"), 0) << "the secret split across entries";
}

}  // namespace
}  // namespace ws_client_test
}  // namespace vrx
