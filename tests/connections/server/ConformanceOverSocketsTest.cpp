// The conformance table against the listening server over real sockets: a raw client
// opens a connection (offering permessage-deflate without context take-over, or
// x-webkit-deflate-frame, when the case needs it), sends the case's frames in one
// write, and compares what the server reported (messages, fragments, the close or the
// violation) and wrote back (pongs, close frames) with the case. A case that leaves the connection open is ended with a
// close 1000, whose answer and event are expected after the case's own.
#include "../../conformance/ConformanceCases.h"
#include "../../conformance/ConformanceWire.h"
#include "connections/server/vrxWebSocket_Server.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vrx::conformance {

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

namespace conformance_over_sockets_test {
namespace {

// Collects the server's reports for one case from the connection threads; the test polls Ended
// under the same lock. Once an ending event is added, later ones are dropped, so a violation
// followed by its disconnect leaves only the violation in the list.
struct TRecorder {
  std::mutex Lock;
  std::vector<std::string> Events;
  bool Ended = false;
  void Add(std::string aEvent, bool aEnds = false) {
    std::lock_guard lock(Lock);
    if (Ended) return;
    Events.push_back(std::move(aEvent));
    Ended = aEnds;
  }
};

// Copies the bytes into a string so binary payloads and fragments go through the same Describe as
// text.
std::string Payload(const TvrxBytesStream& aData) { return std::string(aData.Bytes().begin(), aData.Bytes().end()); }

// Everything the server sends until it closes (10 s at most).
std::string ReadUntilClosed(int aHandle) {
  // recv returns 0 when the server closes and -1 when this timeout runs out; either ends the loop
  // with what was read so far.
  timeval tv{10, 0};
  setsockopt(aHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(aHandle, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, size_t(n));
  }
}

class ConformanceOverSockets : public testing::TestWithParam<TCase> {
protected:
  static void SetUpTestSuite() {
    // One server serves every case; the owning pointer is released here and taken back in
    // TearDownTestSuite, which destroys it.
    Server = TComponent::Create<TvrxWSServer>().release();
    // Port 0 lets the system pick a free port; the test reads the chosen one from
    // Bindings()[0].Port.
    Server->SetPort(0);
    Server->Bindings().push_back({"127.0.0.1", 0, Id_IPv4});
    // The table expects a close frame with the violation's code.
    Server->Options().CleanDisconnect = true;
    Server->Extensions().PerMessage_Deflate().SetEnabled(true);
    Server->Extensions().DeflateFrame().SetEnabled(true);
    // Runs for each accepted connection before its frames are read, so the case stored in Current
    // by the test before it connects decides that connection's UTF-8 check, size limit and
    // fragment mode. Without a current case the server's defaults stay.
    Server->OnTCPConnect = [](const TvrxWSConnectionPtr& c, bool&) {
      auto N = std::dynamic_pointer_cast<TvrxWSConnectionServer>(c);
      const TCase* current = Current.load();
      if (!current) return;
      const TSettings& s = current->Settings;
      N->ValidateUTF8 = s.ValidateUTF8;
      N->MaxMessageBytes = s.MaxMessageBytes;
      // Any value other than OnlyBuffer or OnlyFragmented maps to frgAll.
      N->FragmentedMessages = s.Fragments == TFragments::OnlyBuffer       ? frgOnlyBuffer
                              : s.Fragments == TFragments::OnlyFragmented ? frgOnlyFragmented
                                                                          : frgAll;
    };
    Server->OnMessage = [](const TvrxWSConnectionPtr&, const std::string& aText) {
      Record("text:" + Describe(aText));
    };
    Server->OnBinary = [](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      Record("binary:" + Describe(Payload(aData)));
    };
    Server->OnFragmented = [](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData, TOpcode aOpCode,
                              bool aContinuation) {
      Record(std::string("fragment:") + (aOpCode == opText ? "text:" : "binary:") +
                    Describe(Payload(aData)) + (aContinuation ? ":more" : ":fin"));
    };
    // A violation ends the record with the code the connection will close with; a null connection
    // records nothing.
    Server->OnException = [](const TvrxWSConnectionPtr& c, const Exception&) {
      if (c) Record("violation:" + std::to_string(c->CloseCode()), true);
    };
    // Also ends the record; after a violation this event is dropped by TRecorder.
    Server->OnDisconnect = [](const TvrxWSConnectionPtr& c, int32_t aCode) {
      Record("close:" + std::to_string(aCode) + ":" + Describe(c->CloseReason()), true);
    };
    Server->SetActive(true);
  }
  static void TearDownTestSuite() {
    // The owner destroys the server when it leaves scope.
    TComponentPtr<TvrxWSServer> owner(Server);
    Server = nullptr;
  }

  // Callbacks that come while no test holds a recorder are ignored.
  static void Record(std::string aEvent, bool aEnds = false) {
    if (TRecorder* r = Recorder.load()) r->Add(std::move(aEvent), aEnds);
  }

  static TvrxWSServer* Server;
  static std::atomic<const TCase*> Current;
  static std::atomic<TRecorder*> Recorder;
};

TvrxWSServer* ConformanceOverSockets::Server = nullptr;
std::atomic<const TCase*> ConformanceOverSockets::Current{nullptr};
std::atomic<TRecorder*> ConformanceOverSockets::Recorder{nullptr};

// The callbacks record neither pings nor pongs, so those entries of the table are left out of the
// expected events.
std::vector<std::string> UserEvents(const std::vector<std::string>& aEvents) {
  std::vector<std::string> result;
  for (const auto& e : aEvents)
    if (e.rfind("ping:", 0) != 0 && e.rfind("pong:", 0) != 0) result.push_back(e);
  return result;
}

TEST_P(ConformanceOverSockets, TheServerReportsAndAnswersAsTheCaseSays) {
  const TCase& c = GetParam();
  TRecorder recorder;
  Current = &c;
  Recorder = &recorder;
  // Resets Recorder on every exit, including an ASSERT's early return, so no callback reaches this
  // stack recorder after it is gone.
  struct TDetach {
    ~TDetach() { Recorder = nullptr; }
  } detach;

  std::vector<std::string> events = UserEvents(c.Events);
  std::vector<std::string> written = c.Written;
  std::string input = EncodePeerInput(c, true);
  // For example, a case whose events end in "text:..." leaves the connection open: a close frame
  // with the two bytes 0x03 0xE8 (code 1000) is appended, and its "close:1000:" event and written
  // close frame are expected last.
  const bool ends = !events.empty() && (events.back().rfind("close:", 0) == 0 ||
                                        events.back().rfind("violation:", 0) == 0);
  if (!ends) {
    input += EncodePeerFrame({FIN | CLOSE, std::string("\x03\xE8", 2)}, true, 99);
    events.push_back("close:1000:");
    written.push_back("close:1000");
  }

  // Connects over loopback to the port the server was bound to.
  const int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(Server->Bindings()[0].Port));
  ASSERT_EQ(connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The key is fixed; the test checks only the 101 status line, not the accept value.
  std::string request = "GET /conformance HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (c.Settings.PerFrame)
    request += "Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n";
  else if (c.Settings.Compression)
    request += "Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover; "
               "server_no_context_takeover\r\n";
  request += "\r\n";
  // The frames go right behind the request: the server keeps them for its reader.
  request += input;
  ASSERT_EQ(send(h, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  const std::string answer = ReadUntilClosed(h);
  close(h);
  const size_t headEnd = answer.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << answer;
  ASSERT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  // The extension name is checked only when compression is set; PerFrame picks which name must
  // appear in the answer.
  if (c.Settings.Compression) {
    ASSERT_NE(answer.find(c.Settings.PerFrame ? "x-webkit-deflate-frame" : "permessage-deflate"), std::string::npos)
        << answer.substr(0, headEnd);
  }

  // Polls for an ending event for up to 30 s; ASSERT_LT fails and returns if the server never
  // reports one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(recorder.Lock);
      if (recorder.Ended) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no end of the connection reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(recorder.Lock);
    EXPECT_EQ(recorder.Events, events);
  }
  // Compares the server's frames after the 101 head (headEnd + 4 skips the empty line) with the
  // case's written list.
  EXPECT_EQ(DecodeWritten(answer.substr(headEnd + 4), false), written);
  // The connection's thread is done with the recorder once the list lost it.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 s for the connection to leave the server's list so the next case starts without
  // it; the loop ends quietly on timeout.
  while (Server->Count() > 0 && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string CaseName(const testing::TestParamInfo<TCase>& aInfo) {
  std::string name;
  // Replaces each non-alphanumeric character with '_' for gtest's name rules, and appends the
  // index so equal names stay distinct: "ping 125" at index 3 becomes "ping_125_3".
  for (char ch : aInfo.param.Name) name.push_back(std::isalnum(uint8_t(ch)) ? ch : '_');
  return name + "_" + std::to_string(aInfo.index);
}

std::vector<TCase> ServerCases() {
  // Keeps every case not marked ClientOnly, moving each out of the list AllCases returned.
  std::vector<TCase> cases;
  for (TCase& c : AllCases())
    if (c.Side != TSide::ClientOnly) cases.push_back(std::move(c));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RFC6455, ConformanceOverSockets, testing::ValuesIn(ServerCases()), CaseName);

}  // namespace
}  // namespace conformance_over_sockets_test
}  // namespace vrx::conformance
