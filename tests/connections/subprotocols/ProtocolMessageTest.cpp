// Sub-protocol JSON messages and the acknowledgment list: read and write phases,
// resends on an injected clock, duplicates, and messages whose connection went away.
#include <gtest/gtest.h>

#include "connections/subprotocols/vrxWebSocket_Protocol_Base_Message.h"
#include "../../core/component/WSTestDoubles.h"

#include <thread>

namespace vrx {
namespace protocol_message_test {
namespace {

using test::TMemoryConnection;

// A clock the test moves by hand, in milliseconds.
struct TManualClock {
  std::shared_ptr<int64_t> Now = std::make_shared<int64_t>(1000000);
  TvrxMonotonicClock Clock() const {
    return [now = Now] { return *now; };
  }
  void AdvanceSeconds(double aSeconds) { *Now += int64_t(aSeconds * 1000); }
};

TvrxWSAckMessagePtr Message(const std::string& aID, const std::string& aText,
                            const TvrxWSConnectionPtr& aConnection) {
  auto m = std::make_shared<TvrxWSAckMessage>();
  m->ID = aID;
  m->Text = aText;
  m->Connection = aConnection;
  return m;
}

// An acknowledgment list on a manual clock that records what it hands back.
struct TAckFixture {
  TvrxWSAckMessageList List;
  TManualClock Clock;
  std::vector<std::string> Resent;
  std::shared_ptr<TMemoryConnection> Connection = std::make_shared<TMemoryConnection>();

  TAckFixture() {
    List.SetClock(Clock.Clock());
    List.OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) {
      Resent.push_back(t + (c == Connection ? "" : "@other"));
    };
  }
  // One pass of the "Ack Timer".
  std::vector<std::string> Tick() {
    Resent.clear();
    List.OnTimerEvent(nullptr);
    return Resent;
  }
};

TEST(AckMessageList, OverdueMessageIsHandedBackOncePerTimeoutUntilDeleted) {
  TAckFixture f;
  f.List.Add(Message("1", "first", f.Connection));
  const struct {
    double Advance;
    std::vector<std::string> Expected;
  } steps[] = {
      {300.0, {}},         // exactly 300 s is not beyond the time-out
      {0.999, {}},         // 300.999 s counts as 300 whole seconds
      {0.001, {"first"}},  // 301 s
      {60, {}},            // counted again from the hand-back
      {241, {"first"}},
  };
  for (const auto& s : steps) {
    f.Clock.AdvanceSeconds(s.Advance);
    EXPECT_EQ(f.Tick(), s.Expected) << "after another " << s.Advance << " s";
  }
  f.List.Delete("1");
  f.Clock.AdvanceSeconds(1000);
  EXPECT_TRUE(f.Tick().empty());
  EXPECT_EQ(f.List.Count(), 0);
}

TEST(AckMessageList, DuplicateIdKeepsTheFirstAndTheRefusedMessageIsNotKept) {
  TAckFixture f;
  auto first = f.List.Add(Message("7", "first", f.Connection));
  std::weak_ptr<TvrxWSAckMessage> refused;
  {
    auto second = Message("7", "second", f.Connection);
    refused = second;
    EXPECT_EQ(f.List.Add(second), first);
  }
  EXPECT_TRUE(refused.expired()) << "the list kept a reference to a message it refused";
  EXPECT_EQ(f.List.Count(), 1);
  EXPECT_EQ(f.List.GetMessage("7")->Text, "first");
  f.List.Delete("unknown");
  EXPECT_EQ(f.List.Count(), 1);
  EXPECT_EQ(f.List.GetMessage("unknown"), nullptr);
}

TEST(AckMessageList, MessagesOfAGoneOrDisconnectedConnectionAreDropped) {
  TAckFixture f;
  auto other = std::make_shared<TMemoryConnection>();
  auto freed = std::make_shared<TMemoryConnection>();
  f.List.Add(Message("a", "to the live one", f.Connection));
  f.List.Add(Message("b", "to the disconnected one", other));
  f.List.Add(Message("c", "to a freed one", freed));
  f.List.Add(Message("d", "to none", nullptr));
  other->SetDisconnected(true);
  freed.reset();
  f.Clock.AdvanceSeconds(301);
  EXPECT_EQ(f.Tick(), std::vector<std::string>{"to the live one"});
  EXPECT_EQ(f.List.Count(), 1);

  f.List.Add(Message("e", "another", f.Connection));
  f.List.DeleteConnection(f.Connection);
  EXPECT_EQ(f.List.Count(), 0);
}

TEST(AckMessageList, ResendHandlerRunsWithoutTheListLock) {
  TAckFixture f;
  f.List.Add(Message("1", "one", f.Connection));
  f.List.Add(Message("2", "two", f.Connection));
  int countSeenElsewhere = -1;
  f.List.OnMessage = [&](const TvrxWSConnectionPtr& c, const std::string& t) {
    // Another thread gets the list while the handler runs (it would wait forever if
    // the pass still held the lock), and the handler changes the list itself.
    std::thread other([&] { countSeenElsewhere = f.List.Count(); });
    other.join();
    f.List.Delete(t == "one" ? "2" : "1");
    c->WriteData(t);
  };
  f.Clock.AdvanceSeconds(301);
  f.List.OnTimerEvent(nullptr);
  EXPECT_GE(countSeenElsewhere, 0);
  // Both were overdue when the pass looked: both go out, although the first resend
  // deleted the second.
  ASSERT_EQ(f.Connection->Written().size(), 2u);
  EXPECT_EQ(f.List.Count(), 0);
}

TEST(AckMessageList, StartRunsTheTimerOnlyWithAPeriod) {
  TvrxWSAckMessageList list;
  EXPECT_EQ(list.Interval, 60);
  EXPECT_EQ(list.Timeout, 300);
  list.Interval = 0;
  list.Start();
  EXPECT_FALSE(list.Started());
  list.Interval = 1;
  list.Start();
  EXPECT_TRUE(list.Started());
  list.Stop();
  EXPECT_FALSE(list.Started());
}

// A message as a concrete sub-protocol builds one on the base.
class TChatMessage : public TvrxWSMessage_Base {
public:
  using TvrxWSMessage_Base::TvrxWSMessage_Base;
  std::string Id, Room, Body;

  void Read(const std::string& aMessage) override {
    DoEnterRead(aMessage);
    Id = DoReadValue("id");
    Room = DoReadValue("room");
    Body = DoReadValue("body");
    TvrxWSMessage_Base::Read(aMessage);
  }
  std::string Write() override {
    DoEnterWrite(false);
    DoWriteValue("id", Id);
    DoWriteValue("room", Room);
    DoWriteValue("body", Body);
    return TvrxWSMessage_Base::Write();
  }
};

TEST(MessageBase, WriteThenReadGivesTheFieldsBackAndLeavesTheDocumentEmpty) {
  TChatMessage out;
  out.Id = "42";
  out.Room = "lobby";
  out.Body = R"(say \"hi\")";  // already in escaped form, as values travel
  const std::string text = out.Write();
  EXPECT_EQ(text, R"({"id":"42","room":"lobby","body":"say \"hi\""})");
  EXPECT_EQ(out.JSON()->GetCount(), 0);
  EXPECT_EQ(out.TvrxWSMessage_Base::Write(), "{}") << "a second write without values";

  TChatMessage in;
  in.Read(text);
  EXPECT_EQ(in.Id, "42");
  EXPECT_EQ(in.Room, "lobby");
  EXPECT_EQ(in.Body, R"(say \"hi\")");
  EXPECT_FALSE(in.Reading());
  EXPECT_EQ(in.JSON()->GetCount(), 0);
}

TEST(MessageBase, ValuesAndItemsByKind) {
  TvrxWSMessage_Base m;
  m.DoEnterRead(R"({"s":"text","n":12,"b":true,"o":{"x":1},"l":[1,"two"],"z":null})");
  const struct {
    const char* Name;
    std::string Expected;
  } values[] = {
      {"s", "text"}, {"n", "12"}, {"b", "true"}, {"o", R"({"x":1})"}, {"l", R"([1,"two"])"}, {"missing", ""},
  };
  for (const auto& v : values) EXPECT_EQ(m.DoReadValue(v.Name), v.Expected) << v.Name;
  EXPECT_EQ(m.DoReadItem(0), "text");
  EXPECT_EQ(m.DoReadItem(1), "12");
  EXPECT_EQ(m.DoReadItem(6), "");
  EXPECT_EQ(m.DoReadItem(-1), "");
  IvrxJSON child = m.JSON()->GetNode("o")->GetJSONObject();
  EXPECT_EQ(m.DoReadValue("x", child), "1");
  m.DoLeaveRead();

  m.DoEnterWrite(false);
  m.DoWriteValue("t", std::string("v"));
  m.DoWriteValue("i", int32_t(-5));
  m.DoWriteValue("j", int64_t(1) << 40);
  m.DoWriteValue("d", 1.5);
  m.DoWriteValue("f", false);
  EXPECT_EQ(m.Write(), R"({"t":"v","i":-5,"j":1099511627776,"d":1.5,"f":false})");
}

TEST(MessageBase, EnterWriteKeepsAMessageUnderWayUnlessForced) {
  TvrxWSMessage_Base m;
  m.DoEnterWrite(false);
  m.DoWriteValue("a", std::string("1"));
  m.DoEnterWrite(false);
  EXPECT_EQ(m.JSON()->GetCount(), 1);
  m.DoEnterWrite(true);
  EXPECT_EQ(m.JSON()->GetCount(), 0);
  EXPECT_TRUE(m.Writing());
}

}  // namespace
}  // namespace protocol_message_test
}  // namespace vrx
