#include "TestConnection.h"
#include "core/socket/vrxTCP_Classes.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vrx {
namespace tcp_component_test {
namespace {

using test::NewTestConnection;
using test::TestConnection;

// The test thread stands in for the main thread: it pumps the main-thread queue
// while a second thread plays the transport's reading thread.
class TCPComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    TThread::SetMainThread();
    component = TComponent::Create<TvrxTCPComponent>();
    component->OnConnect = [this](auto& c) { Log("connect", c); };
    component->OnDisconnect = [this](auto& c) { Log(c->Freed() ? "disconnect(freed!)" : "disconnect", c); };
    component->OnMessage = [this](auto& c, const std::string& t) { Log("text " + t, c); };
    component->OnBinary = [this](auto& c, const TvrxBytesStream& d) {
      Log("binary " + std::string(d.Bytes().begin(), d.Bytes().end()), c);
    };
    component->OnException = [this](auto& c, const Exception& e) {
      Log(std::string("exception ") + e.ClassName() + ": " + e.Message(), c);
    };
  }
  void TearDown() override {
    component.reset();
    while (TThread::CheckSynchronize(0)) {
    }
  }

  void Log(const std::string& aWhat, const TvrxTCPConnectionPtr& aConnection) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(aWhat);
    onMainThread.push_back(TThread::IsMainThread());
    if (aConnection && aConnection != connection) events.back() += " (other connection)";
  }
  size_t EventCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
  // Pumps the main-thread queue until aCount events arrived (bounded).
  void PumpUntil(size_t aCount) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (EventCount() < aCount && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
  }
  // Runs aWork on a reading thread while the test thread pumps until it finished.
  void OnReader(const std::function<void()>& aWork) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
      aWork();
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(5);
    reader.join();
  }
  static void SetBinary(TestConnection& aConnection, const std::string& aData) {
    aConnection.MsgBinaryReceived().Clear();
    aConnection.MsgBinaryReceived().WriteText(aData);
  }

  TComponentPtr<TvrxTCPComponent> component;
  std::shared_ptr<TestConnection> connection = NewTestConnection();
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<bool> onMainThread;
};

// A reading thread's whole life: connect, text, binary, text, error, disconnect.
void ReadSession(TvrxTCPComponent& aComponent, const std::shared_ptr<TestConnection>& c) {
  aComponent.DoNotifyConnect(c);
  c->MsgReceived = "a";
  aComponent.DoNotifyMessage(c);
  c->MsgBinaryReceived().WriteText("xy");
  aComponent.DoNotifyBinary(c);
  c->MsgBinaryReceived().Clear();  // a record holds its own copy
  c->MsgReceived = "b";
  aComponent.DoNotifyMessage(c);
  try {
    throw EConvertError("");
  } catch (...) {
    aComponent.DoException(c, "read failed", std::current_exception());
  }
  aComponent.DoNotifyDisconnect(c);
}

TEST_F(TCPComponentTest, EachModeDeliversTheSessionInItsThreadAndOrder) {
  struct Mode { TwsNotifyEvent mode; bool mainThread; std::vector<std::string> order; };
  const std::vector<std::string> arrival = {"connect", "text a", "binary xy", "text b",
                                            "exception EConvertError: read failed", "disconnect"};
  const Mode modes[] = {
      {neNoSync, false, arrival},
      {neSynchronous, true, arrival},  // the reader waits for each event
      // Every kind waits in one list: the texts and the binary keep their order too.
      {neAsynchronous, true, arrival},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    events.clear();
    onMainThread.clear();
    connection = NewTestConnection();
    component->SetNotifyEvents(m.mode);
    std::thread reader([&] { ReadSession(*component, connection); });
    // In the queued mode the reader records the whole session before the main thread
    // looks, so the order does not depend on timing.
    if (m.mode == neAsynchronous) reader.join();
    PumpUntil(arrival.size());
    if (reader.joinable()) reader.join();
    EXPECT_EQ(events, m.order);
    EXPECT_EQ(onMainThread, std::vector<bool>(events.size(), m.mainThread));
    EXPECT_TRUE(connection->Freed());
    EXPECT_EQ(connection->FreeCalls, 1);
    EXPECT_EQ(connection->AfterExceptionCalls, 1);
  }
}

TEST_F(TCPComponentTest, SynchronousModeRunsTheHandlerWhileTheReaderWaits) {
  component->SetNotifyEvents(neSynchronous);
  std::atomic<bool> readerReturned{false};
  bool returnedDuringHandler = true;
  component->OnMessage = [&](auto&, const std::string&) { returnedDuringHandler = readerReturned; };
  connection->MsgReceived = "m";
  OnReader([&] {
    component->DoNotifyMessage(connection);
    readerReturned = true;
  });
  EXPECT_FALSE(returnedDuringHandler);
}

TEST_F(TCPComponentTest, AsynchronousEventsWaitForTheMainThread) {
  component->SetNotifyEvents(neAsynchronous);
  connection->MsgReceived = "m";
  std::thread([&] { component->DoNotifyMessage(connection); }).join();
  EXPECT_EQ(EventCount(), 0u);
  PumpUntil(1);
  EXPECT_EQ(events, std::vector<std::string>{"text m"});
}

TEST_F(TCPComponentTest, AConnectionFreedMeanwhileIsStillSafeToHandAndNotFreedTwice) {
  component->SetNotifyEvents(neAsynchronous);
  std::thread([&] {
    connection->MsgReceived = "late";
    component->DoNotifyMessage(connection);
    component->DoNotifyDisconnect(connection);
  }).join();
  connection->Free();  // its owner let go of it before the main thread ran
  std::weak_ptr<TestConnection> weak = connection;
  auto freeCalls = connection->FreeCallsAfterwards;
  connection.reset();
  PumpUntil(2);
  EXPECT_EQ(events, (std::vector<std::string>{"text late (other connection)",
                                              "disconnect(freed!) (other connection)"}));
  EXPECT_TRUE(weak.expired());  // the records were the last holders
  EXPECT_EQ(*freeCalls, 1);
}

TEST_F(TCPComponentTest, AHandlerThatRaisesIsNotRaisedAgain) {
  component->SetNotifyEvents(neAsynchronous);
  int calls = 0;
  component->OnMessage = [&](auto& c, const std::string& t) {
    ++calls;
    Log("text " + t, c);
    if (t == "bad") throw Exception("handler failed");
  };
  std::thread([&] {
    for (const char* t : {"bad", "good"}) {
      connection->MsgReceived = t;
      component->DoNotifyMessage(connection);
    }
  }).join();
  EXPECT_THROW(TThread::CheckSynchronize(0), Exception);
  PumpUntil(2);
  while (TThread::CheckSynchronize(0)) {
  }
  EXPECT_EQ(events, (std::vector<std::string>{"text bad", "text good"}));
  EXPECT_EQ(calls, 2);
}

TEST_F(TCPComponentTest, ARunnerReenteredFromAHandlerLeavesTheRecordsToTheOuterOne) {
  component->SetNotifyEvents(neAsynchronous);
  component->OnMessage = [&](auto& c, const std::string& t) {
    Log("start " + t, c);
    if (t == "a") TThread::CheckSynchronize(0);  // the handler pumps the queue
    Log("end " + t, c);
  };
  std::thread([&] {
    for (const char* t : {"a", "b"}) {
      connection->MsgReceived = t;
      component->DoNotifyMessage(connection);
    }
  }).join();
  PumpUntil(4);
  EXPECT_EQ(events, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
}

TEST_F(TCPComponentTest, ExceptionsReachOnExceptionWithTheirClassAndText) {
  struct Case {
    const char* name;
    bool withConnection;
    std::function<std::exception_ptr()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"empty message takes the text", true,
       [] { return std::make_exception_ptr(EConvertError("")); }, "exception EConvertError: lost link"},
      {"own message kept", true,
       [] { return std::make_exception_ptr(EListError("index")); }, "exception EListError: index"},
      {"no exception object", true, [] { return std::exception_ptr(); }, "exception Exception: lost link"},
      {"foreign exception", true,
       [] { return std::make_exception_ptr(std::runtime_error("boom")); }, "exception Exception: boom"},
      {"no connection", false,
       [] { return std::make_exception_ptr(EInOutError("")); }, "exception EInOutError: lost link"},
  };
  for (TwsNotifyEvent mode : {neNoSync, neAsynchronous, neSynchronous}) {
    component->SetNotifyEvents(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      events.clear();
      connection = NewTestConnection();
      TvrxTCPConnectionPtr target = c.withConnection ? TvrxTCPConnectionPtr(connection) : nullptr;
      // The reading thread's exception object is gone before the main thread runs.
      OnReader([&] { component->DoException(target, "lost link", c.make()); });
      PumpUntil(1);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], c.expected);
      EXPECT_EQ(connection->AfterExceptionCalls, c.withConnection ? 1 : 0);
    }
  }
}

TEST_F(TCPComponentTest, WithoutOnExceptionOnlyTheConnectionHookRuns) {
  component->OnException = nullptr;
  component->DoException(connection, "x", nullptr);
  EXPECT_EQ(connection->AfterExceptionCalls, 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(TCPComponentTest, HeldMessagesReplayTextsThenBinariesInArrivalOrder) {
  component->SetQueueMessages(true);
  for (const char* t : {"1", "2", "3"}) {
    connection->MsgReceived = t;
    component->DoNotifyMessage(connection);
    if (*t != '3') {
      SetBinary(*connection, std::string("b") + t);
      component->DoNotifyBinary(connection);
    }
  }
  EXPECT_TRUE(events.empty());
  component->SetQueueMessages(false);
  EXPECT_EQ(events, (std::vector<std::string>{"text 1", "text 2", "text 3", "binary b1", "binary b2"}));
}

TEST_F(TCPComponentTest, HeldMessagesCanBeClearedOrAreNeverHeldWithoutAHandler) {
  component->SetQueueMessages(true);
  connection->MsgReceived = "cleared";
  component->DoNotifyMessage(connection);
  component->QueueClear();
  component->SetQueueMessages(false);
  EXPECT_TRUE(events.empty());

  auto handler = component->OnMessage;
  component->OnMessage = nullptr;
  component->SetQueueMessages(true);
  connection->MsgReceived = "dropped";
  component->DoNotifyMessage(connection);
  component->OnMessage = handler;
  component->SetQueueMessages(false);
  EXPECT_TRUE(events.empty());
}

TEST_F(TCPComponentTest, SwitchingHoldingFromAReplayedHandlerHasNoEffect) {
  component->SetQueueMessages(true);
  component->OnMessage = [&](auto& c, const std::string& t) {
    Log("text " + t, c);
    component->SetQueueMessages(true);
  };
  connection->MsgReceived = "held";
  component->DoNotifyMessage(connection);
  component->SetQueueMessages(false);
  EXPECT_FALSE(component->QueueMessages());
  connection->MsgReceived = "direct";
  component->DoNotifyMessage(connection);
  EXPECT_EQ(events, (std::vector<std::string>{"text held", "text direct"}));
}

TEST_F(TCPComponentTest, DestroyingFreesConnectionsWhoseDisconnectWasPending) {
  component->SetNotifyEvents(neAsynchronous);
  auto other = NewTestConnection();
  std::thread([&] {
    component->DoNotifyDisconnect(connection);
    component->DoNotifyDisconnect(other);
    connection->MsgReceived = "never";
    component->DoNotifyMessage(connection);
  }).join();
  component.reset();
  while (TThread::CheckSynchronize(0)) {
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(connection->FreeCalls, 1);
  EXPECT_EQ(other->FreeCalls, 1);
}

TEST_F(TCPComponentTest, ADisconnectHandlerThatRaisesStillFreesTheConnection) {
  component->OnDisconnect = [](auto&) { throw Exception("handler failed"); };
  EXPECT_THROW(component->DoNotifyDisconnect(connection), Exception);
  EXPECT_EQ(connection->FreeCalls, 1);
}

TEST_F(TCPComponentTest, NothingIsRaisedForANullConnection) {
  component->DoNotifyConnect(nullptr);
  component->DoNotifyMessage(nullptr);
  component->DoNotifyDisconnect(nullptr);
  EXPECT_TRUE(events.empty());
}

// A reading thread that outruns the main thread: the list of its kind stops growing
// at its bound (the reader waits for room), and a connection the user ends lets the
// waiting reader go and drops what it left.
TEST_F(TCPComponentTest, AReaderThatOutrunsTheMainThreadWaitsAtTheBoundUntilItsConnectionEnds) {
  component->SetNotifyEvents(neAsynchronous);
  const int total = int(kvrxMaxPendingEvents) + 500;
  std::atomic<int> recorded{0};
  std::thread reader([&] {
    for (int i = 0; i < total; ++i) {
      connection->MsgReceived = "m";
      component->DoNotifyMessage(connection);
      ++recorded;
    }
  });
  // Nobody pumps: the reader fills the list and then waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (component->PendingEvents() < kvrxMaxPendingEvents && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(component->PendingEvents(), kvrxMaxPendingEvents);
  EXPECT_LT(recorded.load(), total);
  // One run takes some records; the reader gets room for as many.
  component->OnMessage = [this](auto& c, const std::string& t) {
    Log("text " + t, c);
    if (EventCount() == 100) connection->EndEvents();
  };
  const auto pumped = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (EventCount() < 100 && std::chrono::steady_clock::now() < pumped) TThread::CheckSynchronize(0);
  reader.join();
  EXPECT_EQ(EventCount(), 100u) << "messages of the ended connection were raised";
  while (TThread::CheckSynchronize(0)) {
  }
  EXPECT_EQ(EventCount(), 100u);
  EXPECT_EQ(component->PendingEvents(), 0u);
}

// A run raises the records present when it began; those that arrive meanwhile wait
// for the next run, so the main loop gets control back however fast they come. (A run
// may also end earlier, by its time; the late record still never joins it.)
TEST_F(TCPComponentTest, ARunRaisesOnlyTheRecordsPresentWhenItBegan) {
  component->SetNotifyEvents(neAsynchronous);
  auto record = [&](const std::string& aText) {
    std::thread([&] {
      connection->MsgReceived = aText;
      component->DoNotifyMessage(connection);
    }).join();
  };
  component->OnMessage = [&](auto& c, const std::string& t) {
    Log("text " + t, c);
    if (t == "a") record("late");
  };
  record("a");
  record("b");
  TThread::CheckSynchronize(0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "text late"), 0);
  PumpUntil(3);
  EXPECT_EQ(events, (std::vector<std::string>{"text a", "text b", "text late"}));
}

// A run also ends once it has raised for a while, and leaves the rest to the next
// run: with slow handlers under a flood, runs bounded only by the records present held
// the main loop for seconds. The first handler takes longer than a run may, so the
// first run ends after it whatever the machine's speed.
TEST_F(TCPComponentTest, ARunEndsAfterAShortTimeAndTheNextRunGoesOn) {
  component->SetNotifyEvents(neAsynchronous);
  component->OnMessage = [&](auto& c, const std::string& t) {
    Log("text " + t, c);
    if (t == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(kvrxMaxDeliveryRunMs + 50));
  };
  std::thread([&] {
    for (const char* t : {"slow", "b", "c"}) {
      connection->MsgReceived = t;
      component->DoNotifyMessage(connection);
    }
  }).join();
  TThread::CheckSynchronize(0);
  EXPECT_EQ(events, std::vector<std::string>{"text slow"});
  EXPECT_EQ(component->PendingEvents(), 2u);
  PumpUntil(3);
  EXPECT_EQ(events, (std::vector<std::string>{"text slow", "text b", "text c"}));
}

// One connection's life as its reading thread records it: connect, aCount numbered
// texts ("<aName>:<i>"), disconnect.
void RecordSession(TvrxTCPComponent& aComponent, const std::shared_ptr<TestConnection>& c, const std::string& aName,
                   int aCount) {
  aComponent.DoNotifyConnect(c);
  for (int i = 0; i < aCount; ++i) {
    c->MsgReceived = aName + ":" + std::to_string(i);
    aComponent.DoNotifyMessage(c);
  }
  aComponent.DoNotifyDisconnect(c);
}

// A connection's disconnect is raised after its last message, and no message of it
// after a later connection's connect, whatever the handlers do. Found with handlers
// that pump the main-thread queue (the queued disconnect ran inside the pump), that
// raise once (the rest of the messages were queued behind the disconnect) and that
// connect again from OnDisconnect, as a watchdog does. The readers record everything
// before the main thread looks, so the order cannot depend on timing.
TEST_F(TCPComponentTest, ADisconnectFollowsTheLastMessageWhateverTheHandlersDo) {
  const struct {
    const char* Name;
    int PumpEvery;  // 0: never
    int RaiseAt;    // -1: never
    bool Reconnect;
  } cases[] = {
      {"a message handler that pumps", 7, -1, false},
      {"a message handler that raises once", 0, 45, false},
      {"a reconnect inside OnDisconnect and a handler that pumps", 7, -1, true},
      {"a reconnect inside OnDisconnect and a handler that raises once", 0, 45, true},
  };
  const int count = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    component->SetNotifyEvents(neAsynchronous);
    auto first = NewTestConnection(), second = NewTestConnection();
    auto name = [&](const TvrxTCPConnectionPtr& aConnection) { return aConnection == first ? "1" : "2"; };
    std::vector<std::string> seen, expected;
    for (const char* n : {"1", "2"}) {
      if (n[0] == '2' && !c.Reconnect) break;
      expected.push_back(std::string("connect ") + n);
      for (int i = 0; i < count; ++i) expected.push_back(std::string(n) + ":" + std::to_string(i));
      expected.push_back(std::string("disconnect ") + n);
    }
    int received = 0;
    component->OnConnect = [&](auto& aConnection) { seen.push_back(std::string("connect ") + name(aConnection)); };
    component->OnMessage = [&](auto&, const std::string& t) {
      seen.push_back(t);
      ++received;
      if (c.PumpEvery > 0 && received % c.PumpEvery == 0) TThread::CheckSynchronize(0);
      if (received == c.RaiseAt) throw Exception("handler failed");
    };
    component->OnDisconnect = [&](auto& aConnection) {
      seen.push_back(std::string("disconnect ") + name(aConnection));
      if (c.Reconnect && aConnection == first)
        std::thread([&] { RecordSession(*component, second, "2", count); }).join();
    };
    std::thread([&] { RecordSession(*component, first, "1", count); }).join();
    int raised = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
      try {
        TThread::CheckSynchronize(5);
      } catch (const Exception&) {
        ++raised;
      }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(raised, c.RaiseAt > 0 ? 1 : 0);
    EXPECT_TRUE(first->Freed());
    EXPECT_EQ(component->PendingEvents(), 0u);
  }
}

// Records taken from the front leave empty places that are dropped later: neither
// the order nor the count may show them, while new records keep arriving.
TEST(NotifyObjectList, RecordsLeaveInArrivalOrderWhileOthersArrive) {
  TvrxNotifyObjectList<TestConnection> list;
  int added = 0, taken = 0;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) list.AddNotifyObject(nullptr, added++);
  };
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto r = list.PopFirst();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->Int, taken++);
    }
  };
  add(100);
  take(60);
  EXPECT_EQ(list.Count(), 40);
  add(50);
  take(30);
  EXPECT_EQ(list.Count(), 60);
  {
    TvrxLockedList records(list);
    ASSERT_EQ(records->size(), 60u);
    EXPECT_EQ(records->front()->Int, 90);
  }
  take(60);
  EXPECT_EQ(list.PopFirst(), nullptr);
  EXPECT_TRUE(list.IsEmpty());
  add(20);
  take(5);
  list.DeleteAll(false);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.PopFirst(), nullptr);
}

}  // namespace
}  // namespace tcp_component_test
}  // namespace vrx
