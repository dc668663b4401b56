// The socket IO handler over real loopback sockets (IPv4, IPv6, names), the proxy
// handshakes byte for byte against a scripted peer, and the throttling intercept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/net/Resolve.h"
#include "platform/net/TCPClient.h"
#include "platform/net/TransparentProxy.h"
#include "../../common/SilentListener.h"
#include "../../common/TestHex.h"

namespace vrx {
namespace socket_test {
namespace {

using test::Hex;

// A listening socket on a free loopback port.
class TListener {
public:
  explicit TListener(int aFamily = AF_INET, int aBacklog = 16) {
    FHandle = socket(aFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (aFamily == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      len = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *v4;
    }
    Ok = bind(FHandle, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(FHandle, aBacklog) == 0;
    getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(aFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~TListener() { close(FHandle); }
  int Accept() { return accept(FHandle, nullptr, nullptr); }

  bool Ok = false;
  int Port = 0;

private:
  int FHandle;
};

std::string ReadAll(int aHandle, size_t aCount) {
  std::string out(aCount, '\0');
  size_t got = 0;
  while (got < aCount) {
    const ssize_t n = recv(aHandle, out.data() + got, aCount - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  out.resize(got);
  return out;
}

TEST(SocketIOHandler, ConnectsToIPv4IPv6AndNamesAndCarriesBytesBothWays) {
  TListener v4(AF_INET);
  ASSERT_TRUE(v4.Ok);
  TListener v6(AF_INET6);
  struct TCase {
    std::string Host;
    int Port;
    TIdIPVersion Family;
  };
  std::vector<TCase> cases = {{"127.0.0.1", v4.Port, Id_IPv4}, {"localhost", v4.Port, Id_IPv4}};
  if (v6.Ok) cases.push_back({"::1", v6.Port, Id_IPv6});
  if (v6.Ok) cases.push_back({"[::1]", v6.Port, Id_IPv6});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Host);
    TIdTCPClient client;
    client.Host = c.Host;
    client.Port = c.Port;
    client.ConnectTimeout = 2000;
    client.ReadTimeout = 2000;
    client.UseNagle = false;
    std::vector<TIdStatus> statuses;
    client.OnStatus = [&](TIdStatus aStatus, const std::string&) { statuses.push_back(aStatus); };
    client.Connect();
    const int peer = (c.Family == Id_IPv6 ? v6 : v4).Accept();
    ASSERT_GE(peer, 0);
    auto& io = *client.IOHandler();
    io.Write("ping");
    EXPECT_EQ(ReadAll(peer, 4), "ping");
    send(peer, "pong!", 5, 0);
    std::string got;
    io.ReadBytes(got, 5);
    EXPECT_EQ(got, "pong!");
    TIdSocketBinding binding;
    ASSERT_TRUE(io.GetBinding(binding));
    EXPECT_EQ(binding.PeerPort, c.Port);
    EXPECT_EQ(binding.IPVersion, c.Family);
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    getsockopt(static_cast<TIdIOHandlerSocket&>(io).Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len);
    EXPECT_EQ(noDelay, 1);
    // The peer closes: buffered bytes first, then the orderly end.
    send(peer, "bye", 3, 0);
    close(peer);
    got.clear();
    io.ReadBytes(got, 3);
    EXPECT_EQ(got, "bye");
    EXPECT_THROW(io.ReadBytes(got, 1), EIdConnClosedGracefully);
    client.Disconnect();
    EXPECT_EQ(statuses, (std::vector<TIdStatus>{hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected}));
  }
}

TEST(SocketIOHandler, FailuresToConnectRaiseTheirOwnExceptions) {
  int freePort;
  {
    TListener gone;
    freePort = gone.Port;
  }
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = freePort;
  EXPECT_THROW(client.Connect(), EIdSocketError);
  client.Host = "no-such-host.invalid";
  EXPECT_THROW(client.Connect(), EIdResolveError);
  client.Host = "";
  EXPECT_THROW(client.Connect(), EIdSocketError);
  client.Host = "127.0.0.1";
  client.Port = 70000;
  EXPECT_THROW(client.Connect(), EIdSocketError);
  // A listener whose accept queue is full leaves new connects unanswered.
  TListener full(AF_INET, 0);
  std::vector<int> waiting;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(full.Port));
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(waiting.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  client.Port = full.Port;
  client.ConnectTimeout = 200;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Connect(), EIdConnectTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  for (int h : waiting) close(h);
}

// Without a ConnectTimeout the handshake time-out bounds the connect: an address that
// drops connection attempts held Open for the kernel's SYN retries (over two minutes).
// With a ConnectTimeout, that one holds, whichever is shorter.
TEST(SocketIOHandler, AConnectWithoutItsOwnTimeOutEndsAtTheHandshakeTimeOut) {
  test::TSilentListener silent;
  ASSERT_TRUE(silent.Ok);
  ASSERT_TRUE(silent.Filled) << "the accept queue did not fill";
  const struct {
    const char* Name;
    int32_t ConnectTimeout;
    int32_t HandshakeTimeout;
  } cases[] = {{"no ConnectTimeout", 0, 300}, {"ConnectTimeout shorter", 300, 60000},
               {"ConnectTimeout longer", 400, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdTCPClient client;
    auto socket = std::make_shared<TIdIOHandlerStack>();
    socket->HandshakeTimeout = c.HandshakeTimeout;
    client.SetIOHandler(socket);
    client.Host = "127.0.0.1";
    client.Port = silent.Port;
    client.ConnectTimeout = c.ConnectTimeout;
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
      try {
        client.Connect();
        return "connected";
      } catch (const EIdConnectTimeout&) {
        return "timed out";
      } catch (const std::exception& e) {
        return e.what();
      }
    });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the connect was still waiting after 20 s";
      silent.Close();  // its next SYN is refused, which ends the wait
    }
    EXPECT_EQ(outcome.get(), "timed out");
  }
}

// An owner that goes while its connect hangs aborts it from another thread: the
// connect ends at once instead of at its time-out, and the handler opens no more.
TEST(SocketIOHandler, AConnectUnderWayEndsWhenAbortedFromAnotherThread) {
  TListener full(AF_INET, 0);
  std::vector<int> waiting;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(full.Port));
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(waiting.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  TIdTCPClient client;
  auto io = std::make_shared<TIdIOHandlerStack>();
  client.SetIOHandler(io);
  client.Host = "127.0.0.1";
  client.Port = full.Port;
  client.ConnectTimeout = 60000;
  auto connecting = std::async(std::launch::async, [&] { client.Connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  io->AbortOpen();
  // Far below the connect's time-out.
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  try {
    connecting.get();
    ADD_FAILURE() << "the connect went through";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Connect aborted.");
  }
  EXPECT_THROW(client.Connect(), EIdSocketError);
  for (int h : waiting) close(h);
}

TEST(SocketIOHandler, ReadTimeOutsWritesToAGonePeerAndACloseFromAnotherThread) {
  TListener listener;
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = listener.Port;
  client.ReadTimeout = 50;
  client.Connect();
  const int peer = listener.Accept();
  auto& io = *client.IOHandler();
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(io.ReadBytes(got, 1), EIdReadTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  // A reader waiting without limit wakes when another thread closes.
  io.ReadTimeout = -1;
  auto reader = std::async(std::launch::async, [&] {
    std::string bytes;
    try {
      io.ReadBytes(bytes, 1);
    } catch (const EIdException& e) {
      return std::string(e.ClassName());
    }
    return std::string("no exception");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  io.Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(reader.get(), "no exception");
  EXPECT_THROW(io.Write("x"), EIdNotConnected);
  close(peer);

  // A reset peer: writes raise (no SIGPIPE).
  client.Connect();
  const int second = listener.Accept();
  linger hard{1, 0};
  setsockopt(second, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(second);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THROW(for (int i = 0; i < 100; ++i) client.IOHandler()->Write(std::string(65536, 'w')), EIdException);
}

// Reads of a plain socket wait on the socket itself (blocking reads with the wait set
// on it): a read that must not wait returns at once, one that may wait returns what
// came, and changing the wait between reads takes effect.
TEST(SocketIOHandler, ReadsWaitOnlyAsLongAsAskedAndTakeWhatCame) {
  TListener listener;
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = listener.Port;
  client.Connect();
  const int peer = listener.Accept();
  auto& io = *client.IOHandler();
  char target[64];
  auto elapsedMs = [](auto aStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - aStart).count();
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io.ReadInto(target, sizeof target, 0), 0u);
  EXPECT_LT(elapsedMs(start), 10000) << "no wait";
  auto writer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return send(peer, "hello", 5, 0);
  });
  EXPECT_EQ(io.ReadInto(target, sizeof target, 30000), 5u);
  EXPECT_EQ(std::string(target, 5), "hello");
  EXPECT_EQ(writer.get(), 5);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(io.ReadInto(target, sizeof target, 20), 0u);
  EXPECT_LT(elapsedMs(start), 15000) << "the shorter wait took the place of the 30 s one";
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(io.CheckForDataOnSource(60));
  EXPECT_GE(elapsedMs(start), 55);
  close(peer);
  EXPECT_EQ(io.ReadInto(target, sizeof target, 5000), 0u);
  EXPECT_FALSE(io.Connected()) << "the peer's close is noted";
}

TEST(SocketIOHandler, KeepAliveValuesReachTheSocket) {
  TListener listener;
  auto io = std::make_shared<TIdIOHandlerStack>();
  io->SetKeepAliveValues(true, 7000, 2500);
  TIdTCPClient client;
  client.SetIOHandler(io);
  client.Host = "127.0.0.1";
  client.Port = listener.Port;
  client.Connect();
  int on = 0, idle = 0, interval = 0;
  socklen_t len = sizeof on;
  getsockopt(io->Handle(), SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  getsockopt(io->Handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  getsockopt(io->Handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 7);
  EXPECT_EQ(interval, 3);
}

// ---- proxy handshakes against a scripted peer ----

struct TProxyCase {
  const char* Name;
  std::function<std::shared_ptr<TIdCustomTransparentProxy>()> Make;
  std::string Host;
  std::string Expected;     // what the client must send, in order
  std::vector<std::string> Answers;  // the peer's answer after each expected part
  bool Ok;
};

std::shared_ptr<TIdSocksInfo> Socks(TSocksVersion aVersion, std::string aUser = "", std::string aPassword = "") {
  auto s = std::make_shared<TIdSocksInfo>();
  s->Version = aVersion;
  s->Host = "127.0.0.1";
  s->Port = 1080;
  s->Username = aUser;
  s->Password = aPassword;
  s->Authentication = aUser.empty() ? saNoAuthentication : saUsernamePassword;
  return s;
}

// A program that serves commands refuses every connect to its own server, however the
// address was named: the check sees the resolved address, before any byte leaves.
TEST(SocketIOHandler, TheConnectCheckSeesEveryResolvedAddressBeforeTheConnect) {
  TListener own(AF_INET);
  TListener other(AF_INET);
  ASSERT_TRUE(own.Ok && other.Ok);
  std::vector<std::string> seen;
  IdSetConnectCheck([&](const std::string& aNumeric, int32_t aPort) {
    seen.push_back(aNumeric + " " + std::to_string(aPort));
    return aPort == own.Port ? "own server " + aNumeric : std::string();
  });
  struct TReset {
    ~TReset() { IdSetConnectCheck(nullptr); }
  } reset;
  for (const std::string host : {"127.0.0.1", "localhost", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(host);
    seen.clear();
    TIdTCPClient client;
    client.Host = host;
    client.Port = own.Port;
    client.ConnectTimeout = 2000;
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), "own server 127.0.0.1");
    }
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1 " + std::to_string(own.Port)});
  }
  // Another port goes through; without a check nothing is asked.
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = other.Port;
  client.ConnectTimeout = 2000;
  client.Connect();
  client.Disconnect();
  IdSetConnectCheck(nullptr);
  seen.clear();
  client.Port = own.Port;
  client.Connect();
  client.Disconnect();
  EXPECT_TRUE(seen.empty());
}

TEST(TransparentProxy, HandshakesSendTheirBytesAndReadTheAnswers) {
  auto http = [](std::string aUser) {
    auto p = std::make_shared<TIdConnectThroughHttpProxy>();
    p->Host = "127.0.0.1";
    p->Port = 3128;
    p->Username = aUser;
    p->Password = "p w";
    p->SetEnabled(true);
    return p;
  };
  const TProxyCase cases[] = {
      {"CONNECT with Basic credentials", [&] { return http("user"); }, "example.test",
       "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\nProxy-Authorization: Basic dXNlcjpwIHc=\r\n\r\n",
       {"HTTP/1.1 200 Connection established\r\n\r\n"}, true},
      {"CONNECT to an IPv6 address", [&] { return http(""); }, "::1",
       "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n", {"HTTP/1.0 200 OK\r\nX: y\r\n\r\n"}, true},
      {"CONNECT refused", [&] { return http(""); }, "example.test",
       "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, false},
      {"SOCKS 5 host name", [] { return Socks(svSocks5); }, "example.test",
       Hex("05 01 00") + Hex("05 01 00 03 0c") + "example.test" + Hex("01 bb"),
       {Hex("05 00"), Hex("05 00 00 01 7f 00 00 01 04 38")}, true},
      {"SOCKS 5 with user and password", [] { return Socks(svSocks5, "bob", "pw"); }, "10.1.2.3",
       Hex("05 02 00 02") + Hex("01 03") + "bob" + Hex("02") + "pw" + Hex("05 01 00 01 0a 01 02 03 01 bb"),
       {Hex("05 02"), Hex("01 00"), Hex("05 00 00 03 04") + "host" + Hex("00 50")}, true},
      {"SOCKS 5 IPv6", [] { return Socks(svSocks5); }, "::1",
       Hex("05 01 00") + Hex("05 01 00 04 00000000000000000000000000000001 01 bb"),
       {Hex("05 00"), Hex("05 00 00 04 00000000000000000000000000000001 01 bb")}, true},
      {"SOCKS 5 wrong password", [] { return Socks(svSocks5, "bob", "bad"); }, "10.1.2.3",
       Hex("05 02 00 02") + Hex("01 03") + "bob" + Hex("03") + "bad", {Hex("05 02"), Hex("01 01")}, false},
      {"SOCKS 5 refused", [] { return Socks(svSocks5); }, "10.1.2.3",
       Hex("05 01 00") + Hex("05 01 00 01 0a 01 02 03 01 bb"), {Hex("05 00"), Hex("05 05 00 01 00 00 00 00 00 00")},
       false},
      {"SOCKS 4 address", [] { return Socks(svSocks4, "id"); }, "10.1.2.3",
       Hex("04 01 01 bb 0a 01 02 03") + "id" + Hex("00"), {Hex("00 5a 00 00 00 00 00 00")}, true},
      {"SOCKS 4A host name", [] { return Socks(svSocks4A); }, "example.test",
       Hex("04 01 01 bb 00 00 00 01 00") + "example.test" + Hex("00"), {Hex("00 5a 00 00 00 00 00 00")}, true},
      {"SOCKS 4 rejected", [] { return Socks(svSocks4); }, "10.1.2.3", Hex("04 01 01 bb 0a 01 02 03 00"),
       {Hex("00 5b 00 00 00 00 00 00")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    // Each handshake step waits for its answer, so the peer may send them all at once.
    std::string answers;
    for (const auto& answer : c.Answers) answers += answer;
    ASSERT_EQ(send(pair[1], answers.data(), answers.size(), 0), ssize_t(answers.size()));
    auto peer = std::async(std::launch::async, [h = pair[1]] {
      std::string seen;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < end) {
        char buffer[512];
        const ssize_t n = recv(h, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n > 0) seen.append(buffer, size_t(n));
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return seen;
    });
    TIdSocketChannel channel(pair[0], IdMonotonicMs() + 3000);
    auto proxy = c.Make();
    bool ok = true;
    try {
      proxy->MakeConnection(channel, c.Host, 443, Id_IPv4);
    } catch (const EIdProxyError&) {
      ok = false;
    }
    shutdown(pair[0], SHUT_RDWR);
    EXPECT_EQ(ok, c.Ok);
    const std::string seen = peer.get();
    EXPECT_EQ(seen, c.Expected.substr(0, seen.size()));
    if (c.Ok) {
      EXPECT_EQ(seen, c.Expected);
    }
    close(pair[0]);
    close(pair[1]);
  }
}

TEST(TransparentProxy, UnsafeSettingsAreRefusedBeforeTheProxyIsReached) {
  // The proxy port listens nowhere: reaching it would raise a socket error instead.
  int freePort;
  {
    TListener gone;
    freePort = gone.Port;
  }
  auto http = std::make_shared<TIdConnectThroughHttpProxy>();
  http->Host = "127.0.0.1";
  http->Port = freePort;
  http->SetEnabled(true);
  auto socks = Socks(svSocks5);
  socks->Port = freePort;
  struct TCase {
    std::shared_ptr<TIdCustomTransparentProxy> Proxy;
    std::string User, Password, Target;
  };
  const TCase cases[] = {
      {http, "user\r\nX-Injected: 1", "", "example.test"},
      {http, "user", "pass\nword", "example.test"},
      {http, "us:er", "", "example.test"},
      {http, "", "", "example.test\r\nX: y"},
      {socks, std::string(256, 'u'), "p", "example.test"},
      {socks, "", "", std::string(256, 'h') + ".test"},
      {Socks(svSocks4), "", "", "::1"},
  };
  for (const auto& c : cases) {
    auto io = std::make_shared<TIdIOHandlerStack>();
    c.Proxy->Username = c.User;
    c.Proxy->Password = c.Password;
    if (auto* s = dynamic_cast<TIdSocksInfo*>(c.Proxy.get()))
      s->Authentication = c.User.empty() ? saNoAuthentication : saUsernamePassword;
    io->TransparentProxy = c.Proxy;
    io->Host = c.Target;
    io->Port = 443;
    EXPECT_THROW(io->Open(), EIdProxyError) << c.User << " " << c.Target.substr(0, 20);
  }
}

// ---- throttle ----

TEST(InterceptThrottler, HoldsEachDirectionToItsRate) {
  TIdInterceptThrottler throttle;
  throttle.BitsPerSec = 80000;  // 10 000 bytes a second
  std::string block(500, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) throttle.Send(block);  // 2000 bytes: 200 ms
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(190));
  // Only a gross fault shows above: a busy machine may stall the thread for seconds.
  EXPECT_LT(elapsed, std::chrono::milliseconds(10000));
  throttle.BitsPerSec = 0;
  const auto free = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) throttle.Receive(block);
  // Held to the old rate these would take 50 s; a busy machine may stall the thread
  // for far longer than the calls take.
  EXPECT_LT(std::chrono::steady_clock::now() - free, std::chrono::seconds(15));
}

// A thread waiting on a socket for work (bytes from the peer, room to write) also
// wakes when another thread signals it: a writer that left bytes waiting never waits
// for the waiter's time-out. A signal given before the wait ends it at once.
TEST(SocketIOHandler, AWaitForTheSocketEndsOnItsEventsOrOnAWakeSignal) {
  struct TCase {
    const char* Name;
    bool Writable;
    std::function<void(int aPeer, TIdWakeEvent& aWake)> Before, During;
  };
  const std::vector<TCase> cases = {
      {"a signal from another thread", false, nullptr, [](int, TIdWakeEvent& w) { w.Signal(); }},
      {"a signal given before the wait", false, [](int, TIdWakeEvent& w) { w.Signal(); }, nullptr},
      {"bytes from the peer", false, nullptr, [](int aPeer, TIdWakeEvent&) { send(aPeer, "x", 1, MSG_NOSIGNAL); }},
      {"room to write", true, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListener listener;
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = listener.Port;
    client.Connect();
    const int peer = listener.Accept();
    auto* socket = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler().get());
    ASSERT_NE(socket, nullptr);
    TIdWakeEvent wake;
    if (c.Before) c.Before(peer, wake);
    auto waiter = std::async(std::launch::async, [&] { socket->WaitForSocketOrWake(c.Writable, 20000, wake); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.During) c.During(peer, wake);
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    if (waiter.valid()) waiter.get();
    close(peer);
  }
}

// A wait that does not read (the peer ended its sending side, so the socket stays
// readable for good) is not ended by that end: it lasts its time-out, or until a
// signal, room to write or the socket's hang-up. Ended by it, the waiting thread would
// spin for as long as the connection is kept.
TEST(SocketIOHandler, AWaitThatDoesNotReadIsNotEndedByThePeersEnd) {
  TListener listener;
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = listener.Port;
  client.Connect();
  const int peer = listener.Accept();
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler().get());
  ASSERT_NE(socket, nullptr);
  ASSERT_EQ(shutdown(peer, SHUT_WR), 0);
  TIdWakeEvent wake;
  // The end has reached the socket: a wait that reads ends on it at once.
  socket->WaitForSocketOrWake(false, 20000, wake);
  const auto start = std::chrono::steady_clock::now();
  socket->WaitForSocketOrWake(false, 200, wake, false);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  auto waiter = std::async(std::launch::async, [&] { socket->WaitForSocketOrWake(false, 20000, wake, false); });
  wake.Signal();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  if (waiter.valid()) waiter.get();
  close(peer);
}

}  // namespace
}  // namespace socket_test
}  // namespace vrx
