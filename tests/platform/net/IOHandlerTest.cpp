// The IO handler's buffering, time-outs, peer close, per-thread write buffers and
// intercept, over the in-memory pair.
#include <gtest/gtest.h>

#include <thread>

#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace {

class TRecorder : public TIdConnectionIntercept {
public:
  std::string Sent, Received;
  int Disconnects = 0;
  void Send(std::string& aBuffer) override { Sent += aBuffer; }
  void Receive(std::string& aBuffer) override { Received += aBuffer; }
  void Disconnect() override { ++Disconnects; }
};

TEST(IOHandler, ReadsWaitForTheirBytesAndReportTimeOutsAndClosedPeers) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  b->Write("hello");
  std::string got;
  a->ReadTimeout = 1000;
  a->ReadBytes(got, 3);
  EXPECT_EQ(got, "hel");
  EXPECT_EQ(a->InputBufferSize(), 2u);
  a->ReadTimeout = 10;
  EXPECT_THROW(a->ReadBytes(got, 5), EIdReadTimeout);
  b->Close();
  EXPECT_TRUE(a->Connected()) << "bytes are still buffered";
  EXPECT_THROW(a->ReadBytes(got, 5), EIdConnClosedGracefully);
  a->ReadBuffered(got, -1);
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE(a->Connected());
  EXPECT_THROW(a->CheckForDisconnect(), EIdConnClosedGracefully);
  EXPECT_THROW(a->Write("x"), EIdNotConnected);
}

TEST(IOHandler, UnreadBytesComeBackFirst) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  b->Write("GET / HTTP/1.1\r\n");
  a->CheckForDataOnSource(1000);
  std::string start;
  a->ReadBuffered(start, 4);
  a->InputBufferUnread(start);
  EXPECT_EQ(a->InputBufferSize(), 16u);
  std::string all;
  a->ReadBuffered(all, -1);
  EXPECT_EQ(all, "GET / HTTP/1.1\r\n") << "nothing lost, nothing doubled";
  b->Write("rest");
  a->CheckForDataOnSource(1000);
  a->InputBufferUnread(all);
  all.clear();
  a->ReadBuffered(all, -1);
  EXPECT_EQ(all, "GET / HTTP/1.1\r\nrest") << "unread bytes go in front of newer ones";
}

TEST(IOHandler, BufferedWritesOfOneThreadLeaveAsOneBlock) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  auto recorder = std::make_shared<TRecorder>();
  a->SetIntercept(recorder);
  a->WriteBufferOpen();
  a->Write("one ");
  std::thread other([&a = a] { a->Write("other "); });
  other.join();
  a->WriteLn("two");
  EXPECT_EQ(b->PendingForPeer(), 0u);
  a->WriteBufferClose();
  std::string got;
  while (b->CheckForDataOnSource(0)) {
  }
  b->ReadBuffered(got, -1);
  EXPECT_EQ(got, "other one two\r\n");
  EXPECT_EQ(recorder->Sent, "other one two\r\n");
  b->Write("in");
  a->CheckForDataOnSource(100);
  EXPECT_EQ(recorder->Received, "in");
  a->Close();
  a->Close();
  EXPECT_EQ(recorder->Disconnects, 1);
}

TEST(IOHandler, InjectedFailuresAndAWaitingReaderWokenByClose) {
  auto [a, b] = TIdIOHandlerMemory::Pair();
  a->FailWriteAt(2);
  a->Write("1");
  EXPECT_THROW(a->Write("2"), EIdSocketError);
  a->Write("3");
  b->FailReadAt(1);
  EXPECT_THROW(b->CheckForDataOnSource(0), EIdSocketError);
  std::thread closer([&b = b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->Close();
  });
  std::string got;
  b->ReadBuffered(got, -1);
  a->ReadTimeout = -1;
  EXPECT_THROW(a->ReadBytes(got, 1), EIdConnClosedGracefully);
  closer.join();
  TIdTCPConnection tcp(a);
  std::vector<TIdStatus> statuses;
  tcp.OnStatus = [&](TIdStatus aStatus, const std::string&) { statuses.push_back(aStatus); };
  tcp.Disconnect(false);
  EXPECT_EQ(statuses, (std::vector<TIdStatus>{hsDisconnecting, hsDisconnected}));
  EXPECT_FALSE(tcp.Connected());
}

}  // namespace
}  // namespace vrx
