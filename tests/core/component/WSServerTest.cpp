/*
 * Tests the server and client components driven with in-memory connections. It covers the
 * connection registry keyed by guid, the removal of channel subscriptions on disconnect, the
 * deferred freeing of disconnected connections, HTTP requests routed to a server API, and the
 * hand-over of runners. With deferred freeing on, DoNotifyDisconnect collects the connection, and
 * a timer later frees those whose thread has ended. Stopping the timer frees the idle rest, while
 * destroying a server or client lets go of a connection whose thread still runs without ever
 * freeing it. Cross-thread tests join their threads and then drain TThread::CheckSynchronize, so
 * any runner that was handed to the main thread gets its chance to run.
 */
#include "WSTestDoubles.h"

#include "core/base/vrxWebSocket_Classes_Registries.h"
#include "core/base/vrxWebSocket_Resources.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vrx::test {
namespace ws_server_test {
namespace {

// ---- Connection registry ----

TEST(WSServerRegistry, ConcurrentConnectionThreadsRegisterAndRemoveByGuid) {
  auto server = TComponent::Create<TTestServer>();
  // With deferred freeing off, a disconnect frees the connection immediately, so Freed() can be
  // checked right after the threads join.
  server->Optimizations().ConnectionsFree.Enabled = false;
  // 8 threads of 40 connections each give 320 registrations.
  constexpr int kThreads = 8, kPerThread = 40;
  std::vector<std::vector<std::shared_ptr<TMemoryConnection>>> conns(kThreads);
  for (auto& list : conns)
    for (int i = 0; i < kPerThread; ++i) list.push_back(std::make_shared<TMemoryConnection>());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (auto& c : conns[t]) server->DoNotifyConnect(c);
    });
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(server->Connections().Count(), kThreads * kPerThread);
  for (auto& list : conns)
    for (auto& c : list) ASSERT_EQ(server->Connections().GetConnection(c->Guid()), c);

  // Half the threads drop their connections while the others look theirs up.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (auto& c : conns[t]) {
        // Even-numbered threads disconnect, so 4 × 40 = 160 connections remain registered
        // afterwards.
        if (t % 2 == 0)
          server->DoNotifyDisconnect(c);
        else
          EXPECT_EQ(server->Connections().GetConnection(c->Guid()), c);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(server->Connections().Count(), kThreads / 2 * kPerThread);
  // Thread 0 dropped its connections, so the lookup fails and the connection is freed; thread 1
  // only looked its connections up, so they stay unfreed.
  EXPECT_EQ(server->Connections().GetConnection(conns[0][0]->Guid()), nullptr);
  EXPECT_TRUE(conns[0][0]->Freed());
  EXPECT_FALSE(conns[1][0]->Freed());
}

TEST(WSServerRegistry, DisconnectRemovesEveryChannelSubscriptionOfTheConnection) {
  auto server = TComponent::Create<TTestServer>();
  auto a = std::make_shared<TMemoryConnection>();
  auto b = std::make_shared<TMemoryConnection>();
  server->DoNotifyConnect(a);
  server->DoNotifyConnect(b);
  // Both connections join both channels, so after a disconnects, b still has two channels and a
  // has none.
  for (const char* channel : {"news", "chat"}) {
    server->Channels().Subscribe(channel, a);
    server->Channels().Subscribe(channel, b);
  }
  server->DoNotifyDisconnect(a);
  std::vector<std::shared_ptr<TvrxQueueItemChannel>> left;
  server->Channels().GetChannels(a->Guid(), left);
  EXPECT_TRUE(left.empty());
  // The list is still empty from the lookup for a, so its size reflects b's channels alone.
  server->Channels().GetChannels(b->Guid(), left);
  EXPECT_EQ(left.size(), 2u);
}

TEST(WSServerRegistry, DisabledOptimizationsRegisterNothing) {
  auto server = TComponent::Create<TTestServer>();
  // With connection tracking disabled, a connect leaves the registry empty.
  server->Optimizations().Connections.Enabled = false;
  server->DoNotifyConnect(std::make_shared<TMemoryConnection>());
  EXPECT_EQ(server->Connections().Count(), 0);
}

// ---- Deferred freeing ----

TEST(WSServerConnectionsFree, WithoutTheCleanUpAConnectionIsFreedRightAfterItsDisconnectEvent) {
  auto server = TComponent::Create<TTestServer>();
  server->Optimizations().ConnectionsFree.Enabled = false;
  // The flag starts true, so the check fails unless the event ran and saw the connection not yet
  // freed.
  bool freedInEvent = true;
  server->OnDisconnect = [&](const TvrxWSConnectionPtr& c, int32_t) { freedInEvent = c->Freed(); };
  auto conn = std::make_shared<TMemoryConnection>();
  server->DoNotifyDisconnect(conn);
  EXPECT_FALSE(freedInEvent);
  EXPECT_TRUE(conn->Freed());
  EXPECT_EQ(server->ConnectionsToFreeCount(), 0);
}

TEST(WSServerConnectionsFree, TheTimerFreesOnlyConnectionsWhoseThreadHasEnded) {
  auto server = TComponent::Create<TTestServer>();
  // A short interval lets the timer run several times while the test waits.
  server->Optimizations().ConnectionsFree.Interval = 1;
  server->DoStartConnectionsFree();
  ASSERT_TRUE(server->ConnectionsFreeActive());
  auto idle = std::make_shared<TMemoryConnection>();
  auto running = std::make_shared<TMemoryConnection>();
  // A running thread keeps this connection in the collected list until the flag is cleared.
  running->SetThreadRunning(true);
  server->DoNotifyDisconnect(idle);
  server->DoNotifyDisconnect(running);
  // Collected, not freed: the connection thread may still be winding down.
  EXPECT_FALSE(idle->Freed());
  EXPECT_EQ(server->ConnectionsToFreeCount(), 2);

  // Waits for the timer to free the idle connection; the running one stays collected, so one entry
  // remains.
  ASSERT_TRUE(WaitFor([&] { return idle->Freed(); }));
  EXPECT_FALSE(running->Freed());
  EXPECT_EQ(server->ConnectionsToFreeCount(), 1);
  running->SetThreadRunning(false);
  EXPECT_TRUE(WaitFor([&] { return running->Freed(); }));
  EXPECT_EQ(server->ConnectionsToFreeCount(), 0);
}

TEST(WSServerConnectionsFree, StopFreesTheIdleRestAndARestartCleansUpAgain) {
  auto server = TComponent::Create<TTestServer>();
  // A long interval keeps the timer from firing, so only the stop call can free anything here.
  server->Optimizations().ConnectionsFree.Interval = 60;
  server->DoStartConnectionsFree();
  auto idle = std::make_shared<TMemoryConnection>();
  auto running = std::make_shared<TMemoryConnection>();
  running->SetThreadRunning(true);
  server->DoNotifyDisconnect(idle);
  server->DoNotifyDisconnect(running);
  // Stopping frees the idle connection at once but keeps the running one collected, and a restart
  // later frees it once its thread ends.
  server->DoStopConnectionsFree();
  EXPECT_FALSE(server->ConnectionsFreeActive());
  EXPECT_TRUE(idle->Freed());
  EXPECT_FALSE(running->Freed());

  server->Optimizations().ConnectionsFree.Interval = 1;
  server->DoStartConnectionsFree();
  EXPECT_TRUE(server->ConnectionsFreeActive());
  running->SetThreadRunning(false);
  EXPECT_TRUE(WaitFor([&] { return running->Freed(); }));
}

TEST(WSServerConnectionsFree, DestroyingTheServerNeverFreesAConnectionWhoseThreadRuns) {
  auto idle = std::make_shared<TMemoryConnection>();
  auto running = std::make_shared<TMemoryConnection>();
  running->SetThreadRunning(true);
  {
    auto server = TComponent::Create<TTestServer>();
    server->DoStartConnectionsFree();
    server->DoNotifyDisconnect(idle);
    server->DoNotifyDisconnect(running);
  }
  EXPECT_TRUE(idle->Freed());
  EXPECT_FALSE(running->Freed());
  EXPECT_EQ(running.use_count(), 1);  // the server let go of it
}

// A connection thread that reports after the server is gone, and a runner queued for
// a server that no longer exists, touch no freed memory (the sanitizer build checks).
TEST(WSServerConnectionsFree, LateEventsOfADestroyedServerReachNothing) {
  int raised = 0;
  auto conn = std::make_shared<TMemoryConnection>();
  {
    auto server = TComponent::Create<TTestServer>();
    // Asynchronous notification hands the events to the main thread, so they stay pending while
    // the server is destroyed.
    server->SetNotifyEvents(neAsynchronous);
    server->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string&) { ++raised; };
    server->OnDisconnect = [&](const TvrxWSConnectionPtr&, int32_t) { ++raised; };
    std::thread reader([&] {
      conn->MsgReceived = "late";
      server->DoNotifyMessage(conn);
      server->DoNotifyDisconnect(conn);
    });
    reader.join();
  }
  // Drains the main-thread queue until CheckSynchronize reports nothing left, running any runner
  // the reader thread queued.
  while (TThread::CheckSynchronize()) {
  }
  EXPECT_EQ(raised, 0);
  EXPECT_TRUE(conn->Freed());  // its disconnect was pending: freed without the event
  // The guid stays readable, which shows the freed connection object is still intact through the
  // test's shared pointer.
  EXPECT_FALSE(conn->Guid().empty());
}

TEST(WSClientHeldConnection, AHeldConnectionWhoseThreadRunsIsLetGoButNeverFreed) {
  auto first = std::make_shared<TMemoryConnection>();
  auto second = std::make_shared<TMemoryConnection>();
  {
    auto client = TComponent::Create<TTestClient>();
    first->SetThreadRunning(true);
    client->DoNotifyDisconnect(first);
    // The client holds the connection it was last notified about; a later disconnect replaces it,
    // and the earlier one is released without being freed because its thread runs.
    EXPECT_EQ(client->HeldConnection(), first);
    client->DoNotifyDisconnect(second);
    EXPECT_EQ(client->HeldConnection(), second);
    EXPECT_FALSE(first->Freed());
    EXPECT_EQ(first.use_count(), 1);
    second->SetThreadRunning(true);
  }
  EXPECT_FALSE(second->Freed());
  EXPECT_EQ(second.use_count(), 1);
}

// ---- HTTP requests for a server API ----

class TDocumentsAPI : public TvrxWSAPI_server {
public:
  using TvrxWSAPI_server::TvrxWSAPI_server;
  // Records the last request passed to the default answer, so tests can check which fields reached
  // it.
  TvrxHTTPRequest Seen;
  // Counts calls to DoHTTPResponseFile, which each served named document goes through.
  int Files = 0;
  // Answering 404 and returning false marks the request as not taken.
  bool DoHTTPRequestDefault(const TvrxHTTPRequest& Request, TvrxHTTPResponse& Response) override {
    Seen = Request;
    Response.Code = 404;
    return false;
  }
  void DoHTTPResponseFile(const TvrxHTTPRequest&, TvrxHTTPResponse&) override { ++Files; }
};

TEST(WSServerHTTPAPI, WithoutAnAPITheRequestIsNotTakenAndTheResponseStaysUntouched) {
  auto server = TComponent::Create<TTestServer>();
  TvrxHTTPResponse response;
  // These marker values must survive, showing that the response is left alone when no API is
  // registered.
  response.Code = 7;
  response.Content = "keep";
  EXPECT_FALSE(server->DoHTTPRequestAPI("GET", "/vrx.js", "", nullptr, response));
  EXPECT_EQ(response.Code, 7);
  EXPECT_EQ(response.Content, "keep");
}

TEST(WSServerHTTPAPI, NamedDocumentsAreServedFromTheEmbeddedResources) {
  struct Case {
    const char* Document;
    const char* Resource;
    const char* ContentType;
  };
  const Case cases[] = {
      {"/vrx.js", "VRX_JS_VRXWEBSOCKETS", "application/javascript"},
      {"/VRX.JS", "VRX_JS_VRXWEBSOCKETS", "application/javascript"},
      {"/test.html", "VRX_HTML_VRXWEBSOCKETS", "text/html"},
      {"/look.Css", "VRX_HTML_VRXWEBSOCKETS", "text/css"},
  };
  auto server = TComponent::Create<TTestServer>();
  auto* api = TComponent::CreateOwned<TDocumentsAPI>(server.get());
  api->SetServer(server.get());
  ASSERT_EQ(server->API(), api);
  // Each line reads "document=resource". The cases show that both the document name and the
  // resource name match in any letter case, and that the content type follows the extension, so
  // ".Css" gives text/css.
  api->Resources() = {"/vrx.js=VRX_JS_VRXWEBSOCKETS", "/test.html=vrx_html_vrxwebsockets",
                      "/look.css=VRX_HTML_VRXWEBSOCKETS"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Document);
    TvrxHTTPResponse response;
    EXPECT_TRUE(server->DoHTTPRequestAPI("GET", c.Document, "", nullptr, response));
    EXPECT_EQ(response.Code, 200);
    EXPECT_EQ(response.ContentType, c.ContentType);
    EXPECT_EQ(response.Content, vrxGetResourceString(c.Resource));
  }
  // All four cases were served as files, so each went through DoHTTPResponseFile.
  EXPECT_EQ(api->Files, 4);
}

TEST(WSServerHTTPAPI, OtherRequestsGoToTheDefaultAnswerWithTheRequestFields) {
  auto server = TComponent::Create<TTestServer>();
  auto* api = TComponent::CreateOwned<TDocumentsAPI>(server.get());
  // Registering through the server is an alternative to calling SetServer on the API.
  server->RegisterAPI(api);
  api->Resources() = {"/vrx.js=VRX_JS_VRXWEBSOCKETS"};
  // The body stream's bytes reach the default answer as the request Content "a=1".
  TvrxBytesStream body(TBytes{'a', '=', '1'});
  TvrxHTTPResponse response;
  EXPECT_FALSE(server->DoHTTPRequestAPI("POST", "/other", "x=2", &body, response));
  EXPECT_EQ(response.Code, 404);
  EXPECT_EQ(api->Seen.Method, "POST");
  EXPECT_EQ(api->Seen.Document, "/other");
  EXPECT_EQ(api->Seen.QueryParams, "x=2");
  EXPECT_EQ(api->Seen.Content, "a=1");
  EXPECT_EQ(api->Files, 0);

  // A line naming a document the program does not hold is a configuration error.
  api->Resources() = {"/gone.js=VRX_JS_NONE"};
  // A resource line whose resource does not exist makes the request throw EResNotFound instead of
  // falling back to the default answer.
  EXPECT_THROW(server->DoHTTPRequestAPI("GET", "/gone.js", "", nullptr, response), EResNotFound);
}

// ---- The shared hand-over of runners ----

TEST(NotifyHandOver, RunnersAfterCloseOrAfterTheOwnerIsGoneDoNothing) {
  int ran = 0;
  int tag = 0;
  {
    TvrxNotifyHandOver handOver;
    // The runner handed over from the other thread is still pending when handOver is destroyed,
    // and it does not run when the queue is drained afterwards.
    handOver.HandOver(&tag, false, [&] { ++ran; });  // from the main thread: runs at once
    EXPECT_EQ(ran, 1);
    std::thread producer([&] { handOver.HandOver(nullptr, false, [&] { ++ran; }); });
    producer.join();
  }
  TThread::CheckSynchronize();  // its owner is gone
  TvrxNotifyHandOver closed;
  std::thread producer([&] { closed.HandOver(nullptr, false, [&] { ++ran; }); });
  producer.join();
  // Closing after the producer queued its runner keeps that runner from doing anything, so the
  // count stays at the single direct run.
  closed.Close(&tag);
  TThread::CheckSynchronize();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ws_server_test
}  // namespace vrx::test
