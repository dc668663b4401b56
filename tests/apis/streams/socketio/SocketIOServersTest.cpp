// The Socket.IO API against real servers on 127.0.0.1: npm socket.io 4.8.4 (with
// allowEIO3, which serves the Socket.IO 1 and 2 clients too), npm socket.io 2.5.1 and
// Debian's python3-socketio 5.7.2. Each generation that a server speaks goes through
// one session: connect (over a polling handshake and upgrade, or directly over
// WebSocket), the namespace joined, an event, an acknowledgement each way, a binary
// event each way, the heart-beat in the direction of its protocol, the server leaving
// the namespace, and a reconnect after the server ended the connection.
#include "SocketIOServers.h"

#include "http/vrxHTTP_Client.h"

#include <regex>

namespace vrx::test {
namespace socket_io_servers_test {
namespace {

struct TGenerationCase {
  const char* Name;
  TwsSocketIOAPI Generation;
  bool Polling;
  const char* Namespace;
};

// "/chat," before a packet's data (nothing for the main namespace).
std::string Prefix(const std::string& aNamespace) { return aNamespace.empty() ? "" : aNamespace + ","; }
std::string LogSpace(const std::string& aNamespace) { return aNamespace.empty() ? "/" : aNamespace; }

void RunSession(TSocketIOServer& aServer, const TGenerationCase& c) {
  SCOPED_TRACE(std::string(ServerName(aServer.Kind)) + ": " + c.Name);
  aServer.Clear();
  const std::string ns = c.Namespace, nsp = Prefix(ns), space = LogSpace(ns);
  const bool revision3 = vrxSocketIORevision(c.Generation) == 3;
  TSocketIOProbe<> p(aServer, c.Generation, c.Polling, ns);
  p.Client->WatchDog().Enabled = true;
  p.Client->WatchDog().Interval = 1;

  // Connect and join.
  p.Client->SetActiveValue(true);
  ASSERT_TRUE(p.Wait([&] { return p.AfterConnects == 1; })) << "no OnAfterConnect; " << p.Trace();
  EXPECT_NE(aServer.WaitLog("connect " + space + " "), "");
  if (c.Polling) {
    EXPECT_NE(p.Client->Options().GetParameters().find("&sid="), std::string::npos) << p.Client->Options().GetParameters();
    EXPECT_FALSE(p.API->SessionId().empty());
    if (aServer.Kind != sioPython) {
      EXPECT_NE(aServer.WaitLog("upgrade"), "");
    }
  }

  // An event, and an acknowledgement asked of the server.
  p.Client->WriteData("42" + nsp + R"(["hello","world"])");
  EXPECT_EQ(aServer.WaitLog("event " + space + " hello"), "event " + space + R"( hello ["world"])");
  size_t from = p.TextCount();
  p.Client->WriteData("42" + nsp + R"(7["echo","x"])");
  EXPECT_EQ(p.WaitPrefix("43" + nsp, from), "43" + nsp + R"(7["echoed","x"])");
  EXPECT_EQ(p.WaitPrefix("42" + nsp + "[\"echo\"", from), "42" + nsp + R"(["echo","x"])");

  // An acknowledgement the server asks of us.
  from = p.TextCount();
  aServer.Ask(space);
  const std::string ask = p.WaitPrefix("42" + nsp, from);
  std::smatch id;
  ASSERT_TRUE(std::regex_match(ask, id, std::regex("42" + nsp + R"re((\d+)\["ask","question"\])re"))) << ask;
  p.Client->WriteData("43" + nsp + id[1].str() + R"(["answer",1])");
  EXPECT_EQ(aServer.WaitLog("ack " + space), "ack " + space + R"( ["answer",1])");

  // A binary event each way: the attachment follows its event as a binary message
  // (revision 3 puts the message packet type 4 in front of its bytes).
  from = p.TextCount();
  const std::string kind = revision3 ? std::string("\x04", 1) : std::string();
  p.Client->WriteData("451-" + nsp + R"(["bin",{"_placeholder":true,"num":0}])");
  p.Client->WriteData(TvrxBytesStream(vrxStringToBytes(kind + std::string("\x01\x02\xff", 3))));
  EXPECT_EQ(aServer.WaitLog("binary " + space), "binary " + space + " 0102ff");
  EXPECT_EQ(p.WaitPrefix("451-", from), "451-" + nsp + R"(["binback",{"_placeholder":true,"num":0}])");
  EXPECT_TRUE(p.Wait([&] { return !p.Binaries.empty(); }));
  EXPECT_EQ(p.Get(p.Binaries).front(), kind + std::string("\x01\x02\xff", 3));

  // The heart-beat: Engine.IO 3 clients ping and the server answers; Engine.IO 4
  // servers ping and the client answers.
  from = p.TextCount();
  if (revision3) {
    EXPECT_NE(aServer.WaitLog("ping " + space), "");
    EXPECT_EQ(p.WaitText([](const std::string& t) { return t == "3"; }, from), "3");
  } else {
    EXPECT_NE(aServer.WaitLog("pong " + space), "");
    EXPECT_EQ(p.WaitText([](const std::string& t) { return t == "2"; }, from), "2");
  }

  // The server leaves the namespace; the connection stays.
  from = p.TextCount();
  aServer.DisconnectNamespace(space);
  EXPECT_EQ(p.WaitPrefix("41", from).substr(0, 2 + ns.size()), "41" + ns);
  EXPECT_TRUE(p.Get(p.Disconnects).empty());

  // The server ends the connection; the watchdog brings the session back, with a
  // handshake of its own when it polls. (python-engineio sends the close packet "1"
  // and leaves the WebSocket to its ping time-out.)
  aServer.Clear();
  aServer.CloseAll();
  ASSERT_TRUE(p.Wait([&] { return !p.Disconnects.empty(); }, 10000)) << p.Trace();
  ASSERT_TRUE(p.Wait([&] { return p.AfterConnects == 2; }, 15000)) << "no second OnAfterConnect";
  EXPECT_NE(aServer.WaitLog("connect " + space + " "), "");
  EXPECT_TRUE(p.Get(p.Errors).empty()) << p.Get(p.Errors).front();
  EXPECT_TRUE(p.Get(p.Exceptions).empty()) << p.Get(p.Exceptions).front();
}

class SocketIOServers : public ::testing::Test {
protected:
  // False when the server is not installed here.
  static bool Start(TSocketIOServerKind aKind, bool aTLS, int aPingTimeoutMs = 5000) {
    if (!ServerPresent(aKind)) return false;
    Server = std::make_unique<TSocketIOServer>(aKind, aTLS, "", 1500, aPingTimeoutMs);
    return true;
  }
  void TearDown() override { Server.reset(); }
  static std::unique_ptr<TSocketIOServer> Server;
};
std::unique_ptr<TSocketIOServer> SocketIOServers::Server;

TEST_F(SocketIOServers, SocketIO4ServesEveryGenerationFrom1To4OverTLS) {
  if (!Start(sioNode4, true)) GTEST_SKIP() << ServerMissing(sioNode4);
  for (const TGenerationCase& c : std::vector<TGenerationCase>{
           {"Socket.IO 4, polling then upgrade, in a namespace", ioAPI4, true, "/chat"},
           {"Socket.IO 4, WebSocket directly", ioAPI4, false, ""},
           {"Socket.IO 3, polling then upgrade", ioAPI3, true, ""},
           {"Socket.IO 2 (allowEIO3), polling then upgrade, in a namespace", ioAPI2, true, "/chat"},
           {"Socket.IO 1 (allowEIO3), WebSocket directly", ioAPI1, false, ""},
       })
    RunSession(*Server, c);
}

TEST_F(SocketIOServers, SocketIO2ServesGenerations1And2) {
  if (!Start(sioNode2, false)) GTEST_SKIP() << ServerMissing(sioNode2);
  for (const TGenerationCase& c : std::vector<TGenerationCase>{
           {"Socket.IO 2, polling then upgrade: the main namespace answered in the handshake", ioAPI2, true, ""},
           {"Socket.IO 2, WebSocket directly, in a namespace", ioAPI2, false, "/chat"},
           {"Socket.IO 1, polling then upgrade, in a namespace", ioAPI1, true, "/chat"},
       })
    RunSession(*Server, c);
}

TEST_F(SocketIOServers, PythonSocketIOServesGenerations3And4OverTLS) {
  if (!Start(sioPython, true, 2000)) GTEST_SKIP() << ServerMissing(sioPython);
  for (const TGenerationCase& c : std::vector<TGenerationCase>{
           {"Socket.IO 4, polling then upgrade", ioAPI4, true, ""},
           {"Socket.IO 3, WebSocket directly, in a namespace", ioAPI3, false, "/chat"},
       })
    RunSession(*Server, c);
}

// What each server does with the Engine.IO revision in the handshake: the revision-3
// servers read "EIO=2" as 3 (socket.io 4.8.4 reads anything but 4 as 3 under
// allowEIO3, socket.io 2.5.1 reads no revision at all), python-engineio refuses every
// revision but 4. The API therefore asks for revision 3 for Socket.IO 1 and 2.
TEST_F(SocketIOServers, EachServerReadsTheEngineIORevisionItsOwnWay) {
  struct Case {
    TSocketIOServerKind Kind;
    int Revision;
    int Status;
    const char* BodyStart;  // of a 200 answer
  };
  const std::vector<Case> cases = {
      {sioNode4, 2, 200, "118:0{"}, {sioNode4, 3, 200, "118:0{"}, {sioNode4, 4, 200, "0{"},
      {sioNode2, 2, 200, "97:0{"},  {sioNode2, 3, 200, "97:0{"},  {sioNode2, 4, 200, "97:0{"},
      {sioPython, 2, 400, ""},      {sioPython, 3, 400, ""},      {sioPython, 4, 200, "0{"},
  };
  std::unique_ptr<TSocketIOServer> server;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ServerName(c.Kind)) + " EIO=" + std::to_string(c.Revision));
    if (!ServerPresent(c.Kind)) continue;
    if (!server || server->Kind != c.Kind) server = std::make_unique<TSocketIOServer>(c.Kind, false, "", 25000, 20000);
    TvrxIdHTTP http;
    int status = 200;
    std::string body;
    try {
      body = http.Get(server->HTTPURL("/socket.io/?EIO=" + std::to_string(c.Revision) + "&transport=polling&b64=true"));
    } catch (const EIdHTTPProtocolException& E) {
      status = E.ErrorCode();
    }
    EXPECT_EQ(status, c.Status);
    if (c.Status == 200) {
      EXPECT_EQ(body.rfind(c.BodyStart, 0), 0u) << body;
    }
  }
}

TEST_F(SocketIOServers, ARefusedHandShakeIsReportedAndNoSessionIsMade) {
  // python-engineio refuses the revision of Socket.IO 2.
  if (!Start(sioPython, true)) GTEST_SKIP() << ServerMissing(sioPython);
  TSocketIOProbe<> p(*Server, ioAPI2, true);
  p.Client->SetActiveValue(true);
  ASSERT_TRUE(p.Wait([&] { return p.Exceptions.size() >= 2; }));
  const auto exceptions = p.Get(p.Exceptions);
  EXPECT_NE(exceptions[0].find("400"), std::string::npos) << exceptions[0];
  EXPECT_EQ(exceptions[1], S_SOCKETIO_NO_SESSION);
  EXPECT_EQ(p.API->SessionId(), "");
  EXPECT_EQ(p.Get(p.AfterConnects), 0);
  EXPECT_EQ(Server->CountLog("connect "), 0u);
}

}  // namespace
}  // namespace socket_io_servers_test
}  // namespace vrx::test
