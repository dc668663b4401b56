// The load balancer with two back-ends of ours on loopback: clients looking up a
// back-end and spread by the policy, wrapped broadcasts and writes reaching clients
// of both back-ends, a back-end that leaves, back-ends that do not authenticate, and
// a back-end whose link is down; links that read slowly or stop, with the back-ends
// in this process or in processes of their own (vrx_lb_backend_tool).
#include "../../common/LoopbackWSPeers.h"
#include "../../common/NetPeers.h"
#include "../../common/PeerProcess.h"
#include "../../common/SlowReader.h"
#include "connections/vrxWebSocket.h"
#include "connections/client/vrxWebSocket_LoadBalancer_Client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace vrx {
namespace load_balancer_test {
namespace {

using test::WaitUntil;

// Texts a client or a server received, read under a lock.
struct TInbox {
  std::mutex Lock;
  std::vector<std::string> Items;
  void Add(const std::string& aItem) {
    std::lock_guard lock(Lock);
    Items.push_back(aItem);
  }
  bool Has(const std::string& aItem) {
    std::lock_guard lock(Lock);
    return std::find(Items.begin(), Items.end(), aItem) != Items.end();
  }
  size_t Count() {
    std::lock_guard lock(Lock);
    return Items.size();
  }
};

int PortOf(TvrxWSServer_Indy_Base& aServer) { return aServer.Bindings()[0].Port; }

TComponentPtr<TvrxWebSocketLoadBalancerServer> Balancer(TwsLoadBalancing aPolicy, const std::string& aSecret = "") {
  auto balancer = TComponent::Create<TvrxWebSocketLoadBalancerServer>();
  balancer->SetPort(0);
  balancer->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  balancer->LoadBalancer().LoadBalancing = aPolicy;
  balancer->LoadBalancer().Secret = aSecret;
  return balancer;
}

// A back-end that links to the balancer on aPort when it starts.
// The server is declared last: it goes first, with the threads that fill the rest.
struct TBackEnd {
  TInbox Errors;
  std::atomic<int> Clients{0};
  std::atomic<int> LinkClosedWith{0};
  std::atomic<int> LinkDrops{0};
  TComponentPtr<TvrxWebSocketServer> Server = TComponent::Create<TvrxWebSocketServer>();

  TBackEnd(int aBalancerPort, const std::string& aGuid, const std::string& aSecret = "") {
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    TvrxWSLoadBalancerServer_Options& lb = Server->LoadBalancer();
    lb.Enabled = true;
    lb.Host = "127.0.0.1";
    lb.Port = aBalancerPort;
    lb.Guid = aGuid;
    lb.Secret = aSecret;
    lb.AutoRegisterBindings = true;
    // Never announced: it names no address a client could dial.
    Server->Bindings().push_back({"0.0.0.0", 0, Id_IPv4});
    Server->OnConnect = [this](const TvrxWSConnectionPtr&) { ++Clients; };
    Server->OnLoadBalancerError = [this](TComponent*, const std::string& e) { Errors.Add(e); };
    Server->OnLoadBalancerDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) {
      LinkClosedWith = aCode;
      ++LinkDrops;
    };
  }
};

// A client that asks the balancer for a back-end and connects to it.
struct TEndClient {
  TInbox Texts, Binaries;
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();

  explicit TEndClient(int aBalancerPort) {
    Client->LoadBalancer().Enabled = true;
    Client->LoadBalancer().Host = "127.0.0.1";
    Client->LoadBalancer().Port = aBalancerPort;
    Client->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& t) { Texts.Add(t); };
    Client->OnBinary = [this](const TvrxWSConnectionPtr&, const TvrxBytesStream& d) {
      Binaries.Add(std::string(d.Bytes().begin(), d.Bytes().end()));
    };
  }
  bool Connect() { return Client->Connect(5000); }
};

// A balancer and two linked, ready back-ends.
struct TRig {
  std::atomic<int> Ready{0}, ClientRecords{0}, BackEndsLeft{0};
  TComponentPtr<TvrxWebSocketLoadBalancerServer> LB;
  std::unique_ptr<TBackEnd> A, B;

  // aWriteTimeOut: the write time-out of all three servers (0: their default);
  // aSetUp(server, is the balancer) before each starts.
  explicit TRig(TwsLoadBalancing aPolicy, int32_t aWriteTimeOut = 0,
                const std::function<void(TvrxWSServer_Indy_Base&, bool)>& aSetUp = {})
      : LB(Balancer(aPolicy)) {
    LB->OnServerReady = [this](const TvrxWSLBServerConnectionPtr&) { ++Ready; };
    LB->OnClientConnect = [this](const TvrxWSConnectionPtr&, const TvrxWSLoadBalancerClientConnection&) {
      ++ClientRecords;
    };
    LB->OnServerDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) { ++BackEndsLeft; };
    LB->Options().WriteTimeOut = aWriteTimeOut;
    if (aSetUp) aSetUp(*LB, true);
    LB->SetActive(true);
    A = std::make_unique<TBackEnd>(PortOf(*LB), "A");
    B = std::make_unique<TBackEnd>(PortOf(*LB), "B");
    for (TBackEnd* backEnd : {A.get(), B.get()}) {
      backEnd->Server->Options().WriteTimeOut = aWriteTimeOut;
      if (aSetUp) aSetUp(*backEnd->Server, false);
    }
    A->Server->SetActive(true);
    B->Server->SetActive(true);
  }
  bool Linked() { return WaitUntil([&] { return Ready == 2; }); }
  // Connects a client through the balancer and waits until the balancer knows of it.
  std::unique_ptr<TEndClient> Client() {
    const int known = ClientRecords;
    auto c = std::make_unique<TEndClient>(PortOf(*LB));
    if (!c->Connect() || !WaitUntil([&] { return ClientRecords > known; })) return nullptr;
    return c;
  }
};

TEST(LoadBalancer, FewestClientsPolicySpreadsClientsOverTheBackEnds) {
  TRig rig(lbConnections);
  ASSERT_TRUE(rig.Linked());
  std::vector<std::unique_ptr<TEndClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(rig.Client());
    ASSERT_TRUE(clients.back()) << "client " << i;
  }
  EXPECT_EQ(rig.A->Clients, 2);
  EXPECT_EQ(rig.B->Clients, 2);
  int total = 0;
  for (const TvrxWSLBServerConnectionPtr& s : rig.LB->ServerList().LockList()) total += s->ClientCount();
  rig.LB->ServerList().UnlockList();
  EXPECT_EQ(total, 4);
}

TEST(LoadBalancer, RandomPolicyAnswersWithBindingsOfBothBackEnds) {
  TRig rig(lbRandom);
  ASSERT_TRUE(rig.Linked());
  std::set<int> ports;
  for (int i = 0; i < 40 && ports.size() < 2; ++i) {
    TvrxWSLoadBalancerServerBinding binding;
    binding.Read(rig.LB->GetServerBinding());
    EXPECT_EQ(binding.Host, "127.0.0.1");
    EXPECT_FALSE(binding.SSL);
    ports.insert(binding.Port);
  }
  EXPECT_EQ(ports, (std::set<int>{PortOf(*rig.A->Server), PortOf(*rig.B->Server)}));
}

TEST(LoadBalancer, WrappedBroadcastsAndWritesReachClientsOfBothBackEnds) {
  TRig rig(lbConnections);
  ASSERT_TRUE(rig.Linked());
  auto first = rig.Client(), second = rig.Client();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(rig.A->Clients, 1);
  // The look-up left the chosen back-end's port in each client.
  const bool firstOnA = first->Client->Port == PortOf(*rig.A->Server);
  TEndClient* onA = firstOnA ? first.get() : second.get();
  TEndClient* onB = firstOnA ? second.get() : first.get();

  rig.A->Server->Broadcast("to all", "", "", {}, {});
  EXPECT_TRUE(WaitUntil([&] { return onA->Texts.Has("to all") && onB->Texts.Has("to all"); }));

  const TBytes bytes{'b', 0, 'z'};
  const TvrxBytesStream payload(bytes);
  rig.B->Server->Broadcast(payload, "", "", {}, {}, 0, stmNone);
  const std::string expected(bytes.begin(), bytes.end());
  EXPECT_TRUE(WaitUntil([&] { return onA->Binaries.Has(expected) && onB->Binaries.Has(expected); }));
  EXPECT_EQ(payload.Bytes(), bytes) << "the caller's stream was changed";

  // A client of B, written to through A.
  const std::string guidOnB = rig.B->Server->ConnectionList().at(0)->Guid();
  EXPECT_TRUE(rig.A->Server->WriteData(guidOnB, "just you"));
  EXPECT_TRUE(WaitUntil([&] { return onB->Texts.Has("just you"); }));
  EXPECT_FALSE(onA->Texts.Has("just you"));

  // Filters a binary wrapper cannot carry: this back-end's clients only, and an error.
  rig.A->Server->Broadcast(payload, "news", "", {}, {}, 0, stmNone);
  EXPECT_TRUE(WaitUntil([&] { return rig.A->Errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::BinaryFilters)); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(onB->Binaries.Count(), 1u);
}

// A broadcast goes from back-end A through the balancer's relay to each back-end's
// link, whose read thread hands it to that back-end's clients. Before, every one of
// these steps waited for its recipient: one end client of B that stopped reading held
// B's link thread, then the relay to B, then the relay thread of A's link and A's
// broadcasts, so the clients of A and B alike got nothing until the write time-out.
TEST(LoadBalancer, AnEndClientThatStopsReadingHoldsUpNoRelayedBroadcast) {
  // Far above the bound below: a write waiting for the stalled client would show.
  TRig rig(lbRandom, 120000);
  ASSERT_TRUE(rig.Linked());
  test::TLoopbackWSPeer stalled(PortOf(*rig.B->Server), "/", 4096), onA(PortOf(*rig.A->Server)),
      onB(PortOf(*rig.B->Server));
  ASSERT_TRUE(stalled.Open && onA.Open && onB.Open);
  ASSERT_TRUE(WaitUntil([&] { return rig.ClientRecords == 3; }));
  onA.StartReading();
  onB.StartReading();
  const std::string message(64 * 1024, 'r');
  // More than the stalled client's socket and queue (16 MiB) hold before it is dropped.
  constexpr uint64_t kTarget = 24ull << 20;
  const uint64_t received = test::vrxFanOut([&] { rig.A->Server->Broadcast(message, "", "", {}, {}); },
                                            [&] { return std::min(onA.Received.load(), onB.Received.load()); },
                                            message.size(), kTarget, 60000);
  EXPECT_GE(received, kTarget);
  // The stalled client is dropped, by the next write that finds its queue stuck; the
  // reading ones stay.
  EXPECT_TRUE(WaitUntil([&] {
    rig.A->Server->Broadcast("tick", "", "", {}, {});
    return rig.B->Server->ConnectionList().size() == 1;
  }));
  EXPECT_FALSE(onA.Ended.load() || onB.Ended.load());
}

// A back-end link that stops reading is waited for, not cut for falling behind: the
// relay (and with it the sending back-end's broadcasts) waits for room on it until
// nothing has moved there for the write time-out; then that link alone is dropped and
// reported, and every other back-end's clients have every message in order. Before,
// the link was cut as soon as its queue passed the send bound ("Send queue full").
TEST(LoadBalancer, ALinkThatStopsReadingIsWaitedForThenDroppedAloneAfterTheWriteTimeOut) {
  // Sent until the stalled link is dropped, however much its socket holds; at most
  // 40 MB.
  constexpr int kMostMessages = 1000;
  TInbox exceptions;
  TRig rig(lbRandom, 1500, [&](TvrxWSServer_Indy_Base& aServer, bool aBalancer) {
    if (!aBalancer) return;
    aServer.Options().MaxSendBufferBytes = 256 * 1024;
    aServer.OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
  });
  ASSERT_TRUE(rig.Linked());
  TEndClient onA(PortOf(*rig.LB)), onB(PortOf(*rig.LB));
  onA.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.A->Server)) + "/");
  onB.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.B->Server)) + "/");
  onA.Client->LoadBalancer().Enabled = onB.Client->LoadBalancer().Enabled = false;
  ASSERT_TRUE(onA.Connect() && onB.Connect());
  // Links from loopback and never reads what is relayed to it.
  test::TLoopbackWSPeer stalled(PortOf(*rig.LB), std::string(kvrxLBClientPath), 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return rig.LB->ServerList().Count() == 3; }));

  size_t sent = 0;
  for (; sent < kMostMessages && rig.BackEndsLeft == 0; ++sent) {
    std::string text = std::to_string(sent) + "|";
    text.resize(40000, 'y');
    rig.A->Server->Broadcast(text, "", "", {}, {});
  }
  EXPECT_TRUE(WaitUntil([&] { return onA.Texts.Count() == sent && onB.Texts.Count() == sent; }, 60000));
  for (TEndClient* c : {&onA, &onB}) {
    std::lock_guard lock(c->Texts.Lock);
    for (size_t i = 0; i < c->Texts.Items.size(); ++i)
      EXPECT_EQ(c->Texts.Items[i].substr(0, c->Texts.Items[i].find('|')), std::to_string(i));
  }
  EXPECT_TRUE(WaitUntil([&] { return rig.BackEndsLeft == 1; }));
  EXPECT_EQ(rig.LB->ServerList().Count(), 2);
  EXPECT_EQ(exceptions.Items, std::vector<std::string>{"Error writing message Write timed out."});
  EXPECT_EQ(rig.A->LinkDrops + rig.B->LinkDrops, 0);
  onA.Client->Disconnect(2000);
  onB.Client->Disconnect(2000);
}

// A back-end link that reads steadily at a modest pace, with the system's receive
// buffer, is kept for a write time-out or more while the relay waits for room on it
// (and holds the sending back-end at its pace); once it stops it alone is dropped. The
// relay waits for room for one message at most half the write time-out, so a link
// kept that long never held the relay still for that half: the relay to every client
// moved at the slow link's pace. The link's send buffer grows large, so the kernel
// reported room (a third of it drained) less often than the write time-out, and a
// clock that counted what the kernel accepted dropped the link while it read. Cases:
// the defaults (a write time-out of 30 s, the 16 MiB send bound), and a short time-out
// under the 256 KiB bound the other balancer tests here use.
TEST(LoadBalancer, ALinkThatReadsSteadilyIsKeptWhileTheRelayWaitsOnItAndDroppedAloneOnceItStops) {
  VRX_SKIP_PACED_TEST_UNDER_TSAN();
  struct TCase {
    const char* Name;
    int64_t BytesPerSec;
    int32_t WriteTimeOut;     // 0: the default
    uint64_t MaxSendBuffer;   // 0: the default
    int HoldTimeOuts;         // how many write time-outs it is watched while it reads
  };
  const TCase cases[] = {
      {"defaults at 30 KB/s", 30 * 1000, 0, 0, 1},
      {"3 s and 256 KiB at 190 KB/s", 190 * 1000, 3000, 256 * 1024, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t writeTimeOut = c.WriteTimeOut > 0 ? c.WriteTimeOut : 30000;
    TInbox exceptions;
    TRig rig(lbRandom, c.WriteTimeOut, [&](TvrxWSServer_Indy_Base& aServer, bool aBalancer) {
      if (!aBalancer) return;
      if (c.MaxSendBuffer > 0) aServer.Options().MaxSendBufferBytes = c.MaxSendBuffer;
      aServer.OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
    });
    ASSERT_TRUE(rig.Linked());
    TEndClient onA(PortOf(*rig.LB));
    onA.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.A->Server)) + "/");
    onA.Client->LoadBalancer().Enabled = false;
    ASSERT_TRUE(onA.Connect());
    test::TLoopbackWSPeer slow(PortOf(*rig.LB), std::string(kvrxLBClientPath));
    ASSERT_TRUE(slow.Open);
    ASSERT_TRUE(WaitUntil([&] { return rig.LB->ServerList().Count() == 3; }));
    test::TSteadyReader reader(slow.Handle(), c.BytesPerSec);
    std::atomic<bool> quit{false};
    // More than the bound and the sockets hold, so that the relay waits on the link.
    std::thread sender([&] {
      for (int i = 0; i < 2000 && !quit; ++i) {
        std::string text = std::to_string(i) + "|";
        text.resize(40000, 'y');
        rig.A->Server->Broadcast(text, "", "", {}, {});
      }
    });
    const int64_t holdMs = int64_t(c.HoldTimeOuts) * writeTimeOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    EXPECT_EQ(rig.BackEndsLeft.load(), 0);
    EXPECT_EQ(rig.LB->ServerList().Count(), 3);
    // It took at least half of what its pace allows in that time, and A's client got
    // what the relay gave the slow link.
    const int64_t read = reader.Read();
    EXPECT_GE(read, c.BytesPerSec * holdMs / 1000 / 2);
    EXPECT_TRUE(WaitUntil([&] { return int64_t(onA.Texts.Count()) >= read / 40000; }));
    reader.Stop();
    EXPECT_TRUE(WaitUntil([&] { return rig.BackEndsLeft == 1; }, std::min(20 * writeTimeOut, 120000)));
    {
      // The servers' threads may still report; the list is read under its lock.
      std::lock_guard lock(exceptions.Lock);
      EXPECT_EQ(exceptions.Items, std::vector<std::string>{"Error writing message Write timed out."});
    }
    EXPECT_EQ(rig.A->LinkDrops + rig.B->LinkDrops, 0);
    quit = true;
    sender.join();
    onA.Client->Disconnect(2000);
  }
}

// Linked back-ends under the balancer's own 256 KiB bound, all with the same write
// time-out; one link, or three at once, stop reading while A broadcasts thousands of
// small messages. The balancer stops reading A while it waits for room on a stalled
// link, and A's own link write, whose peer (the balancer) then takes nothing, has the
// same time-out: with one stalled link and a relay that waited the whole time-out for
// room, A's ran out first or together, and A's link went with the stalled one, taking
// most of A's broadcasts (and B's clients' copies) with it; with three, a relay that
// waited half the time-out on each link in turn held A for one and a half of its
// time-outs. A link that trickles (reads a few KB a second, so that it makes room for
// each 1 KB message well within half the time-out) held A for every message anew, and
// A, not read meanwhile, ran out of its time-out across them: its link went and the
// trickling link stayed. The relay holds a sender for one message at most half the
// time-out, and never past three quarters of it counted from what the sender last got
// through, over one message or many: only the
// stalled or trickling links go, and A's and B's clients get every message in order.
TEST(LoadBalancer, AStalledLinkGoesAloneWhileTheSenderTheRelayHoldsBackKeepsItsLink) {
  struct TCase {
    const char* Name;
    int Stalled;
    int32_t WriteTimeOut;
    int64_t TrickleBytesPerSec;  // 0: the stalled links read nothing
  };
  const TCase cases[] = {{"one stalled link", 1, 1500, 0},
                         {"three stalled links at once", 3, 4000, 0},
                         {"a link that trickles", 1, 4000, 4000}};
  constexpr int kMessages = 20000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t writeTimeOut = c.WriteTimeOut;
    TInbox exceptions;
    TRig rig(lbRandom, writeTimeOut, [&](TvrxWSServer_Indy_Base& aServer, bool aBalancer) {
      aServer.Options().MaxSendBufferBytes = 256 * 1024;
      if (aBalancer) {
        aServer.OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
        return;
      }
      // The back-ends' links write with the same time-out as the balancer (as with the
      // defaults), set on the link's own thread before anything is relayed.
      dynamic_cast<TvrxWebSocketServer&>(aServer).OnLoadBalancerConnect = [writeTimeOut](const TvrxWSConnectionPtr& aLink) {
        if (auto link = std::dynamic_pointer_cast<TvrxWSConnection_Base_Indy>(aLink)) link->WriteTimeOut = writeTimeOut;
      };
    });
    ASSERT_TRUE(rig.Linked());
    TEndClient onA(PortOf(*rig.LB)), onB(PortOf(*rig.LB));
    onA.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.A->Server)) + "/");
    onB.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.B->Server)) + "/");
    onA.Client->LoadBalancer().Enabled = onB.Client->LoadBalancer().Enabled = false;
    ASSERT_TRUE(onA.Connect() && onB.Connect());
    // The other back-ends' links, from loopback: they never read what is relayed to them.
    std::vector<std::unique_ptr<test::TLoopbackWSPeer>> stalled;
    for (int i = 0; i < c.Stalled; ++i) {
      stalled.push_back(std::make_unique<test::TLoopbackWSPeer>(PortOf(*rig.LB), std::string(kvrxLBClientPath), 4096));
      ASSERT_TRUE(stalled.back()->Open);
    }
    ASSERT_TRUE(WaitUntil([&] { return rig.LB->ServerList().Count() == 2 + c.Stalled; }));
    std::vector<std::unique_ptr<test::TSteadyReader>> trickles;
    if (c.TrickleBytesPerSec > 0)
      for (auto& link : stalled) trickles.push_back(std::make_unique<test::TSteadyReader>(link->Handle(), c.TrickleBytesPerSec));
    for (int i = 0; i < kMessages; ++i) {
      std::string text = std::to_string(i) + "|";
      text.resize(1000, 'm');
      rig.A->Server->Broadcast(text, "", "", {}, {});
    }
    EXPECT_TRUE(WaitUntil([&] { return onA.Texts.Count() == kMessages && onB.Texts.Count() == kMessages; }, 60000))
        << onA.Texts.Count() << " and " << onB.Texts.Count() << " of " << kMessages;
    for (TEndClient* client : {&onA, &onB}) {
      std::lock_guard lock(client->Texts.Lock);
      for (size_t i = 0; i < client->Texts.Items.size(); ++i)
        ASSERT_EQ(client->Texts.Items[i].substr(0, client->Texts.Items[i].find('|')), std::to_string(i));
    }
    EXPECT_TRUE(WaitUntil([&] { return rig.BackEndsLeft == c.Stalled; }));
    EXPECT_EQ(rig.LB->ServerList().Count(), 2);
    {
      std::lock_guard lock(exceptions.Lock);
      EXPECT_EQ(exceptions.Items,
                std::vector<std::string>(size_t(c.Stalled), "Error writing message Write timed out."));
    }
    EXPECT_EQ(rig.A->LinkDrops.load(), 0);
    EXPECT_EQ(rig.B->LinkDrops.load(), 0);
    onA.Client->Disconnect(2000);
    onB.Client->Disconnect(2000);
  }
}

// A back-end server of ours in a process of its own (vrx_lb_backend_tool, beside this
// program), linked to the balancer on aBalancerPort.
struct TBackEndProcess {
  test::TPeerProcess Process;

  TBackEndProcess(int aBalancerPort, const std::string& aName, int32_t aWriteTimeOut, uint64_t aMaxSendBuffer)
      : Process(Tool() + " --balancer " + std::to_string(aBalancerPort) + " --name " + aName + " --write-timeout " +
                std::to_string(aWriteTimeOut) + " --max-send-buffer " + std::to_string(aMaxSendBuffer)) {}
  int Port() const { return Process.Port("port"); }
  // A count from its status line.
  int Status(const std::string& aName) {
    const std::string line = Process.Command("status");
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"" + aName + "\":([0-9]+)"))) return -1;
    return std::stoi(m[1]);
  }

  static std::string Tool() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self(path, n > 0 ? size_t(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + "vrx_lb_backend_tool";
  }
};

// The same stall with the back-ends in processes of their own, as deployed, and two
// of the four (C and D) stopped whole at once (SIGSTOP): their kernels take what fits
// in their receive buffers, then nothing. The balancer (here) stops reading A while it
// waits for room on the stopped links, and A's link write, in A's process, waits with
// the same write time-out. Only the stopped back-ends' links go; A's and B's clients
// get every one of A's messages in order, neither A nor B loses its link, and once the
// stopped back-ends run again they find their links gone and close their clients with
// 1013. Before (a clock that counted what the kernel accepted, and a relay that waited
// for room for the whole write time-out), A's link went as well: its clients were
// closed with 1013 and most of its broadcasts never reached anyone. A stopped
// back-end's kernel still takes a little now and then (at about 1.5 s, answering the
// balancer's window probes), which started a new hold per message: on a loaded
// machine A was held for nearly its whole time-out across two messages and its link
// went (4,135 of 20,000 delivered); the hold now ends by A's own silence.
// A's link keeps the last quarter of its write time-out for the balancer to read it
// again once the hold ends; 12 s leave 3 s for that, which holds on a loaded machine
// (4 s left 1 s, which a machine loaded four times over once took whole).
TEST(LoadBalancer, StoppedBackEndsGoAloneWhileTheSenderInItsOwnProcessKeepsItsLink) {
  VRX_SKIP_PACED_TEST_UNDER_TSAN();
  constexpr int kMessages = 20000;
  constexpr int32_t kWriteTimeOutMs = 12000;
  constexpr uint64_t kBound = 256 * 1024;
  TInbox exceptions;
  std::atomic<int> ready{0}, backEndsLeft{0};
  auto lb = Balancer(lbRandom);
  lb->Options().WriteTimeOut = kWriteTimeOutMs;
  lb->Options().MaxSendBufferBytes = kBound;
  lb->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
  lb->OnServerDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++backEndsLeft; };
  lb->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
  lb->SetActive(true);
  TBackEndProcess a(PortOf(*lb), "A", kWriteTimeOutMs, kBound), b(PortOf(*lb), "B", kWriteTimeOutMs, kBound),
      c(PortOf(*lb), "C", kWriteTimeOutMs, kBound), d(PortOf(*lb), "D", kWriteTimeOutMs, kBound);
  ASSERT_TRUE(WaitUntil([&] { return ready == 4; }));
  TEndClient onA(PortOf(*lb)), onB(PortOf(*lb)), onC(PortOf(*lb)), onD(PortOf(*lb));
  std::atomic<int> onCClosedWith{0}, onDClosedWith{0};
  onC.Client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) { onCClosedWith = aCode; };
  onD.Client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) { onDClosedWith = aCode; };
  for (auto [client, backEnd] : {std::pair{&onA, &a}, {&onB, &b}, {&onC, &c}, {&onD, &d}}) {
    client->Client->SetURL("ws://127.0.0.1:" + std::to_string(backEnd->Port()) + "/");
    client->Client->LoadBalancer().Enabled = false;
    ASSERT_TRUE(client->Connect());
  }
  ASSERT_TRUE(WaitUntil([&] { return c.Status("clients") == 1 && d.Status("clients") == 1; }));
  // Run again however the test ends: its end waits for them.
  struct TContinue {
    std::vector<pid_t> Pids;
    void Now() {
      for (pid_t pid : Pids) kill(pid, SIGCONT);
    }
    ~TContinue() { Now(); }
  } stopped{{pid_t(c.Process.Port("pid")), pid_t(d.Process.Port("pid"))}};
  for (pid_t pid : stopped.Pids) ASSERT_EQ(kill(pid, SIGSTOP), 0);
  EXPECT_EQ(a.Process.Command("broadcast " + std::to_string(kMessages) + " 1000", 120000),
            "sent " + std::to_string(kMessages));
  EXPECT_TRUE(WaitUntil([&] { return onA.Texts.Count() == kMessages && onB.Texts.Count() == kMessages; }, 60000))
      << onA.Texts.Count() << " and " << onB.Texts.Count() << " of " << kMessages << "; A: " << a.Process.Command("status")
      << "; B: " << b.Process.Command("status");
  for (TEndClient* client : {&onA, &onB}) {
    std::lock_guard lock(client->Texts.Lock);
    for (size_t i = 0; i < client->Texts.Items.size(); ++i)
      ASSERT_EQ(client->Texts.Items[i].substr(0, client->Texts.Items[i].find('|')), std::to_string(i));
  }
  EXPECT_TRUE(WaitUntil([&] { return backEndsLeft == 2; }));
  EXPECT_EQ(lb->ServerList().Count(), 2);
  {
    std::lock_guard lock(exceptions.Lock);
    EXPECT_EQ(exceptions.Items, std::vector<std::string>(2, "Error writing message Write timed out."));
  }
  EXPECT_EQ(a.Status("linkDrops"), 0);
  EXPECT_EQ(b.Status("linkDrops"), 0);
  stopped.Now();
  EXPECT_TRUE(WaitUntil([&] { return onCClosedWith == 1013 && onDClosedWith == 1013; }))
      << onCClosedWith << " " << onDClosedWith;
  EXPECT_EQ(c.Status("linkDrops"), 1);
  EXPECT_EQ(d.Status("linkDrops"), 1);
  for (TEndClient* client : {&onA, &onB}) client->Client->Disconnect(2000);
}

// A back-end link that has taken nothing for a while behind a relayed message larger
// than the send bound is still only slow: a ping to it (the heart-beat) queues behind
// and the link stays until nothing moves for the write time-out.
TEST(LoadBalancer, APingBehindALargeRelayedMessageOnAStalledLinkDropsNoLink) {
  // More than the two sockets' buffers hold, so that most of it stays queued.
  constexpr size_t kMessageBytes = 24 * 1024 * 1024;
  TInbox exceptions;
  TRig rig(lbRandom, 30000, [&](TvrxWSServer_Indy_Base& aServer, bool aBalancer) {
    if (!aBalancer) return;
    aServer.Options().MaxSendBufferBytes = 64 * 1024;
    aServer.OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
  });
  ASSERT_TRUE(rig.Linked());
  test::TLoopbackWSPeer stalled(PortOf(*rig.LB), std::string(kvrxLBClientPath), 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return rig.LB->ServerList().Count() == 3; }));
  std::string text(kMessageBytes, 'z');
  rig.A->Server->Broadcast(text, "", "", {}, {});
  // The peer reads nothing: past this, its queue has not moved for longer than a
  // backlog counts as stalled, and far less than the write time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  rig.LB->Ping("beat");
  stalled.StartReading();
  EXPECT_TRUE(WaitUntil([&] { return stalled.Received.load() >= kMessageBytes; }, 20000));
  EXPECT_EQ(rig.BackEndsLeft.load(), 0);
  std::lock_guard lock(exceptions.Lock);
  EXPECT_EQ(exceptions.Items, std::vector<std::string>{});
}

// A link on the back-end path without the secret is closed with 1008; a peer that
// never answers that close and keeps sending frames every 2 ms is dropped once the
// close wait has passed. Before, the read loop went on while bytes kept coming and
// never looked at the close wait.
TEST(LoadBalancer, APeerThatFloodsAfterOurCloseIsDroppedAfterTheCloseWait) {
  auto lb = Balancer(lbRandom, "s3cret");
  // A read pass ends only after this long without bytes: the sender leaves no such
  // gap, so only the close wait can end it.
  lb->Options().SetReadTimeOut(1000);
  lb->SetActive(true);
  test::TLoopbackWSPeer flooder(PortOf(*lb), std::string(kvrxLBClientPath));
  ASSERT_TRUE(flooder.Open);
  flooder.StartReading();
  flooder.StartSending(2);
  // The close wait is 1 s; a peer kept on would still be here at the bound.
  EXPECT_TRUE(WaitUntil([&] { return flooder.Ended.load(); }, 15000));
  EXPECT_GT(flooder.Sent.load(), 0);
}

// A back-end reports every client that comes and goes; each report costs the same
// however many clients the back-end holds. Before, every report searched the whole
// list. Guids that share a long beginning make every comparison of such a search
// cost that length: 40,000 clients then take minutes when searched, a few seconds
// when found by guid, far from the bound either way.
TEST(LoadBalancerBackEnd, ClientRecordsAreFoundByGuidAndKeepTheirOrder) {
  TvrxWSLBServerConnection backEnd(nullptr);
  TvrxWSLoadBalancerClientConnection record;
  auto with = [&](const std::string& aGuid, const std::string& aIP = "") -> const TvrxWSLoadBalancerClientConnection& {
    record.Active = true;
    record.Guid = aGuid;
    record.IP = aIP;
    return record;
  };
  backEnd.AddClient(with("a", "1"));
  backEnd.AddClient(with("b", "2"));
  backEnd.AddClient(with("a", "3"));  // announced again: replaced, counted once
  backEnd.DeleteClient(with("nobody"));
  std::vector<std::string> seen;
  for (const auto& c : backEnd.GetClients()) seen.push_back(c->Guid + c->IP);
  EXPECT_EQ(seen, (std::vector<std::string>{"b2", "a3"}));
  backEnd.DeleteClient(with("b"));
  EXPECT_EQ(backEnd.ClientCount(), 1);

  constexpr int kClients = 40000;
  const std::string shared(1024, 'g');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool inTime = true;
  for (int pass = 0; pass < 3 && inTime; ++pass) {
    for (int i = 0; i < kClients; ++i) {
      const TvrxWSLoadBalancerClientConnection& c = with(shared + std::to_string(i), "ip");
      if (pass < 2)
        backEnd.AddClient(c);
      else
        backEnd.DeleteClient(c);
      if (i % 1000 == 0 && std::chrono::steady_clock::now() > deadline) {
        inTime = false;
        break;
      }
    }
  }
  ASSERT_TRUE(inTime);
  EXPECT_EQ(backEnd.ClientCount(), 1);
}

TEST(LoadBalancer, BackEndThatLeavesIsDroppedWithItsBindings) {
  TRig rig(lbRandom);
  ASSERT_TRUE(rig.Linked());
  const int portA = PortOf(*rig.A->Server);
  rig.B.reset();
  ASSERT_TRUE(WaitUntil([&] { return rig.BackEndsLeft == 1; }));
  EXPECT_EQ(rig.LB->ServerList().Count(), 1);
  for (int i = 0; i < 10; ++i) {
    TvrxWSLoadBalancerServerBinding binding;
    binding.Read(rig.LB->GetServerBinding());
    EXPECT_EQ(binding.Port, portA);
  }
  rig.A.reset();
  ASSERT_TRUE(WaitUntil([&] { return rig.BackEndsLeft == 2; }));
  EXPECT_EQ(rig.LB->GetServerBinding(), "");
}

TEST(LoadBalancer, BackEndsWithoutTheSecretAreRefused) {
  std::atomic<int> backEnds{0}, ready{0}, relayed{0};
  TInbox errors;
  auto lb = Balancer(lbRandom, "s3cret");
  lb->OnServerConnect = [&](const TvrxWSConnectionPtr&) { ++backEnds; };
  lb->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
  lb->OnError = [&](const TvrxWSConnectionPtr&, const std::string& e) { errors.Add(e); };
  lb->OnClientMessage = [&](const TvrxWSConnectionPtr&, const std::string&, bool&) { ++relayed; };
  lb->SetActive(true);

  struct TCase {
    const char* Name;
    std::string Secret;
    bool Accepted;
  };
  for (const TCase& c : {TCase{"wrong secret", "guess", false}, TCase{"no secret", "", false},
                         TCase{"the secret", "s3cret", true}}) {
    SCOPED_TRACE(c.Name);
    const int before = backEnds;
    TBackEnd backEnd(PortOf(*lb), c.Name, c.Secret);
    backEnd.Server->SetActive(true);
    if (c.Accepted) {
      EXPECT_TRUE(WaitUntil([&] { return ready == 1; }));
      EXPECT_EQ(backEnds, before + 1);
      EXPECT_EQ(lb->ServerList().Count(), 1);
      backEnd.Server->Broadcast("hello", "", "", {}, {});
      EXPECT_TRUE(WaitUntil([&] { return relayed == 1; }));
      EXPECT_NE(lb->GetServerBinding(), "");
    } else {
      EXPECT_TRUE(WaitUntil([&] { return backEnd.LinkClosedWith == 1008; }));
      EXPECT_EQ(backEnds, before);
      EXPECT_TRUE(errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::BackEndRefused)));
      // What it announced before it was closed was not taken: no back-end, no binding.
      EXPECT_EQ(lb->ServerList().Count(), 0);
      EXPECT_EQ(lb->GetServerBinding(), "");
      backEnd.Server->Broadcast("hello", "", "", {}, {});
      EXPECT_TRUE(WaitUntil([&] { return backEnd.Errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::LinkDown)); }));
      EXPECT_EQ(relayed, 0);
    }
  }
}

// A back-end's wrapped text is relayed unchanged to every back-end, its sender
// included, unless OnClientMessage keeps it; a text that is neither one of its records
// nor a wrapper reaches the handler and no back-end. The back-ends here are plain
// clients on the back-ends' path.
TEST(LoadBalancer, ABackEndsWrappedTextIsRelayedUnlessTheHandlerKeepsIt) {
  TvrxWSLoadBalancerMessage wrapper;
  wrapper.Text = "wrapped";
  const std::string wrapped = wrapper.Write();
  wrapper.Text = "after";
  const std::string after = wrapper.Write();
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept by the handler" : "relayed");
    TInbox heard, errors;
    auto lb = Balancer(lbRandom);
    std::atomic<int> backEnds{0};
    lb->OnServerConnect = [&](const TvrxWSConnectionPtr&) { ++backEnds; };
    lb->OnError = [&](const TvrxWSConnectionPtr&, const std::string& e) { errors.Add(e); };
    lb->OnClientMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText, bool& aHandled) {
      heard.Add(aText);
      aHandled = keep && aText != after;
    };
    lb->SetActive(true);
    TEndClient a(0), b(0);
    for (TEndClient* c : {&a, &b}) {
      c->Client->LoadBalancer().Enabled = false;
      c->Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*lb)) + std::string(kvrxLBClientPath));
      ASSERT_TRUE(c->Connect());
    }
    ASSERT_TRUE(WaitUntil([&] { return backEnds == 2; }));
    a.Client->WriteData("plain text");
    a.Client->WriteData(wrapped);
    // Relayed in any case: once it is there, the others would have come before it.
    a.Client->WriteData(after);
    ASSERT_TRUE(WaitUntil([&] { return a.Texts.Has(after) && b.Texts.Has(after); }));
    EXPECT_TRUE(heard.Has("plain text"));
    EXPECT_TRUE(heard.Has(wrapped));
    EXPECT_EQ(a.Texts.Has(wrapped), !keep);
    EXPECT_EQ(b.Texts.Has(wrapped), !keep);
    EXPECT_FALSE(a.Texts.Has("plain text") || b.Texts.Has("plain text"));
    EXPECT_EQ(errors.Count(), keep ? 0u : 1u);
  }
}

// One back-end that sends what no back-end can read (a length beyond the text, a
// text that is no wrapper, a binary prefix beyond the message or of no digits) cuts
// no other back-end off: the balancer drops each such message with an error line, and
// writes and broadcasts between the others go on.
TEST(LoadBalancer, ABackEndSendingWhatNoBackEndCanReadKnocksNoOtherOff) {
  TRig rig(lbConnections);
  ASSERT_TRUE(rig.Linked());
  auto first = rig.Client(), second = rig.Client();
  ASSERT_TRUE(first && second);
  TInbox errors;
  rig.LB->OnError = [&](const TvrxWSConnectionPtr&, const std::string& e) { errors.Add(e); };
  TEndClient attacker(0);
  attacker.Client->LoadBalancer().Enabled = false;
  attacker.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*rig.LB)) + std::string(kvrxLBClientPath));
  ASSERT_TRUE(attacker.Connect());
  ASSERT_TRUE(WaitUntil([&] { return rig.LB->ServerList().Count() == 3; }));

  const std::vector<std::string> texts = {"999x", "003abc", "000", "012{\"guid\":\"\"}x", "no wrapper"};
  const std::vector<std::string> binaries = {"9999999999", std::string("9999999999\0\1", 12), "00000000",
                                             "00000000x3abc"};
  for (const std::string& text : texts) attacker.Client->WriteData(text);
  for (const std::string& binary : binaries)
    attacker.Client->WriteData(TvrxBytesStream(TBytes(binary.begin(), binary.end())));
  ASSERT_TRUE(WaitUntil([&] { return errors.Count() == texts.size() + binaries.size(); })) << errors.Count();
  for (const std::string& e : errors.Items)
    EXPECT_EQ(e.rfind(vrxLoadBalancerText(TwsLoadBalancerText::MessageDropped), 0), 0u) << e;

  rig.A->Server->Broadcast("still linked", "", "", {}, {});
  EXPECT_TRUE(WaitUntil([&] { return first->Texts.Has("still linked") && second->Texts.Has("still linked"); }));
  EXPECT_EQ(rig.A->LinkDrops, 0);
  EXPECT_EQ(rig.B->LinkDrops, 0);
  EXPECT_EQ(rig.BackEndsLeft, 0);
  std::set<std::string> ready;
  for (const TvrxWSLBServerConnectionPtr& s : rig.LB->ServerList().LockList())
    if (s->Ready()) ready.insert(s->DataGuid());
  rig.LB->ServerList().UnlockList();
  EXPECT_EQ(ready, (std::set<std::string>{"A", "B"}));
  // Nothing of it reached a client.
  EXPECT_EQ(first->Texts.Count(), 1u);
  EXPECT_EQ(second->Texts.Count(), 1u);
  EXPECT_EQ(first->Binaries.Count() + second->Binaries.Count(), 0u);
}

TEST(LoadBalancer, AutoRestartLinksAgainAndAnnouncesAfresh) {
  std::atomic<int> ready{0};
  auto lb = Balancer(lbRandom);
  lb->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
  lb->SetActive(true);
  TBackEnd backEnd(PortOf(*lb), "again");
  backEnd.Server->LoadBalancer().AutoRestart = 1;
  backEnd.Server->SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return ready == 1; }));
  TEndClient client(PortOf(*lb));
  std::atomic<int> closedWith{0};
  client.Client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) { closedWith = aCode; };
  ASSERT_TRUE(client.Connect());

  lb->SetActive(false);
  ASSERT_TRUE(WaitUntil([&] { return backEnd.LinkDrops == 1; }));
  EXPECT_EQ(lb->ServerList().Count(), 0);
  // The client would miss what the other back-ends send: it is told to come back.
  EXPECT_TRUE(WaitUntil([&] { return closedWith == kvrxLoadBalancerLinkLostCode; }));
  // One that connects while the link is down is announced by the new link.
  auto later = TComponent::Create<TvrxWebSocketClient>();
  later->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*backEnd.Server)) + "/");
  ASSERT_TRUE(later->Connect(5000));
  lb->SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return ready == 2; }, 10000));
  const TvrxWSLBServerConnectionPtr entry = lb->ServerList().LockList().at(0);
  lb->ServerList().UnlockList();
  EXPECT_EQ(entry->ClientCount(), 1);
  EXPECT_EQ(entry->DataGuid(), "again");
  EXPECT_NE(lb->GetServerBinding(), "");
  later->Disconnect(2000);
}

// A link the balancer ends (dropped without a close, as after a write time-out, or
// closed) comes back by itself and announces the back-end again; the back-end's
// clients, who would miss what was on its way and what the other back-ends send
// meanwhile, are told with 1013 instead of missing it silently. That includes a
// client that is open (it read the answer) while its connection on the back-end is
// not yet: a throttled back-end holds that moment open, which a loaded machine hit
// by chance, and such a client was never told.
TEST(LoadBalancer, ALinkTheBalancerEndsComesBackAndTheBackEndsClientsAreTold) {
  struct TCase {
    const char* Name;
    std::function<void(TvrxWSConnection_Base_Indy&)> End;
    bool SlowOpen;
  };
  const TCase cases[] = {
      {"dropped", [](TvrxWSConnection_Base_Indy& c) { c.DisconnectPeer(false); }, false},
      {"closed", [](TvrxWSConnection_Base_Indy& c) { c.Close(1001); }, false},
      {"dropped while the client's connection opens", [](TvrxWSConnection_Base_Indy& c) { c.DisconnectPeer(false); },
       true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::atomic<int> ready{0};
    auto lb = Balancer(lbRandom);
    lb->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
    lb->SetActive(true);
    TBackEnd backEnd(PortOf(*lb), "again");
    backEnd.Server->LoadBalancer().AutoRestart = 1;
    if (test.SlowOpen) {
      // Each write and read of a client's connection is followed by a pause for its
      // bits: about half a second after the answer of 101, before the connection opens.
      backEnd.Server->Throttle().Enabled = true;
      backEnd.Server->Throttle().BitsPerSec = 2000;
    }
    backEnd.Server->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return ready == 1; }));
    std::atomic<int> closedWith{0};
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t aCode) { closedWith = aCode; };
    client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*backEnd.Server)) + "/");
    ASSERT_TRUE(client->Connect(5000));

    const TvrxWSLBServerConnectionPtr first = lb->ServerList().LockList().at(0);
    lb->ServerList().UnlockList();
    test.End(dynamic_cast<TvrxWSConnection_Base_Indy&>(*first->Connection()));
    EXPECT_TRUE(WaitUntil([&] { return closedWith == kvrxLoadBalancerLinkLostCode; }));
    ASSERT_TRUE(WaitUntil([&] { return ready == 2; }, 15000));
    const TvrxWSLBServerConnectionPtr again = lb->ServerList().LockList().at(0);
    lb->ServerList().UnlockList();
    EXPECT_NE(again, first);
    EXPECT_EQ(again->DataGuid(), "again");
    EXPECT_EQ(backEnd.LinkDrops, 1);
  }
}

// The issue's burst, scaled down: two back-ends, two reading clients and (on B) one
// that never reads, two threads per back-end broadcasting numbered messages of 40 kB
// through the balancer, whose send bound is far below the burst. Before, the relay
// dropped the back-end links as their queues passed that bound: the back-ends' next
// broadcasts failed, and the healthy clients, still connected, missed most messages.
// Now the relay waits for room on a link (the senders' links, then their broadcasters,
// wait with it): every healthy client gets every message of every sender in order, or
// was told (disconnected); no link is dropped; the client that never reads is.
TEST(LoadBalancer, ABurstThroughTheBalancerReachesEveryHealthyClientInOrder) {
  constexpr int kSenders = 2, kMessages = 80;
  constexpr size_t kMessageBytes = 40000;
  TRig rig(lbRandom, 60000, [](TvrxWSServer_Indy_Base& aServer, bool aBalancer) {
    aServer.Options().MaxSendBufferBytes = aBalancer ? 256 * 1024 : 2 * 1024 * 1024;
  });
  ASSERT_TRUE(rig.Linked());

  // A reading client: for each sender, the next number it expects.
  struct TReader {
    std::mutex Lock;
    std::map<std::string, int> Next;
    int Got = 0;
    bool InOrder = true;
    std::atomic<bool> Ended{false};
    TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
    void Take(const std::string& aText) {
      const size_t bar = aText.find('|');
      if (bar == std::string::npos) return;  // a tick
      std::lock_guard lock(Lock);
      int& next = Next[aText.substr(0, bar)];
      if (std::stoi(aText.substr(bar + 1)) != next) InOrder = false;
      ++next;
      ++Got;
    }
    int Count() {
      std::lock_guard lock(Lock);
      return Got;
    }
  };
  std::vector<std::unique_ptr<TReader>> readers;
  for (TBackEnd* backEnd : {rig.A.get(), rig.B.get()})
    for (int i = 0; i < 2; ++i) {
      auto& r = *readers.emplace_back(std::make_unique<TReader>());
      r.Client->OnMessage = [&r](const TvrxWSConnectionPtr&, const std::string& t) { r.Take(t); };
      r.Client->OnDisconnect = [&r](const TvrxWSConnectionPtr&, int32_t) { r.Ended = true; };
      r.Client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*backEnd->Server)) + "/");
      ASSERT_TRUE(r.Client->Connect(5000));
    }
  test::TLoopbackWSPeer stalled(PortOf(*rig.B->Server), "/", 4096);
  ASSERT_TRUE(stalled.Open);
  ASSERT_TRUE(WaitUntil([&] { return rig.ClientRecords == 5; }));

  std::vector<std::thread> senders;
  for (TBackEnd* backEnd : {rig.A.get(), rig.B.get()})
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([backEnd, s] {
        const std::string name = backEnd->Server->LoadBalancer().Guid + std::to_string(s);
        for (int i = 0; i < kMessages; ++i) {
          std::string text = name + "|" + std::to_string(i) + "|";
          text.resize(kMessageBytes, 'x');
          backEnd->Server->Broadcast(text, "", "", {}, {});
        }
      });
  for (std::thread& t : senders) t.join();
  constexpr int kAll = 2 * kSenders * kMessages;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (auto& r : readers)
          if (!r->Ended && r->Count() < kAll) return false;
        return true;
      },
      60000));
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE("reader " + std::to_string(i));
    TReader& r = *readers[i];
    std::lock_guard lock(r.Lock);
    EXPECT_TRUE(r.InOrder);
    if (!r.Ended) {
      EXPECT_EQ(r.Got, kAll);
    }
  }
  EXPECT_EQ(rig.BackEndsLeft, 0);
  EXPECT_EQ(rig.A->LinkDrops, 0);
  EXPECT_EQ(rig.B->LinkDrops, 0);
  EXPECT_FALSE(rig.A->Errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::LinkDown)));
  EXPECT_FALSE(rig.B->Errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::LinkDown)));
  // The client that never reads is dropped by B's own bound, as on a single server.
  size_t readingOnB = 0;
  for (size_t i = 2; i < readers.size(); ++i) readingOnB += readers[i]->Ended ? 0 : 1;
  EXPECT_TRUE(WaitUntil([&] {
    rig.A->Server->Broadcast("tick", "", "", {}, {});
    return rig.B->Server->ConnectionList().size() <= readingOnB;
  }));
  for (auto& r : readers) r->Client->Disconnect(2000);
}

// The TLS flag of an announced binding is the listener's own decision for that port:
// with SSLOptions.Port 0 every binding runs TLS, with another port this one does not.
TEST(LoadBalancer, AnnouncedBindingsCarryTheTLSTheirListenerRuns) {
  test::TNetPeers peers("--tls");
  const std::string dir = peers.Text("dir");
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS on every port" : "TLS on another port");
    std::atomic<int> ready{0};
    auto lb = Balancer(lbRandom);
    lb->OnServerReady = [&](const TvrxWSLBServerConnectionPtr&) { ++ready; };
    lb->SetActive(true);
    TBackEnd backEnd(PortOf(*lb), "tls");
    backEnd.Server->SSLOptions().CertFile = dir + "/server.pem";
    backEnd.Server->SSLOptions().KeyFile = dir + "/server.key";
    backEnd.Server->SSLOptions().Port = tls ? 0 : 1;
    backEnd.Server->SetSSL(true);
    backEnd.Server->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return ready == 1; }));
    TvrxWSLoadBalancerServerBinding binding;
    binding.Read(lb->GetServerBinding());
    EXPECT_EQ(binding.SSL, tls);

    TEndClient client(PortOf(*lb));
    client.Client->TLSOptions().VerifyCertificate = false;
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.Client->TLS, tls);
    client.Client->Disconnect(2000);
  }
}

// What the balancer relays may come in fragments; each message is handled once and
// whole, whichever way the link is told to deliver fragments. A message that is no
// wrapper is dropped with an error; the link stays and takes the next ones.
TEST(LoadBalancerLink, MessagesInFragmentsAreHandledWholeAndOnce) {
  const std::string header = R"({"guid":"","channel":"news","protocol":"","include":"","exclude":""})";
  char length[8];
  std::snprintf(length, sizeof length, "%03zu", header.size());
  const std::string wrapped = length + header + "a broadcast in many frames";
  const TBytes binary{'0', '0', '0', '0', '0', '0', '0', '0', '0', '2', 'g', '7', 'x', 0, 'y', 'z', 'w'};
  for (const TwsFragmentedMessages mode : {frgOnlyBuffer, frgOnlyFragmented, frgAll}) {
    SCOPED_TRACE(int(mode));
    TInbox texts, binaries, exceptions, errors;
    std::atomic<bool> dropped{false};
    // Stands in for the balancer: sends the two wrappers in small frames, then junk.
    auto balancer = TComponent::Create<TvrxWebSocketServer>();
    balancer->SetPort(0);
    balancer->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    balancer->OnConnect = [&](const TvrxWSConnectionPtr& c) {
      c->WriteData(wrapped, 5, stmNone);
      c->WriteData(TvrxBytesStream(binary), 4, stmNone);
      c->WriteData("no wrapper", 0, stmNone);
      c->WriteData(TvrxBytesStream(TBytes{'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', 'x'}), 0, stmNone);
      c->WriteData(wrapped, 7, stmNone);
    };
    balancer->SetActive(true);
    auto link = TComponent::Create<TvrxWSLoadBalancerClient>();
    link->Options().FragmentedMessages = mode;
    link->OnBroadCastText = [&](const std::string& aText, const std::string& aChannel, const std::string&,
                                const std::string&, const std::string&) { texts.Add(aChannel + ":" + aText); };
    link->OnWriteDataBinary = [&](const std::string& aGuid, const TvrxBytesStream& aStream) {
      binaries.Add(aGuid + ":" + std::string(aStream.Bytes().begin(), aStream.Bytes().end()));
    };
    link->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) { exceptions.Add(e.Message()); };
    link->OnError = [&](const TvrxWSConnectionPtr& c, const std::string& e) {
      if (!c) errors.Add(e);
    };
    link->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { dropped = true; };
    link->Host = "127.0.0.1";
    link->Port = PortOf(*balancer);
    link->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return texts.Count() == 2; }));
    EXPECT_EQ(texts.Items, std::vector<std::string>(2, "news:a broadcast in many frames"));
    EXPECT_EQ(binaries.Items, std::vector<std::string>{"g7:" + std::string("x\0yzw", 5)});
    EXPECT_EQ(errors.Items, (std::vector<std::string>{
                                "Load balancer message dropped: 'no ' is not a valid integer value",
                                "Load balancer message dropped: Stream read error"}));
    EXPECT_EQ(exceptions.Count(), 0u) << (exceptions.Count() ? exceptions.Items[0] : "");
    EXPECT_FALSE(dropped.load());
    EXPECT_TRUE(link->IsLinked());
    link.reset();
  }
}

// A loopback port held bound but not listening for the test's life: connecting to it
// is refused, and no other test can start listening on it meanwhile.
struct TClosedPort {
  int Handle = socket(AF_INET, SOCK_STREAM, 0);
  int Port = 0;
  TClosedPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(Handle, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TClosedPort() { close(Handle); }
};

TEST(LoadBalancer, LinkDownDeliversLocallyAndRaisesLoadBalancerError) {
  TClosedPort nobody;
  TBackEnd backEnd(nobody.Port, "alone");
  backEnd.Server->SetActive(true);
  TInbox texts;
  auto client = TComponent::Create<TvrxWebSocketClient>();
  client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& t) { texts.Add(t); };
  client->SetURL("ws://127.0.0.1:" + std::to_string(PortOf(*backEnd.Server)) + "/");
  ASSERT_TRUE(client->Connect(5000));
  // The connect notice could not go either.
  ASSERT_TRUE(WaitUntil([&] { return backEnd.Errors.Has(vrxLoadBalancerText(TwsLoadBalancerText::LinkDown)); }));
  backEnd.Server->Broadcast("still here", "", "", {}, {});
  EXPECT_TRUE(WaitUntil([&] { return texts.Has("still here"); }));
  EXPECT_FALSE(backEnd.Server->WriteData("NOSUCHGUID", "lost"));
  client->Disconnect(2000);
}

}  // namespace
}  // namespace load_balancer_test
}  // namespace vrx
