// RFC 6455 5.4 through the stream-bound connection: several threads write messages
// in fragments (cut by a fragment size, or sent in parts stmFirst ... stmLast), with
// and without permessage-deflate, while another thread pings; a peer (our wire
// protocol on the other end of the in-memory pair, with its own compression state)
// must read every message whole, each writer's in order, and no frame of one message
// between the fragments of another. Also: a message queued behind an open message,
// two writers crossing their open messages on two connections, and a thread that
// starts a second message while its own is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <new>
#include <thread>

#include "FailingAllocation.h"
#include "core/websocket/vrxWebSocket_Classes_Indy.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"
#include "core/wire/vrxWebSocket_ExtensionsHook.h"
#include "platform/net/IOHandlerMemory.h"

namespace vrx {
namespace ws_connection_send_order_test {
namespace {

class TServerConnection final : public TvrxWSConnection_Indy {
public:
  using TvrxWSConnection_Indy::DoWriteBinary;
  using TvrxWSConnection_Indy::DoWriteText;
  // How often a writer woke the connection's own thread (a server's) for bytes it left.
  std::atomic<int> Wakes{0};

protected:
  void DoHandshake() override {}
  void WakeOwnThread() override { ++Wakes; }
};

struct TPeer {
  TvrxWSExtensions Extensions;
  TvrxWSExtensionsHook Hook{Extensions};
  TvrxWSWireProtocol Wire{[] {
    TvrxWSProtocolOptions o;
    o.Masked = true;
    o.Reader.MaxMessageBytes = 1 << 24;
    return o;
  }()};
  TPeer() {
    Wire.SetReadCompression(&Hook);
    Wire.SetWriteCompression(&Hook);
  }
};

struct TLink {
  std::shared_ptr<TIdIOHandlerMemory> Local, PeerIO;
  std::shared_ptr<TServerConnection> Connection = std::make_shared<TServerConnection>();
  TPeer Peer;

  explicit TLink(bool aDeflate) {
    std::tie(Local, PeerIO) = TIdIOHandlerMemory::Pair();
    Connection->Transport = trpRFC6455;
    Connection->ReadTimeOut = 0;
    Connection->CloseWaitTimeOut = 50;
    Connection->SetEnabled(true);
    Connection->SetTCPConnection(std::make_shared<TIdTCPConnection>(Local));
    if (aDeflate) {
      auto& server = Connection->Extensions();
      server.SetMode(appServer);
      server.PerMessage_Deflate().SetEnabled(true);
      Peer.Extensions.SetMode(appClient);
      Peer.Extensions.PerMessage_Deflate().SetEnabled(true);
      server.DecodeExtensions("permessage-deflate; client_max_window_bits");
      Peer.Extensions.DecodeExtensions("permessage-deflate; client_max_window_bits=15");
    }
  }
  std::vector<TvrxWSEvent> PeerReads() {
    while (PeerIO->CheckForDataOnSource(0)) {
    }
    std::string bytes;
    PeerIO->ReadBuffered(bytes, -1);
    Peer.Wire.ReceiveData(bytes);
    return Peer.Wire.EventsReceived();
  }
};

// "w<writer> <index> " and a filler whose length and letters depend on both, with a
// multi-byte character so that cuts fall inside characters.
std::string MessageOf(int aWriter, int aIndex) {
  std::string text = "w" + std::to_string(aWriter) + " " + std::to_string(aIndex) + " ";
  for (int i = 0; i < 40 + (aIndex * 53) % 400; ++i) text += i % 9 == 0 ? "\xC3\xA9" : std::string(1, char('a' + aWriter));
  return text;
}

enum class TWay { FragmentSize, Parts, CompressedBinary };

// Sends aText in pieces of aPiece bytes: stmFirst, stmContinue ..., stmLast.
void WriteInParts(TServerConnection& aConnection, const std::string& aText, size_t aPiece, bool aBinary) {
  for (size_t pos = 0; pos < aText.size(); pos += aPiece) {
    const bool first = pos == 0, last = pos + aPiece >= aText.size();
    const TwsStreaming streaming = first ? (last ? stmNone : stmFirst) : (last ? stmLast : stmContinue);
    const std::string piece = aText.substr(pos, aPiece);
    if (aBinary)
      aConnection.DoWriteBinary(piece, 0, streaming);
    else
      aConnection.DoWriteText(piece, 0, streaming);
  }
}

void RunWriters(bool aDeflate, const std::vector<TWay>& aWays) {
  TLink link(aDeflate);
  constexpr int kMessages = 120, kPings = 100;
  std::atomic<int> ready{0};
  const int threads = int(aWays.size()) + 1;
  auto startTogether = [&] {
    ++ready;
    while (ready.load() < threads) std::this_thread::yield();
  };
  std::vector<std::thread> writers;
  for (size_t w = 0; w < aWays.size(); ++w)
    writers.emplace_back([&, w] {
      startTogether();
      for (int i = 0; i < kMessages; ++i) {
        const std::string text = MessageOf(int(w), i);
        switch (aWays[w]) {
          case TWay::FragmentSize: link.Connection->WriteData(text, 7 + i % 13); break;
          case TWay::Parts: WriteInParts(*link.Connection, text, size_t(5 + i % 11), i % 2 == 1); break;
          case TWay::CompressedBinary: link.Connection->WriteBinary(text, 9 + i % 17); break;
        }
      }
    });
  writers.emplace_back([&] {
    startTogether();
    for (int i = 0; i < kPings; ++i) link.Connection->Ping("p" + std::to_string(i));
  });

  std::map<int, int> next;
  int messages = 0, pongs = 0;
  const int expected = kMessages * int(aWays.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((messages < expected || pongs < kPings) && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : link.PeerReads()) {
      ASSERT_NE(e.Kind, TwsEventKind::Violation) << std::string(e.Payload());
      if (e.Kind == TwsEventKind::Ping) {
        ++pongs;  // the peer reads our pings; it answers nobody here
        continue;
      }
      ASSERT_EQ(e.Kind, TwsEventKind::Message);
      const int w = std::string(e.Payload())[1] - '0';
      const int seq = std::stoi(std::string(e.Payload()).substr(3));
      EXPECT_EQ(e.Payload(), MessageOf(w, seq));
      EXPECT_EQ(seq, next[w]) << "writer " << w;
      next[w] = seq + 1;
      ++messages;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : writers) t.join();
  for (const auto& e : link.PeerReads()) ADD_FAILURE() << "unexpected event " << std::string(e.Payload());
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(pongs, kPings);
  EXPECT_FALSE(link.Connection->Disconnected());
}

TEST(WSConnectionSendOrder, TwoWritersOfTextsCutByAFragmentSizeNeverInterleave) {
  RunWriters(false, {TWay::FragmentSize, TWay::FragmentSize});
}

TEST(WSConnectionSendOrder, TwoWritersOfMessagesSentInPartsNeverInterleave) {
  RunWriters(false, {TWay::Parts, TWay::Parts});
}

TEST(WSConnectionSendOrder, CompressedFragmentedBinariesAndPartsWithDeflateStayWholeAndInOrder) {
  RunWriters(true, {TWay::CompressedBinary, TWay::Parts, TWay::FragmentSize});
}

// A message of another writer is queued behind an open message instead of waiting for
// it: its writer returns at once, the message goes whole once the open one ends, and
// a close drops it (nothing of it reaches the peer after our close).
TEST(WSConnectionSendOrder, AMessageBehindAnOpenMessageIsQueuedAndGoesWhenItEnds) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed before the end" : "ended");
    TLink link(false);
    link.Connection->DoWriteText("ab", 0, stmFirst);
    std::atomic<bool> returned{false};
    std::thread other([&] {
      try {
        link.Connection->WriteData("other");
        link.Connection->DoWriteText("p1-", 0, stmFirst);
        link.Connection->DoWriteText("p2", 0, stmLast);
      } catch (const TvrxWSException&) {
      }
      returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(returned.load()) << "the writer waits for the open message";
    if (!returned.load()) link.Connection->Disconnect();  // ends its wait
    other.join();
    if (close)
      link.Connection->Close();
    else
      link.Connection->DoWriteText("cd", 0, stmLast);
    std::vector<std::string> seen;
    for (const auto& e : link.PeerReads())
      if (e.Kind == TwsEventKind::Message || e.Kind == TwsEventKind::Fragment) seen.push_back(std::string(e.Payload()));
    EXPECT_EQ(seen, close ? std::vector<std::string>{} : (std::vector<std::string>{"abcd", "other", "p1-p2"}));
  }
}

// Two threads, each with a message open on one connection, start one on the other's:
// neither may wait for the other. Before, both waited for good.
TEST(WSConnectionSendOrder, TwoWritersCrossingTheirOpenMessagesBothFinish) {
  TLink a(false), b(false);
  std::atomic<int> step{0};
  const auto at = [&](int aStep) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (step.load() < aStep && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  std::atomic<int> finished{0};
  const auto writer = [&](TLink& aOwn, TLink& aOther, int aFirst, const std::string& aName) {
    return std::thread([&, aFirst, aName] {
      try {
        at(aFirst);
        aOwn.Connection->DoWriteText(aName + "-own-", 0, stmFirst);
        ++step;
        at(2);
        aOther.Connection->DoWriteText(aName + "-other-", 0, stmFirst);
        aOwn.Connection->DoWriteText("end", 0, stmLast);
        aOther.Connection->DoWriteText("end", 0, stmLast);
        ++finished;
      } catch (const TvrxWSException&) {
      }
    });
  };
  std::thread one = writer(a, b, 0, "one");
  std::thread two = writer(b, a, 1, "two");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(finished.load(), 2) << "the writers wait for each other";
  // Ends the waits of a writer that waits for ever, so the test ends either way.
  if (finished.load() < 2) {
    a.Connection->Disconnect();
    b.Connection->Disconnect();
  }
  one.join();
  two.join();
  for (TLink* link : {&a, &b}) {
    std::vector<std::string> seen;
    for (const auto& e : link->PeerReads())
      if (e.Kind == TwsEventKind::Message) seen.push_back(std::string(e.Payload()));
    const std::string own = link == &a ? "one" : "two", other = link == &a ? "two" : "one";
    EXPECT_EQ(seen, (std::vector<std::string>{own + "-own-end", other + "-other-end"}));
  }
}

TEST(WSConnectionSendOrder, TheOpenMessagesOwnThreadGetsAnErrorInsteadOfWaitingForItself) {
  TLink link(false);
  link.Connection->DoWriteText("ab", 0, stmFirst);
  try {
    link.Connection->WriteData("whole");
    FAIL() << "no exception";
  } catch (const TvrxWSException& e) {
    EXPECT_EQ(e.Message(), "Error writing message This thread's message sent in parts is still open.");
  }
  link.Connection->Ping("between");
  link.Connection->DoWriteText("cd", 0, stmLast);
  link.Connection->WriteData("whole");
  std::vector<std::string> seen;
  for (const auto& e : link.PeerReads()) seen.push_back(std::to_string(int(e.Kind)) + ":" + std::string(e.Payload()));
  EXPECT_EQ(seen, (std::vector<std::string>{"2:between", "0:abcd", "0:whole"}));
}

// A part that continues a message (stmContinue, stmLast, stmContinueAndLast) goes only
// inside a message its own thread began. Found with a strict peer: a continuation with
// no message open made it fail the connection (1002), and one sent while another
// thread's message was open landed inside that message.
TEST(WSConnectionSendOrder, APartThatContinuesNoMessageOfItsThreadIsRefusedAndWritesNothing) {
  const std::string kRefused = "Error writing message This thread has no message sent in parts open to continue.";
  struct TCase {
    const char* Name;
    TwsStreaming Streaming;
    bool Binary;
    int32_t Size;
  };
  const std::vector<TCase> cases = {
      {"text stmContinue", stmContinue, false, 0},
      {"text stmLast", stmLast, false, 0},
      {"binary stmContinue", stmContinue, true, 0},
      {"binary stmLast", stmLast, true, 0},
      {"binary stmContinueAndLast", stmContinueAndLast, true, 0},
      {"binary stmContinueAndLast cut by a fragment size", stmContinueAndLast, true, 2},
  };
  auto write = [](TServerConnection& aConnection, const TCase& c, const std::string& aPayload) {
    if (c.Binary)
      aConnection.DoWriteBinary(aPayload, c.Size, c.Streaming);
    else
      aConnection.DoWriteText(aPayload, c.Size, c.Streaming);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLink link(false);
    // Nothing open at all.
    try {
      write(*link.Connection, c, "stray");
      ADD_FAILURE() << "no exception";
    } catch (const TvrxWSException& e) {
      EXPECT_EQ(e.Message(), kRefused);
    }
    // Another thread's message is open.
    link.Connection->DoWriteText("DIRECT-FIRST-", 0, stmFirst);
    std::string error;
    std::thread other([&] {
      try {
        write(*link.Connection, c, "BROADCAST");
      } catch (const TvrxWSException& e) {
        error = e.Message();
      }
    });
    other.join();
    EXPECT_EQ(error, kRefused);
    link.Connection->DoWriteText("DIRECT-LAST", 0, stmLast);
    std::vector<std::string> seen;
    for (const auto& e : link.PeerReads()) seen.push_back(std::to_string(int(e.Kind)) + ":" + std::string(e.Payload()));
    EXPECT_EQ(seen, (std::vector<std::string>{"0:DIRECT-FIRST-DIRECT-LAST"}));
    EXPECT_FALSE(link.Connection->Disconnected());
  }
}

// The peer's view: "<kind>:<payload>" per message and fragment, "close:<code>".
std::vector<std::string> PeerView(TLink& aLink) {
  std::vector<std::string> seen;
  for (const auto& e : aLink.PeerReads()) {
    if (e.Kind == TwsEventKind::Close)
      seen.push_back("close:" + std::to_string(e.Code));
    else if (e.Kind == TwsEventKind::Message || e.Kind == TwsEventKind::Fragment)
      seen.push_back(std::string(e.Kind == TwsEventKind::Message ? "message:" : "fragment:") +
                     std::string(e.Payload()));
    else if (e.Kind == TwsEventKind::Violation)
      seen.push_back("violation:" + std::string(e.Payload()));
  }
  return seen;
}

// A thread that raises between the parts of its message and ends cannot finish it,
// and nobody else may. Before, the message stayed open for good: every later message
// queued behind it and the peer waited without knowing. Now its end ends the message:
// on the wire the link closes with 1011, which the peer sees; a message still queued
// is dropped, and what waited behind it goes.
TEST(WSConnectionSendOrder, AThreadThatEndsWithItsMessageOpenNoLongerHoldsTheConnection) {
  const auto endsBetweenParts = [](TLink& aLink, const std::string& aFirst) {
    std::thread([&] {
      try {
        aLink.Connection->DoWriteText(aFirst, 0, stmFirst);
        throw std::runtime_error("the writer fails between its parts");
      } catch (const std::runtime_error&) {
      }
    }).join();
  };
  {
    SCOPED_TRACE("its message on the wire");
    TLink link(false);
    endsBetweenParts(link, "gone-");
    EXPECT_TRUE(link.Connection->Disconnected());
    // Nothing goes after the close.
    try {
      link.Connection->WriteData("later");
    } catch (const TvrxWSException&) {
    }
    const auto seen = PeerView(link);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "close:1011");
    for (const auto& s : seen) EXPECT_EQ(s.find("later"), std::string::npos) << s;
  }
  {
    SCOPED_TRACE("its message queued behind another");
    TLink link(false);
    link.Connection->DoWriteText("open-", 0, stmFirst);
    endsBetweenParts(link, "gone-");
    std::thread([&] { link.Connection->WriteData("behind"); }).join();
    link.Connection->DoWriteText("end", 0, stmLast);
    link.Connection->WriteData("after");
    EXPECT_EQ(PeerView(link), (std::vector<std::string>{"message:open-end", "message:behind", "message:after"}));
    EXPECT_FALSE(link.Connection->Disconnected());
  }
}

// A writer that ends its message lets the messages queued behind it go, and builds
// them itself: running out of memory there reaches that writer, once its own bytes
// are settled, and what others' bytes wait goes with the connection's thread, which
// it wakes. Before, its claimed bytes were put back into the queue and nobody was
// woken: they waited for that thread's idle wait (a second), or for the next write.
TEST(WSConnectionSendOrder, AWriterThatRunsOutOfMemoryBehindItsOwnBytesSettlesThemAndWakesTheThread) {
  TLink link(false);
  link.Connection->DoWriteText("open-", 0, stmFirst);
  // Queued behind the open message: a small message, then one whose frame the writer
  // of the last part cannot get the memory for.
  std::thread([&] { link.Connection->WriteData("small"); }).join();
  std::thread([&] { link.Connection->WriteData(std::string(1 << 20, 'b')); }).join();
  EXPECT_TRUE(PeerView(link).empty());
  const int wakesBefore = link.Connection->Wakes.load();
  bool outOfMemory = false;
  test::FailNextAllocationFrom(512 << 10);
  try {
    link.Connection->DoWriteText("end", 0, stmLast);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  test::FailNextAllocationFrom(std::numeric_limits<size_t>::max());
  ASSERT_TRUE(outOfMemory) << "the large message's frame was built without a large block";
  if (link.Connection->PendingSendBytes() > 0) {
    EXPECT_GT(link.Connection->Wakes.load(), wakesBefore) << "bytes were left waiting and nobody was woken";
  }
  // The writer's own part went before the failure reached it.
  const auto seen = PeerView(link);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "message:open-end");
  // The link goes on: what waited, then a later message.
  EXPECT_TRUE(link.Connection->WaitForSendQueue(1000));
  link.Connection->WriteData("after");
  std::vector<std::string> all = seen;
  for (auto& s : PeerView(link)) all.push_back(s);
  for (const auto& s : all) EXPECT_EQ(s.rfind("violation:", 0), std::string::npos) << s;
  EXPECT_EQ(all.back(), "message:after");
  EXPECT_NE(std::find(all.begin(), all.end(), "message:small"), all.end());
}

// A writer in parts on a link that is going: its first part was left out, or queued
// and dropped with the link, so a later part finds no message. The error says the
// connection ended; before, it said the thread had no message open, which blamed the
// writer. A write to many leaves the later part out as it left out the first.
TEST(WSConnectionSendOrder, APartAfterTheLinkWentSaysTheConnectionEnded) {
  for (bool toMany : {false, true}) {
    SCOPED_TRACE(toMany ? "a write to many" : "a direct writer");
    TLink link(false);
    // Another writer's message is open: the parted writer's first part queues.
    link.Connection->DoWriteText("open-", 0, stmFirst);
    std::string first, later;
    std::thread([&] {
      const auto part = [&](const std::string& aText, TwsStreaming aStreaming, std::string& aError) {
        try {
          if (toMany)
            link.Connection->WriteWithoutWaiting([&] { link.Connection->DoWriteText(aText, 0, aStreaming); });
          else
            link.Connection->DoWriteText(aText, 0, aStreaming);
        } catch (const TvrxWSException& e) {
          aError = e.Message();
        }
      };
      link.Connection->DisconnectPeer(false);
      part("a-", stmFirst, first);
      part("b", stmLast, later);
    }).join();
    if (toMany) {
      EXPECT_EQ(first, "");
      EXPECT_EQ(later, "");
    } else {
      EXPECT_EQ(first, "Error writing message The connection closed while the message waited to be sent.");
      EXPECT_EQ(later, "Error writing message The connection ended before the message sent in parts was finished.");
    }
  }
}

}  // namespace
}  // namespace ws_connection_send_order_test
}  // namespace vrx
