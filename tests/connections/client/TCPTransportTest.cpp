// The client transport against real peers on 127.0.0.1 (tests/connections/raw_peers.py):
// the read thread cutting messages at markers that arrive in pieces or merged (and
// the reader over an in-memory link, fed reads cut at every byte), the cap on
// gathered bytes, the two modes, Disconnect from inside and outside the read thread,
// a client whose last owner lets go during a pass, the locked TLS handler (a writer
// never waits behind a waiting reader; close_notify on an orderly close) and an
// opening handshake answer that arrives in one write with the first frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"
#include "connections/client/vrxTCP_Classes_IndyClient.h"
#include "connections/client/vrxWebSocket_Client_Connection.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace tcp_transport_test {
namespace {

using test::TPeerProcess;
using test::WaitUntil;

// A TCP client whose read thread feeds one TvrxTCPConnectionClient, as the TCP client
// component wires them; it records messages and read-thread exceptions.
struct TCPLink {
  std::shared_ptr<TvrxIdTCPClient> Client = TvrxIdTCPClient::Create();
  std::shared_ptr<TvrxTCPConnectionClient> Connection = std::make_shared<TvrxTCPConnectionClient>();
  std::mutex Lock;
  std::vector<std::string> Messages;
  std::vector<std::string> Errors;

  explicit TCPLink(int aPort, TvrxTCPMode aMode = tcpmDefault) {
    Client->Host = "127.0.0.1";
    Client->Port = aPort;
    Client->TCPMode = aMode;
    Client->OnConnected = [this] { Connection->SetTCPConnection(Client); };
    Client->OnRead = [this](TvrxIdTCPClient&) { Connection->ReadData(); };
    Client->OnReadException = [this](TvrxIdTCPClient&, std::exception_ptr aE) {
      std::lock_guard lock(Lock);
      try {
        std::rethrow_exception(aE);
      } catch (const Exception& e) {
        Errors.push_back(std::string(e.ClassName()) + ": " + e.Message());
      }
    };
    Connection->OnBinary = [this](TvrxTCPConnection_Indy&, const TvrxBytesStream& aData) {
      std::lock_guard lock(Lock);
      Messages.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
    };
  }
  ~TCPLink() { Client->StopReadThread(true); }
  void Script(const std::string& aName) { Connection->WriteBytes("script " + aName + "\n"); }
  size_t MessageCount() {
    std::lock_guard lock(Lock);
    return Messages.size();
  }
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(Lock);
    return Messages;
  }
  std::vector<std::string> TakeErrors() {
    std::lock_guard lock(Lock);
    return Errors;
  }
};

void SetMarker(TvrxTCPConnection_Base& aConnection, TtcpEOFScanBuffer aScan, const std::string& aMarker) {
  aConnection.TCPEndOfFrameScanBuffer = aScan;
  aConnection.ClearTCPEndOfFrame();
  for (char c : aMarker) aConnection.AddTCPEndOfFrame(uint8_t(c));
}

std::string Joined(const std::vector<std::string>& aParts) {
  std::string all;
  for (const auto& part : aParts) all += part;
  return all;
}

// The ways a stream is cut into messages, with the pieces it arrives in.
struct TCutCase {
  const char* Name;
  TtcpEOFScanBuffer Scan;
  std::string Marker;
  std::vector<std::string> Pieces, Messages;
};

const TCutCase kCutCases[] = {
    {"markers in pieces", eofScanAllBytes, "\r\n", {"one\r\ntw", "o\r\nthr", "ee\r\n"}, {"one\r\n", "two\r\n", "three\r\n"}},
    // The marker's CR ends one piece and its LF begins the next.
    {"a marker split", eofScanAllBytes, "\r\n", {"a\r\nb\r", "\nc\r\n"}, {"a\r\n", "b\r\n", "c\r\n"}},
    {"a longer marker", eofScanAllBytes, "<END>", {"x<E", "ND>y<", "END><", "E<END>"}, {"x<END>", "y<END>", "<E<END>"}},
    {"latest bytes", eofScanLatestBytes, "\r\n", {"hel", "lo\r", "\n"}, {"hello\r\n"}},
    // Without a marker every read is a message.
    {"reads", eofScanNone, "", {"x", "y", "z"}, {"x", "y", "z"}},
};

// The echo peer sends a piece back only once the read thread has taken every byte
// before it (RecBytes counts them), so each piece is a read of its own however
// busy the machine is; then the whole stream goes out in one write and its markers
// arrive merged in one read. Disconnect waits for the read thread, so nothing is
// delivered after the messages are compared.
TEST(TCPReadThread, CutsMessagesAtMarkersArrivingInPieces) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  for (const auto& c : kCutCases) {
    for (bool merged : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (merged ? ", merged" : ", in pieces"));
      TCPLink link(peers.Port("raw"));
      SetMarker(*link.Connection, c.Scan, c.Marker);
      link.Client->Connect();
      link.Connection->WriteBytes("echo\n");
      const auto read = [&](size_t aBytes) {
        return WaitUntil([&] { return link.Connection->RecBytes.load() >= int64_t(aBytes); });
      };
      const std::string stream = Joined(c.Pieces);
      if (merged) {
        link.Connection->WriteBytes(stream);
      } else {
        size_t sent = 0;
        for (const auto& piece : c.Pieces) {
          link.Connection->WriteBytes(piece);
          sent += piece.size();
          ASSERT_TRUE(read(sent));
        }
      }
      ASSERT_TRUE(read(stream.size()));
      // Merged reads without a marker leave only the bytes to compare.
      const bool readsOnly = merged && c.Scan == eofScanNone;
      EXPECT_TRUE(WaitUntil([&] { return link.MessageCount() >= (readsOnly ? 1 : c.Messages.size()); }));
      link.Client->Disconnect(false);
      ASSERT_TRUE(link.Client->ReadThreadFinished());
      if (readsOnly) {
        EXPECT_EQ(Joined(link.TakeMessages()), stream);
      } else {
        EXPECT_EQ(link.TakeMessages(), c.Messages);
      }
    }
  }
}

// The reader over an in-memory link, fed the same stream cut at every byte
// boundary, one byte a read, and whole: the messages never depend on where the
// reads end (only the reads themselves do, without a marker).
TEST(TCPConnectionClient, CutsTheSameMessagesWhereverTheReadsEnd) {
  for (const auto& c : kCutCases) {
    const std::string stream = Joined(c.Pieces);
    std::vector<std::vector<std::string>> cuts = {{stream}, {}};
    for (char b : stream) cuts[1].push_back(std::string(1, b));
    for (size_t at = 1; at < stream.size(); ++at) cuts.push_back({stream.substr(0, at), stream.substr(at)});
    for (const auto& reads : cuts) {
      SCOPED_TRACE(std::string(c.Name) + ", reads of " + std::to_string(reads.size()) + " from " +
                   std::to_string(reads.front().size()) + " bytes");
      auto [local, peer] = TIdIOHandlerMemory::Pair();
      TvrxTCPConnectionClient connection;
      connection.SetTCPConnection(std::make_shared<TIdTCPConnection>(local));
      SetMarker(connection, c.Scan, c.Marker);
      std::vector<std::string> messages;
      connection.OnBinary = [&](TvrxTCPConnection_Indy&, const TvrxBytesStream& aData) {
        messages.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
      };
      for (const auto& bytes : reads) {
        peer->Write(bytes);
        ASSERT_TRUE(local->CheckForDataOnSource(10000));
        connection.ReadData();
      }
      EXPECT_EQ(connection.RecBytes.load(), int64_t(stream.size()));
      EXPECT_EQ(messages, c.Scan == eofScanNone ? reads : c.Messages);
    }
  }
}

TEST(TCPReadThread, GatheredBytesOverTheCapEndTheConnectionWithAnError) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  for (auto scan : {eofScanAllBytes, eofScanLatestBytes}) {
    TCPLink link(peers.Port("raw"));
    link.Connection->MaxMessageBytes = 1500;
    SetMarker(*link.Connection, scan, "\r\n");
    link.Client->Connect();
    link.Script("no-marker-3000");
    ASSERT_TRUE(WaitUntil([&] { return !link.TakeErrors().empty(); }));
    EXPECT_EQ(link.TakeErrors().front(), "Exception: Message too big");
    EXPECT_TRUE(link.Connection->Disconnected.load());
    EXPECT_FALSE(link.Client->IOHandler()->Opened());
    EXPECT_TRUE(link.TakeMessages().empty());
    EXPECT_TRUE(WaitUntil([&] { return link.Client->ReadThreadFinished(); }));
  }
}

TEST(TCPReadThread, APeerThatClosesEndsTheThreadOrOnlyItsPolling) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  {
    TCPLink link(peers.Port("raw"), tcpmDefault);
    link.Client->Connect();
    link.Script("then-close");
    ASSERT_TRUE(WaitUntil([&] { return !link.TakeErrors().empty(); }));
    EXPECT_EQ(link.TakeErrors().front(), "EIdConnClosedGracefully: Connection Closed Gracefully.");
    EXPECT_TRUE(WaitUntil([&] { return link.Client->ReadThreadFinished(); }));
  }
  {
    TCPLink link(peers.Port("raw"), tcpmCommands);
    std::atomic<int> passes{0};
    link.Client->OnThread = [&](TvrxIdTCPClient&) { ++passes; };
    link.Client->Connect();
    link.Script("then-close");
    ASSERT_TRUE(WaitUntil([&] { return !link.TakeErrors().empty(); }));
    EXPECT_FALSE(link.Client->TCPRead().ReadSocket());
    const int seen = passes.load();
    EXPECT_TRUE(WaitUntil([&] { return passes.load() > seen + 5; })) << "the thread goes on";
    EXPECT_FALSE(link.Client->ReadThreadFinished());
  }
}

TEST(TCPReadThread, CommandsModeKeepsOneThreadAcrossDisconnectAndConnect) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  TCPLink link(peers.Port("raw"), tcpmCommands);
  SetMarker(*link.Connection, eofScanAllBytes, "\r\n");
  link.Client->Connect();
  TvrxTCPReadThread* thread = &link.Client->TCPRead();
  EXPECT_TRUE(thread->ReadSocket());
  link.Client->Disconnect(false);
  EXPECT_FALSE(thread->ReadSocket());
  EXPECT_FALSE(link.Client->ReadThreadFinished());
  link.Connection = std::make_shared<TvrxTCPConnectionClient>();
  SetMarker(*link.Connection, eofScanAllBytes, "\r\n");
  link.Connection->OnBinary = [&](TvrxTCPConnection_Indy&, const TvrxBytesStream& aData) {
    std::lock_guard lock(link.Lock);
    link.Messages.emplace_back(aData.Bytes().begin(), aData.Bytes().end());
  };
  link.Client->Connect();
  EXPECT_EQ(&link.Client->TCPRead(), thread);
  EXPECT_TRUE(thread->ReadSocket());
  link.Script("then-close");
  EXPECT_TRUE(WaitUntil([&] { return link.MessageCount() == 1; }));
}

TEST(TCPReadThread, DisconnectWaitsForTheThreadAndFromInsideHandsTheWaitOver) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  {
    TCPLink link(peers.Port("raw"));
    std::atomic<bool> inside{false};
    link.Client->OnThread = [&](TvrxIdTCPClient&) {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      inside = false;
    };
    link.Client->Connect();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    link.Client->Disconnect(false);
    EXPECT_TRUE(link.Client->ReadThreadFinished()) << "Disconnect returned before the thread ended";
    EXPECT_FALSE(inside.load());
  }
  {
    TCPLink link(peers.Port("raw"));
    std::atomic<bool> returned{false};
    link.Client->OnRead = [&](TvrxIdTCPClient& aClient) {
      aClient.Disconnect(false);
      returned = true;
    };
    link.Client->Connect();
    link.Script("reads");
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "Disconnect on the read thread must not wait for itself";
    EXPECT_TRUE(WaitUntil([&] { return link.Client->ReadThreadFinished(); }));
  }
}

TEST(TCPReadThread, AClientIsNeverFreedUnderItsRunningPass) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  auto client = TvrxIdTCPClient::Create();
  client->Host = "127.0.0.1";
  client->Port = peers.Port("raw");
  std::atomic<bool> inside{false}, letGo{false}, done{false};
  std::weak_ptr<TvrxIdTCPClient> watch = client;
  // The pass stays until the owner has let go, however late the test thread runs.
  client->OnThread = [&](TvrxIdTCPClient& aSelf) {
    if (done) return;
    inside = true;
    WaitUntil([&] { return letGo.load(); });
    // Still a whole object after the owner let go meanwhile.
    aSelf.TCPMode = tcpmDefault;
    done = true;
  };
  client->Connect();
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  client.reset();
  EXPECT_FALSE(watch.expired()) << "the running pass holds the client";
  letGo = true;
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
  EXPECT_TRUE(done.load());
}

// ---- TLS ----

TEST(TLSHandler, IsNotReadableWithoutASession) {
  TvrxIdSSLIOHandlerSocketOpenSSL handler;
  EXPECT_FALSE(handler.HasSession());
  EXPECT_FALSE(handler.Readable(0));
}

TEST(TLSHandler, AWriterNeverWaitsBehindAWaitingReaderAndCloseSendsCloseNotify) {
  test::TNetPeers certificates("--tls");
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py", "--certdir " + certificates.Text("dir")));
  auto tls = std::make_shared<TvrxIdSSLIOHandlerSocketOpenSSL>();
  tls->Host = "127.0.0.1";
  tls->Port = peers.Port("tls");
  tls->SSLOptions.RootCertFile = certificates.Text("ca");
  tls->Open();
  ASSERT_TRUE(tls->HasSession());

  // A reader that waits long for data that comes only after the writes.
  std::atomic<bool> readerWaiting{true};
  std::thread reader([&] {
    tls->CheckForDataOnSource(60000);
    readerWaiting = false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t total = 4 * 1024 * 1024;
  const auto start = std::chrono::steady_clock::now();
  tls->Write(std::to_string(total) + "\n");
  const std::string block(64 * 1024, 'w');
  for (size_t sent = 0; sent < total; sent += block.size()) tls->Write(block);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(readerWaiting.load()) << "the reader was still waiting while the writes went through";
  // Held behind the reader, they would wait for its 60 s.
  EXPECT_LT(took, std::chrono::seconds(20));
  reader.join();
  std::string answer;
  tls->ReadTimeout = 5000;
  while (answer.find('\n') == std::string::npos) tls->ReadBytes(answer, 1);
  EXPECT_EQ(answer, "received " + std::to_string(total) + "\n");
  tls->Close();
  EXPECT_TRUE(WaitUntil([&] { return !peers.ReadFile("tls_log").empty(); }));
  EXPECT_EQ(peers.ReadFile("tls_log"), "close_notify\n");
}

// ---- An opening handshake over the transport ----

TEST(ClientTransport, AnAnswerAndTheFirstFrameInOneWriteLoseNothing) {
  TPeerProcess peers(TPeerProcess::Python("connections/raw_peers.py"));
  auto client = TvrxIdTCPClient::Create();
  client->Host = "127.0.0.1";
  client->Port = peers.Port("raw");
  auto connection = std::make_shared<TvrxWSConnectionClient>();
  connection->Transport = trpRFC6455;
  connection->Masked = true;
  connection->Host = "127.0.0.1";
  connection->ServerPort = client->Port;
  connection->Options().SetParameters("/first");
  connection->Extensions().SetMode(appClient);
  std::mutex lock;
  std::vector<std::string> events;
  connection->OnEnabled = [&](TvrxWSConnectionClient&) {
    std::lock_guard guard(lock);
    events.push_back("enabled");
  };
  connection->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
    std::lock_guard guard(lock);
    events.push_back("text:" + aText);
  };
  client->OnConnected = [&] { connection->DoInitialize(client); };
  client->OnRead = [&](TvrxIdTCPClient&) { connection->ReadData(false); };
  client->OnReadException = [&](TvrxIdTCPClient&, std::exception_ptr aE) {
    std::lock_guard guard(lock);
    try {
      std::rethrow_exception(aE);
    } catch (const std::exception& e) {
      events.push_back(std::string("error:") + e.what());
    }
  };
  client->Connect();
  auto count = [&] {
    std::lock_guard guard(lock);
    return events.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return count() >= 2; }));
  connection->WriteData(std::string("echo me"));
  ASSERT_TRUE(WaitUntil([&] { return count() >= 3; }));
  client->StopReadThread(true);
  EXPECT_EQ(events, (std::vector<std::string>{"enabled", "text:first message", "text:echo me"}));
  client->Disconnect(false);
}

// ---- The connection object ----

TEST(TCPConnection, DisconnectPeerOnALinkThePeerClosedOnlyReportsDisconnected) {
  for (bool peerClosedFirst : {true, false}) {
    SCOPED_TRACE(peerClosedFirst ? "closed by the peer" : "open");
    auto [local, peer] = TIdIOHandlerMemory::Pair();
    auto tcp = std::make_shared<TIdTCPConnection>(local);
    std::vector<TIdStatus> statuses;
    tcp->OnStatus = [&](TIdStatus aStatus, const std::string&) { statuses.push_back(aStatus); };
    TvrxTCPConnectionClient connection;
    int before = 0;
    connection.OnBeforeDisconnect = [&](TvrxTCPConnection_Indy&) { ++before; };
    connection.SetTCPConnection(tcp);
    EXPECT_EQ(connection.IP(), "127.0.0.1");
    local->Write("unsent?");
    if (peerClosedFirst) local->Close();
    connection.DisconnectPeer(true);
    EXPECT_EQ(before, 1);
    EXPECT_TRUE(connection.Disconnected.load());
    const std::vector<TIdStatus> expected =
        peerClosedFirst ? std::vector<TIdStatus>{hsDisconnected} : std::vector<TIdStatus>{hsDisconnecting, hsDisconnected};
    EXPECT_EQ(statuses, expected);
    EXPECT_FALSE(local->Opened());
  }
}

// ---- Commands ----

TEST(QueueCommands, KeepOrderAndOwnCopiesOfTheBytes) {
  TvrxQueueCommands queue;
  std::string bytes = "abc";
  queue.AddCommand(tcmActive);
  queue.AddBytes(bytes);
  bytes[0] = 'X';
  queue.AddCommand(tcmNotActive);
  auto first = queue.TakeFirst(), second = queue.TakeFirst(), third = queue.TakeFirst();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Command, tcmActive);
  EXPECT_EQ(second->Command, tcmWriteBytes);
  EXPECT_EQ(second->Bytes, "abc");
  EXPECT_EQ(third->Command, tcmNotActive);
  EXPECT_EQ(first->ID.size(), 32u);
  EXPECT_NE(first->ID, second->ID);
  EXPECT_EQ(queue.TakeFirst(), nullptr);
}

}  // namespace
}  // namespace tcp_transport_test
}  // namespace vrx
