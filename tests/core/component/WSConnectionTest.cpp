/*
 * Tests a connection's queueing, ping, write-and-wait and channel behaviour using the in-memory
 * TMemoryConnection, whose Written() records every frame handed to the transport in order. Each
 * test sets a queue level per message kind through QueueOptions, writes, and then inspects
 * Written(). A kind with a queue level is held until WriteQueuedMessages runs on an enabled
 * connection, while a kind without one goes out at once. In the ping and write-and-wait tests a
 * second thread plays the peer, and it answers only after the request shows up in Written().
 */
#include "WSTestDoubles.h"

#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <gtest/gtest.h>

#include <thread>

namespace vrx::test {
namespace ws_connection_test {
namespace {

// Enables the connection, because the tests below show that queued messages are held back until it
// is enabled.
std::shared_ptr<TMemoryConnection> NewConnection() {
  auto c = std::make_shared<TMemoryConnection>();
  c->SetEnabled(true);
  return c;
}

// Collects the opcodes of the written frames in write order, so a test can compare the whole
// sequence at once.
std::vector<TOpcode> OpCodes(TMemoryConnection& c) {
  std::vector<TOpcode> result;
  for (auto& s : c.Written()) result.push_back(s.OpCode);
  return result;
}

// Only Text gets a queue level, so the binary is written immediately and lands ahead of the text
// queued before it; the text follows as the second frame on flush.
TEST(WSConnection, MessagesAtQnoneGoOutAtOnceAndOvertakeQueuedOnes) {
  auto c = NewConnection();
  c->QueueOptions().Text.Level = qmLevel0;
  c->WriteData("queued");
  c->WriteBinary("now");
  ASSERT_EQ(c->Written().size(), 1u);
  EXPECT_EQ(c->Written()[0].Data, "now");
  c->WriteQueuedMessages();
  EXPECT_EQ(c->Written()[1].Data, "queued");
}

// Binary at level 0 flushes first; text and ping share level 2 and keep insertion order, giving b,
// t1, p, t2 with three items counted at level 2 beforehand.
TEST(WSConnection, LevelsFlushInOrderZeroOneTwoAndKeepOrderWithinALevel) {
  auto c = NewConnection();
  c->QueueOptions().Text.Level = qmLevel2;
  c->QueueOptions().Binary.Level = qmLevel0;
  c->QueueOptions().Ping.Level = qmLevel2;
  c->WriteData("t1");
  c->Ping("p");
  c->WriteData("t2");
  c->WriteBinary("b");
  EXPECT_EQ(c->QueuedCount(qmLevel2), 3);
  c->WriteQueuedMessages();
  auto w = c->Written();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].Data, "b");
  EXPECT_EQ(w[1].Data, "t1");
  EXPECT_EQ(w[2].OpCode, opPing);
  EXPECT_EQ(w[3].Data, "t2");
  EXPECT_EQ(c->QueuedCount(qmLevel2), 0);
}

TEST(WSConnection, NothingQueuedIsSentBeforeTheHandshakeEnabledTheConnection) {
  // Built directly rather than through NewConnection, so it starts disabled; the first flush sends
  // nothing and keeps the message queued for the flush after enabling.
  auto c = std::make_shared<TMemoryConnection>();
  c->QueueOptions().Text.Level = qmLevel1;
  c->WriteData("early");
  c->WriteQueuedMessages();
  EXPECT_TRUE(c->Written().empty());
  c->SetEnabled(true);
  c->WriteQueuedMessages();
  EXPECT_EQ(c->Written().size(), 1u);
}

TEST(WSConnection, MarkingDisconnectedDiscardsQueuedMessagesOnce) {
  auto c = NewConnection();
  c->QueueOptions().Text.Level = qmLevel1;
  c->WriteData("a");
  // The first call empties the queue; the second, with the flag already set, leaves "b" queued, so
  // the count is 1.
  c->SetDisconnected(true);
  EXPECT_EQ(c->QueuedCount(qmLevel1), 0);
  c->WriteData("b");
  c->SetDisconnected(true);
  EXPECT_EQ(c->QueuedCount(qmLevel1), 1);
  c->Close();
  EXPECT_TRUE(c->Disconnected());
}

TEST(WSConnection, AQueuedBinaryIsSentAsItWasWhenQueued) {
  auto c = NewConnection();
  c->QueueOptions().Binary.Level = qmLevel0;
  TvrxBytesStream s(TBytes{1, 2, 3});
  // The stream is overwritten after queuing, yet 1,2,3 are sent, so queuing captured the bytes as
  // they were at write time.
  c->WriteData(s);
  s.SetPosition(0);
  s.WriteBytes(TBytes{9, 9, 9});
  c->WriteQueuedMessages();
  EXPECT_EQ(c->Written()[0].Data, std::string("\x01\x02\x03", 3));
}

// The transport's writer compresses, under the lock that also writes the first frame,
// so that compression order is wire order; the connection hands it the bytes as given,
// whether written at once or flushed from a queue.
TEST(WSConnection, BinaryReachesTheWriterUncompressedWhenDeflateIsActive) {
  auto c = NewConnection();
  TvrxWSExtensions settings;
  settings.PerMessage_Deflate().SetEnabled(true);
  c->SetExtensions(settings);
  c->Extensions().SetMode(appClient);
  c->Extensions().DecodeExtensions("permessage-deflate");
  ASSERT_TRUE(c->Extensions().Compression());
  const std::string payload(4000, 'a');
  // The first write goes out directly and the second is queued and flushed; both reach Written()
  // as the unchanged 4000-byte payload.
  c->WriteBinary(payload, 100);
  c->QueueOptions().Binary.Level = qmLevel0;
  c->WriteBinary(payload, 100);
  c->WriteQueuedMessages();
  auto w = c->Written();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Data, payload);
  EXPECT_EQ(w[1].Data, payload);
}

TEST(WSConnection, PingWithoutTimeoutSendsAndReturnsFalse) {
  auto c = NewConnection();
  c->AutoPong = true;
  // A zero timeout sends without waiting, so the result is false even though AutoPong would have
  // answered.
  EXPECT_FALSE(c->Ping("x", 0));
  EXPECT_EQ(OpCodes(*c), std::vector<TOpcode>{opPing});
  EXPECT_GT(c->FirstPing(), 0);
  EXPECT_GE(c->LastPing(), c->FirstPing());
}

TEST(WSConnection, PingAndWaitSeesAMatchingPongAndTimesOutWithoutOne) {
  auto c = NewConnection();
  c->AutoPong = true;
  EXPECT_TRUE(c->Ping("abc", 2000));
  c->AutoPong = false;
  // A pong with the same payload received before this ping does not count.
  EXPECT_FALSE(c->Ping("abc", 50));
  // The peer answers once the ping went out: a pong before it would not count.
  const size_t before = c->Written().size();
  // After the ping is written, the peer sends a non-matching pong first; only the "def" payload
  // ends the wait.
  std::thread peer([&] {
    EXPECT_TRUE(WaitFor([&] { return c->Written().size() > before; }));
    c->SetPong("late");
    c->SetPong("def");
  });
  EXPECT_TRUE(c->Ping("def", 30000));
  peer.join();
}

TEST(WSConnection, WriteAndWaitReturnsTheNextTextOrEmptyAfterTheTimeout) {
  auto c = NewConnection();
  c->Reply = "pong-text";
  EXPECT_EQ(c->WriteAndWaitData("q", 2000), "pong-text");
  c->Reply.clear();
  // No reply within 30 ms, or no wait at all with 0, both yield an empty string.
  EXPECT_EQ(c->WriteAndWaitData("q", 30), "");
  EXPECT_EQ(c->WriteAndWaitData("q", 0), "");
  // The peer answers once the question went out, as a real one would.
  const size_t before = c->Written().size();
  std::thread peer([&] {
    EXPECT_TRUE(WaitFor([&] { return c->Written().size() > before; }));
    c->DoEventText("answer");
  });
  EXPECT_EQ(c->WriteAndWaitData("q", 30000), "answer");
  peer.join();
}

TEST(WSConnection, ChannelsIgnoreLetterCaseAndRaiseOneEventPerChange) {
  auto c = NewConnection();
  std::vector<std::string> joined, left;
  c->OnSubscription = [&](const TvrxWSConnectionPtr&, const std::string& s) { joined.push_back(s); };
  c->OnUnSubscription = [&](const TvrxWSConnectionPtr&, const std::string& s) { left.push_back(s); };
  // The empty name counts as subscribed; a comma list subscribes to each name, and a name already
  // joined in any letter case raises no second event, so "a,b,a" after "A" adds only "b".
  EXPECT_TRUE(c->Subscribed(""));
  EXPECT_FALSE(c->Subscribed("a"));
  c->DoSubscribe("A");
  c->DoSubscribe("a,b,a");
  EXPECT_EQ(joined, (std::vector<std::string>{"A", "b"}));
  EXPECT_TRUE(c->Subscribed("x,B"));
  // Leaving a channel that was never joined raises no event.
  c->DoUnSubscribe("zzz");
  EXPECT_TRUE(left.empty());
  c->DoUnSubscribe("a");
  EXPECT_EQ(left, std::vector<std::string>{"a"});
  EXPECT_EQ(c->Subscriptions(), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace ws_connection_test
}  // namespace vrx::test
