/*
 * Checks the shared socket base classes through a test connection: a 32-character uppercase-hex
 * Guid made on the first read, kept after it and agreed on by threads that read it first at the
 * same time; an empty starting state; an end-of-frame marker built in call order; a Free that runs
 * once while other holders keep the object readable; recursive, indexed locks; and a component
 * that starts with neNoSync and frees each connection once.
 */
#include "TestConnection.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace vrx {
namespace socket_classes_test {
namespace {

using test::NewTestConnection;

TEST(SocketConnection, GuidIsMadeOnceAndDiffersBetweenConnections) {
  auto a = NewTestConnection();
  auto b = NewTestConnection();
  const std::string first = a->Guid();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
  EXPECT_EQ(a->Guid(), first);
  EXPECT_NE(b->Guid(), first);
}

// Twenty rounds of eight threads each give many chances for two threads to race on the first read;
// the set built from the results must hold exactly one Guid.
TEST(SocketConnection, ConcurrentFirstReadsOfTheGuidAgree) {
  for (int round = 0; round < 20; ++round) {
    auto c = NewTestConnection();
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // The vector is sized before any thread starts, so it never reallocates, and i is captured by
    // value so each thread writes only its own slot.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = c->Guid(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  }
}

TEST(SocketConnection, StartsEmptyAndCountsNothing) {
  auto c = NewTestConnection();
  EXPECT_EQ(c->RecBytes, 0);
  EXPECT_EQ(c->SendBytes, 0);
  EXPECT_EQ(c->Transport, trpUndefined);
  EXPECT_FALSE(c->Disconnected);
  EXPECT_FALSE(c->Freed());
  EXPECT_FALSE(c->IsInternal());
  EXPECT_EQ(c->Data, nullptr);
  EXPECT_FALSE(c->RawException);
  EXPECT_EQ(c->TCPEndOfFrameScanBuffer.load(), eofScanNone);
  EXPECT_EQ(c->MsgBinaryReceived().Size(), 0);  // exists from the first read on
  EXPECT_EQ(c->IP(), "127.0.0.1");
  EXPECT_EQ(c->Port(), 8080);
}

TEST(SocketConnection, EndOfFrameMarkerBuildsInCallOrder) {
  auto c = NewTestConnection();
  EXPECT_TRUE(c->TCPEndOfFrame().empty());
  c->AddTCPEndOfFrame(13);
  c->AddTCPEndOfFrame(10);
  EXPECT_EQ(c->TCPEndOfFrame(), (TBytes{13, 10}));
  c->ClearTCPEndOfFrame();
  EXPECT_TRUE(c->TCPEndOfFrame().empty());
}

// pendingEvent is a second owner, like a queued event that still refers to the connection after
// its owner frees it.
TEST(SocketConnection, FreeReleasesOnceAndHoldersKeepValidMemory) {
  auto c = NewTestConnection();
  std::shared_ptr<TvrxTCPConnection> pendingEvent = c;
  c->Free();
  // The second Free must do nothing: FreeCalls stays at 1.
  c->Free();
  EXPECT_TRUE(pendingEvent->Freed());
  EXPECT_EQ(c->FreeCalls, 1);
  // After this reset pendingEvent is the only owner, and the object must still answer Guid.
  c.reset();
  EXPECT_EQ(pendingEvent->Guid().size(), 32u);  // still readable by a late holder
}

TEST(SocketConnection, LocksAreRecursiveAndIndexed) {
  auto c = NewTestConnection();
  c->DoEnterCS();
  c->DoEnterCS();
  c->DoLeaveCS();
  c->DoLeaveCS();
  for (int i = 0; i < TvrxSocketConnection_Base::kLockCount; ++i) {
    c->DoEnterCSIndex(i);
    c->DoLeaveCSIndex(i);
  }
  // Every index below kLockCount can be entered and left, while index 6 throws std::out_of_range.
  EXPECT_THROW(c->DoEnterCSIndex(6), std::out_of_range);
}

TEST(SocketComponent, FreesConnectionsAndStartsWithoutSync) {
  auto component = TComponent::Create<TvrxTCPComponent_Base>();
  EXPECT_EQ(component->NotifyEvents(), neNoSync);
  component->SetNotifyEvents(neSynchronous);
  EXPECT_EQ(component->NotifyEvents(), neSynchronous);
  EXPECT_TRUE(component->DoAssignedCS());
  EXPECT_TRUE(component->DoAssignedCSIndex(5));
  // DoAssignedCSIndex agrees with the lock range: index 5 reports true and index 6 reports false.
  EXPECT_FALSE(component->DoAssignedCSIndex(6));

  auto c = NewTestConnection();
  component->DoFreeConnection(c);
  // A null connection must be ignored and must not disturb the count for c.
  component->DoFreeConnection(nullptr);
  EXPECT_TRUE(c->Freed());
  EXPECT_EQ(c->FreeCalls, 1);
}

}  // namespace
}  // namespace socket_classes_test
}  // namespace vrx
