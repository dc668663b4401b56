// A WebSocket client held at namespace scope, as a program's global component, with
// its events delivered in the main thread and still waiting there when the process
// ends: its destructor runs among the destructors of statics and drops or runs what
// it queued. Each case runs in a process of its own (a death test that starts this
// program anew), which must end with status 0.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../../common/HostileServer.h"
#include "connections/vrxWebSocket.h"
#include "core/wire/vrxWebSocket_Keys.h"
#include "platform/rtl/Threads.h"

namespace vrx::test {
namespace ws_client_at_exit_test {
namespace {

// One unmasked final frame of a server, short payload.
std::string ServerFrame(uint8_t aOpCode, const std::string& aPayload) {
  return std::string(1, char(0x80 | aOpCode)) + char(aPayload.size()) + aPayload;
}

// Answers the upgrade, sends a burst of texts and keeps the link open until the
// client's close arrives, which it answers.
void ServeBurst(THostileServer::TPeer& aPeer) {
  const std::string head = aPeer.ReadHead();
  const size_t at = head.find("Sec-WebSocket-Key: ");
  if (at == std::string::npos) return;
  const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
  std::string bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + vrxGetAcceptKey(key) + "\r\n\r\n";
  for (int i = 0; i < 200; ++i) bytes += ServerFrame(0x1, "message " + std::to_string(i));
  if (!aPeer.Write(bytes)) return;
  // The client's close (masked, with its code), answered.
  if (aPeer.ReadBytes(8, 20000).size() == 8) aPeer.Write(ServerFrame(0x8, std::string("\x03\xE8", 2)));
  ::shutdown(aPeer.Handle(), SHUT_WR);
}

// Both made before anything of the library is used, and destroyed after everything
// made later (the server last, once the client has gone).
std::unique_ptr<THostileServer> gServer;
TComponentPtr<TvrxWebSocketClient> gClient;
std::atomic<int> gEvents{0};

[[noreturn]] void ExitWithEventsQueued(TwsNotifyEvent aMode) {
  gServer = std::make_unique<THostileServer>(ServeBurst);
  gClient = TComponent::Create<TvrxWebSocketClient>();
  gClient->SetNotifyEvents(aMode);
  gClient->SetURL("ws://127.0.0.1:" + std::to_string(gServer->Port()) + "/");
  gClient->OnMessage = [](const TvrxWSConnectionPtr&, const std::string&) { ++gEvents; };
  gClient->OnDisconnect = [](const TvrxWSConnectionPtr&, int32_t) { ++gEvents; };
  if (!gClient->Connect(10000)) std::_Exit(2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (gClient->PendingEvents() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (gClient->PendingEvents() == 0) std::_Exit(3);
  const char line[] = "events queued at exit\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
  std::exit(0);
}

// Found with a global client whose events waited for the main thread when main
// returned: the main-thread queue, made at its first use after the client, was
// destroyed before it, and the client's destructor walked the freed queue (a crash,
// or "pure virtual method called").
TEST(WSClientAtExit, AGlobalClientWithEventsQueuedEndsTheProcessCleanlyInEitherDeferredMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TwsNotifyEvent mode : {neAsynchronous, neSynchronous}) {
    SCOPED_TRACE(mode == neSynchronous ? "neSynchronous" : "neAsynchronous");
    EXPECT_EXIT(ExitWithEventsQueued(mode), ::testing::ExitedWithCode(0), "events queued at exit");
  }
}

}  // namespace
}  // namespace ws_client_at_exit_test
}  // namespace vrx::test
