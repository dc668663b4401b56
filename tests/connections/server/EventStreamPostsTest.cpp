// The event streams of the listening server and the XHR posts that speak for them,
// over loopback sockets: many posters at once, a stream that closes while a post is
// raised, broadcasts while streams open, what authorises a post and what limits it.
#include "connections/proxy/vrxWebSocket_Server_Proxy.h"
#include "connections/server/vrxWebSocket_HTTPServer.h"
#include "connections/server/vrxWebSocket_Server.h"
#include "core/base/vrxBase_Encoding.h"
#include "../../common/DeadlockGuard.h"
#include "../../common/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vrx {
namespace event_stream_posts_test {
namespace {

using test::WaitUntil;
// Event streams under the sanitizers may take long to come round.
constexpr int kWaitMs = 60000;

// A blocking loopback socket with a read deadline per call.
class TSocket {
public:
  // aSource: the local address to connect from (another loopback address is another
  // client host).
  explicit TSocket(int aPort, const char* aSource = nullptr) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (aSource) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, aSource, &local.sin_addr);
      bind(FHandle, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    Connected = connect(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{20, 0};
    setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TSocket() { Close(); }
  TSocket(const TSocket&) = delete;

  void Close() {
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
  }

  void Send(const std::string& aBytes) { send(FHandle, aBytes.data(), aBytes.size(), MSG_NOSIGNAL); }
  // More bytes into Received; false when the peer closed or nothing came in time.
  bool ReadMore() {
    char buffer[16384];
    const ssize_t n = recv(FHandle, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    Received.append(buffer, size_t(n));
    return true;
  }
  // Everything up to the peer's close (or the read deadline).
  std::string ReadToEnd() {
    while (ReadMore()) {
    }
    return Received;
  }

  bool Connected = false;
  std::string Received;

private:
  int FHandle = -1;
};

// The reading side of an event stream: the answer head, then events cut at their
// empty line; an event is its field lines as received.
class TEventStream {
public:
  TEventStream(int aPort, const std::string& aPath = "/", const std::string& aExtra = "") : FSocket(aPort) {
    FSocket.Send("GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" + aExtra + "\r\n");
  }
  // The answer head (up to its empty line); empty when none came.
  std::string Head() {
    while (FSocket.Received.find("\r\n\r\n") == std::string::npos)
      if (!FSocket.ReadMore()) return std::string();
    const size_t end = FSocket.Received.find("\r\n\r\n") + 4;
    std::string head = FSocket.Received.substr(0, end);
    FSocket.Received.erase(0, end);
    return head;
  }
  // The next event's lines joined by "\n" (without its empty line); empty when none came.
  std::string Next() {
    for (;;) {
      const size_t end = FSocket.Received.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string event = FSocket.Received.substr(0, end);
        FSocket.Received.erase(0, end + 4);
        std::string lines;
        for (size_t at = 0; at <= event.size();) {
          size_t eol = event.find("\r\n", at);
          if (eol == std::string::npos) eol = event.size();
          lines += (lines.empty() ? "" : "\n") + event.substr(at, eol - at);
          at = eol + 2;
        }
        return lines;
      }
      if (!FSocket.ReadMore()) return std::string();
    }
  }
  // The text of a data event ("data: " lines joined by "\n").
  static std::string Data(const std::string& aEvent) {
    std::string text;
    bool first = true;
    for (size_t at = 0; at < aEvent.size();) {
      size_t eol = aEvent.find('\n', at);
      if (eol == std::string::npos) eol = aEvent.size();
      const std::string line = aEvent.substr(at, eol - at);
      if (line.rfind("data: ", 0) == 0) {
        text += (first ? "" : "\n") + line.substr(6);
        first = false;
      }
      at = eol + 1;
    }
    return text;
  }
  // Opens the stream: the head, the retry event, the Guid twice and the post token
  // (into Token); the Guid.
  std::string Open() {
    if (Head().find("HTTP/1.1 200") != 0) return std::string();
    if (Next().rfind("retry: ", 0) != 0) return std::string();
    const std::string guid = Data(Next());
    if (Data(Next()) != guid) return std::string();
    const std::string token = Next();
    if (token.rfind("event: vrx-post-token\n", 0) != 0) return std::string();
    Token = Data(token);
    return guid;
  }
  // "Authorization: VrxPost <token>": what the stream's page adds to its posts.
  std::string PostToken() const { return "Authorization: VrxPost " + Token + "\r\n"; }
  std::string Token;
  TSocket& Socket() { return FSocket; }

private:
  TSocket FSocket;
};

// One post on a connection of its own: the answer's status line.
std::string Post(int aPort, const std::string& aPath, const std::string& aBody, const std::string& aExtra = "",
                 const char* aSource = nullptr) {
  TSocket s(aPort, aSource);
  s.Send("POST " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + aExtra +
         "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
  const std::string answer = s.ReadToEnd();
  return answer.substr(0, answer.find("\r\n"));
}

class FallbackServer : public ::testing::Test {
protected:
  void SetUp() override {
    Server = TComponent::Create<TvrxWSServer>();
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    Server->FallBack().ServerSentEvents.Enabled = true;
    Server->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& aText) {
      if (OnText) OnText(aText);
      {
        std::lock_guard lock(Lock);
        Messages.push_back(aText);
        Events.push_back("message:" + aText);
      }
      if (Echo) c->WriteData(aText);
    };
    Server->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t) {
      std::lock_guard lock(Lock);
      Events.push_back("disconnect");
    };
  }
  void TearDown() override { Server.reset(); }
  void Start() {
    Server->SetActive(true);
    ASSERT_TRUE(Server->Active());
  }
  int Port() { return Server->Bindings()[0].Port; }
  size_t MessageCount() {
    std::lock_guard lock(Lock);
    return Messages.size();
  }

  TComponentPtr<TvrxWSServer> Server;
  std::atomic<bool> Echo{true};
  // Runs first in the message handler (set before the server starts).
  std::function<void(const std::string&)> OnText;
  std::mutex Lock;
  std::vector<std::string> Messages;
  // Messages and disconnects in the order their handlers ended.
  std::vector<std::string> Events;
};

// Each text of aTexts ("<poster>-<number>") is there once, and each poster's come in
// the order it sent them; the faults found, as text.
std::string CheckOncePerPosterInOrder(const std::vector<std::string>& aTexts, int aPosters, int aPosts) {
  std::map<std::string, int> seen;
  std::vector<int> last(size_t(aPosters), -1);
  std::string faults;
  for (const std::string& text : aTexts) {
    if (++seen[text] > 1) faults += "twice: " + text + "; ";
    const size_t dash = text.find('-');
    if (text.rfind("p", 0) != 0 || dash == std::string::npos) {
      faults += "foreign: " + text + "; ";
      continue;
    }
    const int poster = std::stoi(text.substr(1, dash - 1)), number = std::stoi(text.substr(dash + 1));
    if (number <= last[size_t(poster)]) faults += "out of order: " + text + "; ";
    last[size_t(poster)] = number;
  }
  for (int p = 0; p < aPosters; ++p)
    for (int i = 0; i < aPosts; ++i)
      if (!seen.count("p" + std::to_string(p) + "-" + std::to_string(i)))
        faults += "missing: p" + std::to_string(p) + "-" + std::to_string(i) + "; ";
  return faults;
}

// Found with posters that each send their numbered bodies one after another to one
// stream while the handler echoes every text into it: each post's text is its own,
// raised once, and one poster's posts come in the order it sent them, both at the
// handler and on the stream.
TEST_F(FallbackServer, ConcurrentPostsToOneStreamAreEachRaisedOnceInTheirOrder) {
  Start();
  TEventStream stream(Port());
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  constexpr int kPosters = 8, kPosts = 60;
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i)
        if (Post(Port(), "/vrx/xhr/" + guid, "p" + std::to_string(p) + "-" + std::to_string(i)) !=
            "HTTP/1.1 200 OK")
          ++refused;
    });
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(refused.load(), 0);
  std::vector<std::string> echoed;
  while (echoed.size() < size_t(kPosters * kPosts)) {
    const std::string event = stream.Next();
    if (event.empty()) break;
    echoed.push_back(TEventStream::Data(event));
  }
  EXPECT_EQ(CheckOncePerPosterInOrder(echoed, kPosters, kPosts), "") << "on the stream";
  std::lock_guard lock(Lock);
  EXPECT_EQ(CheckOncePerPosterInOrder(Messages, kPosters, kPosts), "") << "at the handler";
}

// A stream's id is what its posts name it by (whoever has it posts as the stream's
// user): the server's traffic log never shows it, neither in the opening block's
// "data:" lines nor in a post's path, while the traffic itself is logged.
TEST_F(FallbackServer, TheTrafficLogNeverShowsAStreamsIdOrPostToken) {
  char name[] = "/tmp/vrxsselogXXXXXX";
  const int h = mkstemp(name);
  ASSERT_GE(h, 0);
  close(h);
  Server->LogFile().Enabled = true;
  Server->LogFile().FileName = name;
  Start();
  std::string guid, token;
  {
    TEventStream stream(Port());
    guid = stream.Open();
    ASSERT_FALSE(guid.empty());
    token = stream.Token;
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "posted-text", stream.PostToken()), "HTTP/1.1 200 OK");
    EXPECT_EQ(TEventStream::Data(stream.Next()), "posted-text");
  }
  Server->SetActive(false);
  std::ifstream in(name);
  std::stringstream log;
  log << in.rdbuf();
  unlink(name);
  EXPECT_EQ(log.str().find(guid), std::string::npos) << log.str();
  // The post token speaks for the stream's posts: neither the opening block that hands
  // it to the page nor the posts that carry it show it.
  EXPECT_EQ(log.str().find(token), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("POST /vrx/xhr/***"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("posted-text"), std::string::npos) << log.str();
}

// Found with a broadcaster in a tight loop while streams open one after another: each
// stream begins with its answer, the retry time and its Guid twice, and only then
// receives broadcasts.
TEST_F(FallbackServer, AStreamOpenedDuringBroadcastsBeginsWithItsAnswerRetryAndGuid) {
  Start();
  std::atomic<bool> stop{false};
  std::thread broadcaster([&] {
    while (!stop) Server->Broadcast("broadcast", "", "", {}, {});
  });
  int faults = 0;
  for (int i = 0; i < 100; ++i) {
    TEventStream stream(Port());
    const std::string guid = stream.Open();
    if (guid.empty() || stream.Next() != "data: broadcast") ++faults;
  }
  stop = true;
  broadcaster.join();
  EXPECT_EQ(faults, 0) << "of 100 streams";
}

// A post raised while its stream closes: the stream's disconnect comes after the
// post's message, and a post that comes after the close is refused, never raised after
// the disconnect. Found with a handler that holds the message until the server marked
// the stream disconnected.
TEST_F(FallbackServer, NoPostIsRaisedAfterItsStreamsDisconnect) {
  std::mutex gate;
  std::condition_variable changed;
  bool entered = false, released = false;
  OnText = [&](const std::string& aText) {
    if (aText != "held") return;
    std::unique_lock lock(gate);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  Echo = false;
  Start();
  std::string guid;
  TvrxWSConnectionPtr connection;
  {
    TEventStream stream(Port());
    guid = stream.Open();
    ASSERT_FALSE(guid.empty());
    // The Guid may come before the server's connect step lists the stream.
    ASSERT_TRUE(WaitUntil([&] { return (connection = Server->GetConnectionByGuid(guid)) != nullptr; }, kWaitMs));
    std::thread held([&] { EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "held"), "HTTP/1.1 200 OK"); });
    {
      std::unique_lock lock(gate);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    // The stream closes while its post is being raised.
    stream.Socket().Close();
    EXPECT_TRUE(WaitUntil([&] { return connection->Disconnected(); }, kWaitMs));
    {
      std::lock_guard lock(gate);
      released = true;
    }
    changed.notify_all();
    held.join();
  }
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "late"), "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(Lock);
    return Events.size() >= 2;
  }, kWaitMs));
  std::lock_guard lock(Lock);
  EXPECT_EQ(Events, (std::vector<std::string>{"message:held", "disconnect"}));
}

// A post whose handler raises, in each delivery mode: the failure is the handler's,
// reported once, and the stream and its later posts go on. Where the handler runs
// before the answer (at once, or in the main thread while the post waits) the post is
// answered 500; recorded for later, it is answered before its handler runs and the
// exception reaches the caller that pumps the main-thread queue. Before, a post whose
// handler raised got no answer at all (the connection closed without a status line).
TEST_F(FallbackServer, APostWhoseHandlerRaisesIsAnswered500AndLaterPostsGoOn) {
  struct TCase {
    TwsNotifyEvent Mode;
    const char* Name;
    const char* Answer;  // the raising post's status line
    int Reported, Pumped;
  };
  for (const TCase& c : {TCase{neNoSync, "direct", "HTTP/1.1 500 Internal Server Error", 1, 0},
                         TCase{neSynchronous, "synchronous", "HTTP/1.1 500 Internal Server Error", 1, 0},
                         TCase{neAsynchronous, "asynchronous", "HTTP/1.1 200 OK", 0, 1}}) {
    SCOPED_TRACE(c.Name);
    Server.reset();
    Messages.clear();
    Events.clear();
    SetUp();
    Server->SetNotifyEvents(c.Mode);
    std::atomic<int> reported{0};
    Server->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) {
      if (e.Message() == "handler failed") ++reported;
    };
    OnText = [](const std::string& aText) {
      if (aText == "raise") throw Exception("handler failed");
    };
    Echo = false;
    Start();
    // The sockets are worked in a thread of their own: the main thread runs the
    // deferred handlers meanwhile.
    std::vector<std::string> answers;
    std::atomic<bool> done{false};
    std::thread client([&] {
      TEventStream stream(Port());
      const std::string guid = stream.Open();
      if (!guid.empty())
        for (const char* text : {"before", "raise", "after"})
          answers.push_back(Post(Port(), "/vrx/xhr/" + guid, text));
      done = true;
    });
    int pumped = 0;
    const auto pump = [&](int aWaitMs) {
      try {
        TThread::CheckSynchronize(aWaitMs);
      } catch (const Exception& e) {
        if (e.Message() == "handler failed") ++pumped;
      }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done && std::chrono::steady_clock::now() < deadline) pump(5);
    client.join();
    // What is still queued (the last posts' events in the deferred modes).
    WaitUntil([&] {
      pump(0);
      return MessageCount() >= 2 && Server->PendingEvents() == 0;
    }, kWaitMs);
    EXPECT_EQ(answers, (std::vector<std::string>{"HTTP/1.1 200 OK", c.Answer, "HTTP/1.1 200 OK"}));
    EXPECT_EQ(reported.load(), c.Reported);
    EXPECT_EQ(pumped, c.Pumped);
    std::lock_guard lock(Lock);
    EXPECT_EQ(Messages, (std::vector<std::string>{"before", "after"}));
  }
}

// neSynchronous, while a handler of another stream's post pumps the main-thread queue:
// the runner that a post hands over then leaves its record to the pumping run further
// up, so the post's handler runs only after that handler has returned. The post's
// answer waits for its own handler all the same: a handler that raises gets 500, one
// that cannot run before the answer's deadline (WriteTimeOut) gets 503 and is then
// never raised, as does one whose handler still runs then (the pumping one); the
// stream stays and later posts get 200. Before, such a post was
// answered 200 as soon as its runner came back, whatever its handler did later.
TEST_F(FallbackServer, APostRaisedWhileAnotherHandlerPumpsIsAnsweredByItsOwnHandler) {
  test::TDeadlockGuard guard("posts while a handler pumps", 240);
  struct TCase {
    const char* Name;
    const char* Text;    // the post sent while the other stream's handler pumps
    bool PumpToAnswer;   // pump until that post is answered (else until its runner ran)
    const char* Answer;  // its status line
    const char* PumpAnswer;  // the pumping post's: raised, also when its handler outlives the deadline
    int Reported;
  };
  for (const TCase& c : {TCase{"its handler raises", "raise", false, "HTTP/1.1 500 Internal Server Error",
                               "HTTP/1.1 200 OK", 1},
                         TCase{"its handler cannot run in time", "late", true, "HTTP/1.1 503 Service Unavailable",
                               "HTTP/1.1 200 OK", 0}}) {
    SCOPED_TRACE(c.Name);
    Server.reset();
    Messages.clear();
    Events.clear();
    SetUp();
    Server->SetNotifyEvents(neSynchronous);
    // The answer's deadline; with the other case the handler runs well before it.
    Server->Options().WriteTimeOut = c.PumpToAnswer ? 300 : 0;
    std::atomic<int> reported{0};
    Server->OnException = [&](const TvrxWSConnectionPtr&, const Exception& e) {
      if (e.Message() == "handler failed") ++reported;
    };
    std::atomic<bool> pumping{false}, answered{false};
    OnText = [&](const std::string& aText) {
      if (aText == "raise") throw Exception("handler failed");
      if (aText != "pump") return;
      pumping = true;
      // Until that post is answered, or until its runner has come through this pump
      // (the pump ran work and its record is still pending: the runner left it to the
      // run this handler belongs to).
      WaitUntil([&] {
        bool ran = true;
        try {
          ran = TThread::CheckSynchronize(5);
        } catch (...) {
        }
        return c.PumpToAnswer ? answered.load() : ran && Server->PendingEvents() > 0;
      }, kWaitMs);
    };
    Echo = false;
    Start();
    std::vector<std::string> answers;
    std::string pumpAnswer;
    std::atomic<bool> done{false};
    std::thread client([&] {
      TEventStream pumper(Port()), stream(Port());
      const std::string pumperGuid = pumper.Open(), guid = stream.Open();
      if (!pumperGuid.empty() && !guid.empty()) {
        answers.push_back(Post(Port(), "/vrx/xhr/" + guid, "before"));
        std::thread other([&] { pumpAnswer = Post(Port(), "/vrx/xhr/" + pumperGuid, "pump"); });
        WaitUntil([&] { return pumping.load(); }, kWaitMs);
        answers.push_back(Post(Port(), "/vrx/xhr/" + guid, c.Text));
        answered = true;
        other.join();
        answers.push_back(Post(Port(), "/vrx/xhr/" + guid, "after"));
      }
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
    client.join();
    WaitUntil([&] {
      TThread::CheckSynchronize(0);
      return Server->PendingEvents() == 0;
    }, kWaitMs);
    EXPECT_EQ(answers, (std::vector<std::string>{"HTTP/1.1 200 OK", c.Answer, "HTTP/1.1 200 OK"}));
    EXPECT_EQ(pumpAnswer, c.PumpAnswer);
    EXPECT_EQ(reported.load(), c.Reported);
    std::lock_guard lock(Lock);
    EXPECT_EQ(Messages, (std::vector<std::string>{"before", "pump", "after"}));
  }
}

// neSynchronous: a post whose handler has begun and outlives the answer's deadline is
// answered as raised, never with a status that invites a retry (which would deliver it
// twice). The handler ends only once its client has its answer.
TEST_F(FallbackServer, APostWhoseSlowHandlerHasBegunIsAnsweredAsRaised) {
  Server->SetNotifyEvents(neSynchronous);
  Server->Options().WriteTimeOut = 2000;
  std::atomic<bool> answered{false};
  OnText = [&](const std::string&) { WaitUntil([&] { return answered.load(); }, kWaitMs); };
  Echo = false;
  Start();
  std::string answer;
  std::atomic<bool> done{false};
  std::thread client([&] {
    TEventStream stream(Port());
    const std::string guid = stream.Open();
    if (!guid.empty()) answer = Post(Port(), "/vrx/xhr/" + guid, "slow");
    answered = true;
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
  client.join();
  WaitUntil([&] {
    TThread::CheckSynchronize(0);
    return Server->PendingEvents() == 0;
  }, kWaitMs);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK");
  std::lock_guard lock(Lock);
  EXPECT_EQ(Messages, std::vector<std::string>{"slow"});
}

// What a client writes on its event stream is no message: only posts are.
TEST_F(FallbackServer, AStreamReadsNoWebSocketFramesFromItsClient) {
  Start();
  TEventStream stream(Port());
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  // A masked text frame "frame" (a zero mask leaves the payload as it is).
  stream.Socket().Send(std::string("\x81\x85\0\0\0\0frame", 11));
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "posted"), "HTTP/1.1 200 OK");
  stream.Socket().Close();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(Lock);
    return !Events.empty() && Events.back() == "disconnect";
  }, kWaitMs));
  std::lock_guard lock(Lock);
  EXPECT_EQ(Events, (std::vector<std::string>{"message:posted", "disconnect"}));
}

// The decision's body limit holds on the listening server as its own does.
TEST_F(FallbackServer, APostOverTheDecisionsBodyLimitIsRefused) {
  Server->Decision().MaxRequestBodyBytes = 10;
  Start();
  TEventStream stream(Port());
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "0123456789"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "0123456789A"), "HTTP/1.1 413 Content Too Large");
  std::lock_guard lock(Lock);
  EXPECT_EQ(Messages, (std::vector<std::string>{"0123456789"}));
}

// The decision's body limit holds for the posts of either listening server: the HTTP
// server takes larger bodies for the requests of its own handling, never for a post
// the decision reads.
TEST(FallbackServers, APostAtTheDecisionsBodyLimitPlusOneIsRefusedOnEitherServer) {
  const auto check = [](auto aServer) {
    std::mutex lock;
    std::vector<std::string> messages;
    aServer->SetPort(0);
    aServer->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    aServer->FallBack().ServerSentEvents.Enabled = true;
    aServer->Decision().MaxRequestBodyBytes = 4096;
    aServer->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
      std::lock_guard guard(lock);
      messages.push_back(std::to_string(aText.size()));
    };
    aServer->SetActive(true);
    ASSERT_TRUE(aServer->Active());
    const int port = aServer->Bindings()[0].Port;
    TEventStream stream(port);
    const std::string guid = stream.Open();
    ASSERT_FALSE(guid.empty());
    EXPECT_EQ(Post(port, "/vrx/xhr/" + guid, std::string(4096, 'a')), "HTTP/1.1 200 OK");
    EXPECT_EQ(Post(port, "/vrx/xhr/" + guid, std::string(4097, 'a')), "HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(Post(port, "/vrx/xhr/" + guid, std::string(5000, 'a')), "HTTP/1.1 413 Content Too Large");
    aServer->SetActive(false);
    std::lock_guard guard(lock);
    EXPECT_EQ(messages, std::vector<std::string>{"4096"});
  };
  {
    SCOPED_TRACE("WebSocket server");
    check(TComponent::Create<TvrxWSServer>());
  }
  {
    SCOPED_TRACE("HTTP server");
    check(TComponent::Create<TvrxWSHTTPServer>());
  }
}

// Found with writers of large messages to a stream whose client reads nothing: they
// wait for room under MaxSendBufferBytes as WebSocket writers do, so the bytes held for
// the stream stay within one message beyond the limit, not one message per writer.
TEST_F(FallbackServer, WritersToAStalledStreamWaitForRoomUnderTheSendLimit) {
  Server->Options().WriteTimeOut = 1000;
  Start();
  TEventStream stream(Port());
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  TvrxWSConnectionPtr connection;
  ASSERT_TRUE(WaitUntil([&] { return (connection = Server->GetConnectionByGuid(guid)) != nullptr; }, kWaitMs));
  auto* N = dynamic_cast<TvrxWSConnection_Base_Indy*>(connection.get());
  ASSERT_TRUE(N);
  N->MaxSendBufferBytes = 64 * 1024;
  const std::string message(1024 * 1024, 'x');
  std::atomic<bool> done{false};
  std::atomic<uint64_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      most = std::max<uint64_t>(most, N->PendingSendBytes());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([&] {
      try {
        connection->WriteData(message);
      } catch (const std::exception&) {
        // The stalled stream is dropped after WriteTimeOut.
      }
    });
  for (std::thread& t : writers) t.join();
  done = true;
  watcher.join();
  EXPECT_LE(most.load(), message.size() + 1024) << "bytes held for the stream";
}

std::string Basic(const std::string& aUser, const std::string& aPassword) {
  return "Authorization: Basic " + vrxEncodeBase64(aUser + ":" + aPassword) + "\r\n";
}

// The stream's id is no credential: every client on the server's host (or behind the
// same proxy) comes from the stream's address. A post speaks for a signed-in stream
// with the post token the stream handed its page, from the stream's address, or with
// credentials of the stream's user; a signed-in user gets the same answer for another
// user's stream as for one that is not there.
TEST_F(FallbackServer, APostSpeaksForASignedInStreamOnlyWithItsTokenOrItsUsersCredentials) {
  TvrxWSAuthenticationServer_Options& auth = Server->Authentication();
  auth.Enabled = auth.Basic.Enabled = auth.URL.Enabled = auth.Session.Enabled = true;
  auth.AuthUsers = {"alice=pw1", "bob=pw2"};
  Start();
  TSocket sessionRequest(Port());
  sessionRequest.Send("GET /vrx/req/auth/session/alice/pw1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string session = sessionRequest.ReadToEnd();
  ASSERT_EQ(session.find("HTTP/1.1 200"), 0u) << session;
  session = session.substr(session.find("\r\n\r\n") + 4);
  session = session.substr(0, session.find("\r\n"));
  TEventStream other(Port(), "/", Basic("alice", "pw1"));
  ASSERT_FALSE(other.Open().empty());

  struct Stream {
    const char* name;
    std::string path, extra;
  } streams[] = {
      {"url", "/vrx/auth/url/alice/pw1/", ""},
      {"session", "/vrx/auth/session/" + session + "/", ""},
      {"basic", "/", Basic("alice", "pw1")},
  };
  enum TCredential { kNone, kOwnToken, kOtherToken, kForgedToken, kEmptyToken, kAlice, kBob, kBadPassword };
  struct PostCase {
    const char* name;
    TCredential credential;
    const char* source;
    const char* status;
  } posts[] = {
      {"the page's token", kOwnToken, nullptr, "HTTP/1.1 200 OK"},
      {"the stream's user", kAlice, nullptr, "HTTP/1.1 200 OK"},
      {"no credentials, the stream's address", kNone, nullptr, "HTTP/1.1 401 Unauthorized"},
      {"the page's token from another address", kOwnToken, "127.0.0.2", "HTTP/1.1 401 Unauthorized"},
      {"another stream's token", kOtherToken, nullptr, "HTTP/1.1 401 Unauthorized"},
      {"a forged token", kForgedToken, nullptr, "HTTP/1.1 401 Unauthorized"},
      {"an empty token", kEmptyToken, nullptr, "HTTP/1.1 401 Unauthorized"},
      {"another user", kBob, nullptr, "HTTP/1.1 404 Not Found"},
      {"wrong credentials", kBadPassword, nullptr, "HTTP/1.1 401 Unauthorized"},
  };
  for (const Stream& s : streams) {
    TEventStream stream(Port(), s.path, s.extra);
    const std::string guid = stream.Open();
    ASSERT_FALSE(guid.empty()) << s.name;
    ASSERT_EQ(stream.Token.size(), 64u) << s.name;
    ASSERT_NE(stream.Token, other.Token);
    std::vector<std::string> expected;
    for (const PostCase& p : posts) {
      const std::string extra[] = {"",
                                   stream.PostToken(),
                                   other.PostToken(),
                                   "Authorization: VrxPost " + std::string(64, '0') + "\r\n",
                                   "Authorization: VrxPost\r\n",
                                   Basic("ALICE", "pw1"),
                                   Basic("bob", "pw2"),
                                   Basic("alice", "bad")};
      const std::string body = std::string(s.name) + ": " + p.name;
      EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, body, extra[p.credential], p.source), p.status) << body;
      if (std::string(p.status) == "HTTP/1.1 200 OK") expected.push_back(body);
    }
    ASSERT_TRUE(WaitUntil([&] { return MessageCount() >= expected.size(); }, kWaitMs));
    std::lock_guard lock(Lock);
    EXPECT_EQ(Messages, expected) << s.name;
    Messages.clear();
  }
  // A stream that is not there: the same answers as a stream the post may not speak for.
  const std::string nobody = "/vrx/xhr/00000000000000000000000000000000";
  EXPECT_EQ(Post(Port(), nobody, "nobody's"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Post(Port(), nobody, "nobody's", other.PostToken()), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Post(Port(), nobody, "nobody's", Basic("bob", "pw2")), "HTTP/1.1 404 Not Found");
}

// A sign-in that names no user (a bearer token, or the application's handler deciding
// by something of its own, here a cookie) leaves nothing that tells the stream's user
// from another: a post with credentials of its own is answered as one for no stream,
// and the stream's page speaks for it with its post token.
TEST_F(FallbackServer, APostForAStreamWhoseSignInNamesNoUserNeedsItsToken) {
  Server->Authentication().Enabled = true;
  Server->OnAuthentication = [](const TvrxWSConnectionPtr& c, const std::string&, const std::string&,
                                bool& aAuthenticated) {
    for (const std::string& line : std::dynamic_pointer_cast<TvrxWSConnectionServer>(c)->HeadersRequest())
      if (line == "Cookie: user=alice" || line == "Cookie: user=bob") aAuthenticated = true;
  };
  Echo = false;
  Start();
  TEventStream stream(Port(), "/", "Cookie: user=alice\r\n");
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "bob's", "Cookie: user=bob\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "nobody's"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "the page's", "Cookie: user=alice\r\n" + stream.PostToken()),
            "HTTP/1.1 200 OK");
  ASSERT_TRUE(WaitUntil([&] { return MessageCount() >= 1; }, kWaitMs));
  std::lock_guard lock(Lock);
  EXPECT_EQ(Messages, std::vector<std::string>{"the page's"});
}

// A server without authentication takes posts as before: the id names the stream, and
// a post needs no token (a token the page sends is not looked at).
TEST_F(FallbackServer, WithoutAuthenticationAPostNeedsNoToken) {
  Echo = false;
  Start();
  TEventStream stream(Port());
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "plain"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Post(Port(), "/vrx/xhr/" + guid, "with token", stream.PostToken()), "HTTP/1.1 200 OK");
  ASSERT_TRUE(WaitUntil([&] { return MessageCount() >= 2; }, kWaitMs));
  std::lock_guard lock(Lock);
  EXPECT_EQ(Messages, (std::vector<std::string>{"plain", "with token"}));
}

// The proxy server relays what a signed-in stream's posts say to the stream's target
// in the stream user's name: a post through it without the stream's token (from the
// same host, as every client behind a proxy is) never reaches the target.
TEST(FallbackProxyServer, OnlyThePagesOwnPostsReachTheStreamsTarget) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  struct TClose {
    int Handle;
    ~TClose() { close(Handle); }
  } closeListener{listener};

  auto proxy = TComponent::Create<TvrxWSProxyServer>();
  proxy->SetPort(0);
  proxy->HeartBeat().Enabled = false;
  proxy->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
  proxy->Proxy().Host = "127.0.0.1";
  proxy->Proxy().Port = ntohs(a.sin_port);
  proxy->FallBack().ServerSentEvents.Enabled = true;
  TvrxWSAuthenticationServer_Options& auth = proxy->Authentication();
  auth.Enabled = auth.Basic.Enabled = true;
  auth.AuthUsers = {"alice=pw1"};
  proxy->SetActive(true);
  const int port = proxy->Bindings()[0].Port;

  TEventStream stream(port, "/", Basic("alice", "pw1"));
  const std::string guid = stream.Open();
  ASSERT_FALSE(guid.empty());
  timeval tv{20, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int target = accept(listener, nullptr, nullptr);
  ASSERT_GE(target, 0) << "the relay of the stream";
  struct TClose closeTarget{target};
  setsockopt(target, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  EXPECT_EQ(Post(port, "/vrx/xhr/" + guid, "forged;"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Post(port, "/vrx/xhr/" + guid, "own;", stream.PostToken()), "HTTP/1.1 200 OK");
  std::string received;
  char buffer[256];
  while (received.find("own;") == std::string::npos) {
    const ssize_t n = recv(target, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, size_t(n));
  }
  EXPECT_EQ(received, "own;") << "what the target got";
  proxy->SetActive(false);
}

}  // namespace
}  // namespace event_stream_posts_test
}  // namespace vrx
