// The server mode of the command log: the switches, the server, its notices and the
// commands its clients send.
#include "shell/vrxCommand.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/net/Resolve.h"
#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

#include <algorithm>
#include <map>
#include <sys/resource.h>

namespace vrx {

namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// A byte-order mark is no part of the command, in a text message as in a binary one.
std::string_view WithoutByteOrderMark(std::string_view aText) {
  if (aText.substr(0, kUTF8ByteOrderMark.size()) == kUTF8ByteOrderMark) aText.remove_prefix(kUTF8ByteOrderMark.size());
  return aText;
}

// A plain TCP client's stream is cut at each line feed; the line feed and a CR before
// it are no part of the command.
std::string_view WithoutLineEnd(std::string_view aLine) {
  if (!aLine.empty() && aLine.back() == '\n') aLine.remove_suffix(1);
  if (!aLine.empty() && aLine.back() == '\r') aLine.remove_suffix(1);
  return aLine;
}

// The integer value of a switch; a text that is none names the switch, as the value
// alone does not say where it came from.
int32_t SwitchIntOf(std::string_view aText, std::string_view aSwitch) {
  try {
    return StrToInt(aText);
  } catch (const EConvertError& e) {
    throw EConvertError(e.Message() + " for " + std::string(aSwitch));
  }
}

}  // namespace

TvrxServerSwitches vrxReadServerSwitches() {
  TvrxServerSwitches switches;
  switches.Enabled = FindCmdLineSwitch("server");
  if (!switches.Enabled) return switches;
  FindCmdLineSwitch("server.ip", switches.Address);
  FindCmdLineSwitch("server.port", switches.Port);
  FindCmdLineSwitch("server.connections", switches.Connections);
  return switches;
}

int32_t vrxDefaultServerConnections() {
  rlimit limit{};
  rlim_t open = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) open = limit.rlim_cur;
  open = std::min<rlim_t>(open, 1u << 20);
  const rlim_t reserve = std::max<rlim_t>(64, open / 8);
  // Each connection holds two descriptors: its socket and the wake event by which a
  // writer tells the connection's thread that bytes wait.
  return open > reserve + 2 ? int32_t((open - reserve) / 2) : 1;
}

int32_t vrxServerConnectionsOf(std::string_view aText) {
  const int32_t cap = SwitchIntOf(aText, "-server.connections");
  if (cap < 1) throw ERangeError("Server connections " + std::to_string(cap) + " is out of range (1 or more)");
  return cap;
}

bool vrxIsLoopbackAddressText(std::string_view aAddress) {
  if (aAddress.size() > 1 && aAddress.front() == '[' && aAddress.back() == ']')
    aAddress = aAddress.substr(1, aAddress.size() - 2);
  const std::string address = LowerCase(aAddress);
  return address.starts_with("127.") || address == "::1" || address == "0:0:0:0:0:0:0:1" ||
         address.starts_with("::ffff:127.");
}

std::string vrxServerExposedWarning(std::string_view aAddress, std::string_view aPort) {
  // An IPv6 address takes brackets before its port: ":::8080" is hard to read right.
  const std::string address = aAddress.find(':') != std::string_view::npos && !aAddress.starts_with('[')
                                  ? "[" + std::string(aAddress) + "]"
                                  : std::string(aAddress);
  return "Warning: anyone who can reach " + address + ":" + std::string(aPort) +
         " runs commands on this console (no authentication, no encryption); use -server.ip 127.0.0.1 to accept "
         "this machine only";
}

int32_t vrxServerPortOf(std::string_view aText) {
  const int32_t port = SwitchIntOf(aText, "-server.port");
  if (port < 1 || port > 65535)
    throw ERangeError("Server port " + std::to_string(port) + " is out of range (1 to 65535)");
  return port;
}

TvrxShellServer& TvrxCommandLog::GetServer() {
  std::lock_guard<std::recursive_mutex> guard(FLogLock);
  if (FServer) return *FServer;
  TComponentPtr<TvrxShellServer> server = TComponent::Create<TvrxShellServer>();
  // The events run in the server's own threads; the main thread is busy reading
  // standard input and never runs queued events.
  server->SetNotifyEvents(neNoSync);
  server->OnTCPConnect = [this](const TvrxWSConnectionPtr& c, bool& accept) { OnServerConnectEvent(c, accept); };
  server->OnDisconnect = [this](const TvrxWSConnectionPtr& c, int32_t code) { OnServerDisconnectEvent(c, code); };
  server->OnError = [this](const TvrxWSConnectionPtr& c, const std::string& e) { OnServerErrorEvent(c, e); };
  server->OnException = [this](const TvrxWSConnectionPtr& c, const Exception& e) { OnServerExceptionEvent(c, e); };
  server->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) { OnServerMessageEvent(c, t); };
  server->OnBinary = [this](const TvrxWSConnectionPtr& c, const TvrxBytesStream& d) { OnServerBinaryEvent(c, d); };
  server->OnUnknownProtocol = [this](const TvrxWSConnectionPtr& c, bool& accept) {
    OnServerUnknownProtocolEvent(c, accept);
  };
  // A write to a client only queues the message; the client's connection thread
  // writes its queue out, so the broadcast of a line never waits for a client.
  server->QueueOptions().Text.Level = qmLevel0;
  server->QueueOptions().Binary.Level = qmLevel0;
  // A client that breaks the rules (a message over the size limit, a text that is not
  // UTF-8) learns why from the close code, as the console's own client tells a server.
  server->Options().CleanDisconnect = true;
  FServer = std::move(server);
  return *FServer;
}

void TvrxCommandLog::FreeServer() {
  IdSetConnectCheck(nullptr);
  // The lines already queued for the clients (the last ones of the link closed at the
  // end among them) go out before the server stops: each connection thread writes its
  // queue; a client that does not read is given up on after kFlushAtEndMs.
  if (FServer) {
    const int64_t deadline = vrxMonotonicMs() + kFlushAtEndMs;
    for (;;) {
      bool waiting = false;
      for (const TvrxWSConnectionServerPtr& connection : FServer->ConnectionList())
        if (!connection->Disconnected() && connection->QueuedCount(qmLevel0) > 0) waiting = true;
      if (!waiting || vrxMonotonicMs() >= deadline) break;
      TThread::Sleep(5);
    }
  }
  TComponentPtr<TvrxShellServer> server;
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    server = std::move(FServer);
  }
  server.reset();
}

std::vector<TvrxWSConnectionServerPtr> TvrxCommandLog::BroadcastLine(TvrxShellServer& aServer,
                                                                     const std::string& aLine) {
  std::vector<TvrxWSConnectionServerPtr> behind;
  std::map<std::string, TClientBacklog> backlogs;
  const std::string none;
  const TvrxStringList nobody;
  const TvrxWSBroadcastFilter everyone{none, none, nobody, nobody, false};
  const std::vector<TvrxWSConnectionServerPtr> connections = aServer.ConnectionList();
  for (const TvrxWSConnectionServerPtr& connection : connections) {
    // A plain TCP client gets its lines from the moment it was taken as one (its early
    // lines were queued then), before the server has finished setting it up.
    const TwsTransport transport = connection->Transport.load();
    if (transport == trpTCP ? connection->Disconnected()
                            : transport == trpHTTP2 || !vrxIsBroadcastTarget(*connection, everyone))
      continue;
    const std::string guid = connection->Guid();
    TClientBacklog& backlog = backlogs[guid];
    if (auto known = FBacklogs.find(guid); known != FBacklogs.end()) backlog = std::move(known->second);
    // Only these lines are queued on the connection, in order: those its thread has
    // taken are the oldest.
    const size_t queued = size_t(std::max(connection->QueuedCount(qmLevel0), 0));
    while (backlog.Sizes.size() > queued) {
      backlog.Bytes -= backlog.Sizes.front();
      backlog.Sizes.pop_front();
    }
    // What the client has not taken yet: lines still queued, and the bytes of the one
    // its thread is writing. While that thread runs the client's own commands it
    // cannot write them: the client is not judged by them then.
    uint64_t limit = kMaxClientBacklogBytes;
    if (auto run = FRuns.find(guid);
        run != FRuns.end() && (run->second.Running > 0 || vrxMonotonicMs() - run->second.EndedMs < kRunningGraceMs))
      limit = kMaxRunningClientBacklogBytes;
    if (backlog.Bytes + connection->PendingSendBytes() > limit) {
      behind.push_back(connection);
      backlogs.erase(guid);
      continue;
    }
    const std::string message = connection->Transport.load() == trpTCP ? aLine + "\n" : aLine;
    try {
      connection->WriteData(message, 0, stmNone);
    } catch (const Exception& e) {
      TryWriteConsoleLine(e.Message());
      continue;
    }
    backlog.Sizes.push_back(message.size());
    backlog.Bytes += message.size();
  }
  // Clients that left take their counts along.
  FBacklogs = std::move(backlogs);
  KeepEarlyLine(connections, aLine);
  return behind;
}

void TvrxCommandLog::KeepEarlyLine(const std::vector<TvrxWSConnectionServerPtr>& aConnections,
                                   const std::string& aLine) {
  const uint64_t next = FEarlyFirst + FEarlyLines.size();
  std::map<std::string, uint64_t> undecided;
  if (!FUndecided.empty()) {
    for (const TvrxWSConnectionServerPtr& connection : aConnections) {
      if (connection->Transport.load() != trpUndefined || connection->Disconnected()) continue;
      if (auto known = FUndecided.find(connection->Guid()); known != FUndecided.end()) undecided.insert(*known);
    }
  }
  FUndecided = std::move(undecided);
  uint64_t oldest = kEarlyLinesLost;
  for (const auto& [guid, first] : FUndecided) oldest = std::min(oldest, first);
  if (oldest == kEarlyLinesLost) {
    FEarlyLines.clear();
    FEarlyBytes = 0;
    FEarlyFirst = next;
    return;
  }
  FEarlyLines.push_back(aLine);
  FEarlyBytes += aLine.size() + 1;
  // Lines no undecided client needs, then the oldest beyond the limit: whoever needed
  // those has lost lines.
  while (!FEarlyLines.empty() && (FEarlyFirst < oldest || FEarlyBytes > kMaxClientBacklogBytes)) {
    FEarlyBytes -= FEarlyLines.front().size() + 1;
    FEarlyLines.pop_front();
    ++FEarlyFirst;
  }
  for (auto& [guid, first] : FUndecided)
    if (first < FEarlyFirst) first = kEarlyLinesLost;
}

void TvrxCommandLog::SendLineTo(const TvrxWSConnectionPtr& aConnection, const std::string& aLine) {
  if (!aConnection) return;
  std::lock_guard<std::recursive_mutex> guard(FLogLock);
  const std::string message = aConnection->Transport.load() == trpTCP ? aLine + "\n" : aLine;
  try {
    aConnection->WriteData(message, 0, stmNone);
  } catch (const Exception&) {
    return;  // the client is gone
  }
  // Counted like a broadcast line, so that the lines its thread takes stay in step.
  TClientBacklog& backlog = FBacklogs[aConnection->Guid()];
  backlog.Sizes.push_back(message.size());
  backlog.Bytes += message.size();
}

void TvrxCommandLog::RunRemoteCommand(const TvrxWSConnectionPtr& aConnection, std::string_view aText) {
  const std::string guid = aConnection ? aConnection->Guid() : std::string();
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    ++FRuns[guid].Running;
  }
  std::string error;
  try {
    DoJSON(aText);
  } catch (const Exception& e) {
    error = e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    TClientRun& run = FRuns[guid];
    --run.Running;
    run.EndedMs = vrxMonotonicMs();
  }
  if (error.empty()) return;
  // Printed as the server printed an exception of a client's; the sender learns why
  // its command did nothing, and goes on.
  TryWriteConsoleLine(error);
  SendLineTo(aConnection, ConsoleLineText(R"({"event": "error", "description": ")" + vrxJSONEscape(error) + "\"}"));
}

void TvrxCommandLog::DropClient(const TvrxWSConnectionServerPtr& aConnection) {
  if (aConnection->Disconnected()) return;
  TryWriteConsoleLine("Client " + aConnection->Guid() + " dropped: more than " +
                   std::to_string(kMaxClientBacklogBytes / (1024 * 1024)) + " MiB of output wait for it");
  // At once and without a close frame: a close would wait behind the lines the client
  // does not read. Its connection thread then ends and reports the disconnect.
  aConnection->DisconnectPeer(false);
}

bool TvrxCommandLog::IsServerAddress(const std::string& aHost, int32_t aPort) {
  TIdSocketHandles bindings;
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    if (!FServer) return false;
    bindings = FServer->Bindings();
    // No binding: the server's default one, every interface.
    if (bindings.empty()) bindings.push_back({std::string(), FServer->Port(), Id_IPv4});
  }
  const std::vector<std::string> addresses = IdResolveAddresses(aHost);
  std::vector<std::string> local;
  for (const TIdSocketHandle& binding : bindings) {
    if (binding.Port != aPort) continue;
    const std::vector<std::string> bound = IdResolveAddresses(binding.IP);
    const bool everyInterface = binding.IP.empty() || std::any_of(bound.begin(), bound.end(), [](const auto& a) {
                                  return IdIsUnspecifiedAddress(a);
                                });
    if (everyInterface && local.empty()) local = IdLocalAddresses();
    for (const std::string& address : addresses) {
      // A connect to 0.0.0.0 or :: reaches this machine.
      if (IdIsUnspecifiedAddress(address)) return true;
      const std::vector<std::string>& reached = everyInterface ? local : bound;
      if (std::find(reached.begin(), reached.end(), address) != reached.end()) return true;
      if (everyInterface && IdIsLoopbackAddress(address)) return true;
    }
  }
  return false;
}

// ---- notices (standard output only) ----

void TvrxCommandLog::OnServerConnectEvent(const TvrxWSConnectionPtr& Connection, bool& /*Accept*/) {
  if (Connection) {
    // Whatever it turns out to be, from now on it may be a plain TCP client that
    // listens: it gets the lines printed from here.
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    FUndecided[Connection->Guid()] = FEarlyFirst + FEarlyLines.size();
  }
  if (Connection)
    TryWriteConsoleLine("Client " + Connection->Guid() + " connected from " + Connection->IP());
  else
    TryWriteConsoleLine("Client connected");
}

void TvrxCommandLog::OnServerDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t /*Code*/) {
  if (Connection) {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    FRuns.erase(Connection->Guid());
    FUndecided.erase(Connection->Guid());
  }
  if (Connection)
    TryWriteConsoleLine("Client " + Connection->Guid() + " disconnected from " + Connection->IP());
  else
    TryWriteConsoleLine("Client disconnected");
}

// With many clients, a bare "Message too big" does not say whose message it was.
void TvrxCommandLog::OnServerErrorEvent(const TvrxWSConnectionPtr& Connection, const std::string& Error) {
  TryWriteConsoleLine(Connection ? Error + " (client " + Connection->Guid() + ")" : Error);
}

void TvrxCommandLog::OnServerExceptionEvent(const TvrxWSConnectionPtr& Connection, const Exception& E) {
  OnServerErrorEvent(Connection, E.Message());
}

// ---- remote commands ----

void TvrxCommandLog::OnServerMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text) {
  RunRemoteCommand(Connection, WithoutByteOrderMark(Text));
}

void TvrxCommandLog::OnServerBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  const TBytes& bytes = Data.Bytes();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Connection && Connection->Transport.load() == trpTCP) text = WithoutLineEnd(text);
  RunRemoteCommand(Connection, vrxDecodeUTF8(WithoutByteOrderMark(text)));
}

void TvrxCommandLog::OnServerUnknownProtocolEvent(const TvrxWSConnectionPtr& Connection, bool& Accept) {
  Accept = true;
  if (!Connection) return;
  // A command is a line, as on the console.
  Connection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  Connection->ClearTCPEndOfFrame();
  Connection->AddTCPEndOfFrame('\n');
  // Each client's line is held to the message limit; together they share one budget.
  Connection->PartialMessageBudget = FPartialLines;
  // A client that ends its sending side after its commands (nc -N, a script's
  // shutdown) may still read the lines its commands bring later, such as the
  // "connected" of an "open". It is kept for a while: one that left altogether looks
  // the same until a line reaches it, and its going must not wait for the next line.
  if (auto server = std::dynamic_pointer_cast<TvrxWSConnectionServer>(Connection))
    server->ListenAfterPeerEndMs = kHalfClosedClientKeepMs;
  bool lost = false;
  {
    // Under the output lock: the lines printed while it was undecided go first, and
    // every later line reaches it through the broadcast, which takes it from now on.
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    Connection->Transport = trpTCP;
    if (auto early = FUndecided.find(Connection->Guid()); early != FUndecided.end()) {
      lost = early->second == kEarlyLinesLost;
      for (uint64_t n = early->second; !lost && n < FEarlyFirst + FEarlyLines.size(); ++n)
        SendLineTo(Connection, FEarlyLines[n - FEarlyFirst]);
      FUndecided.erase(early);
    }
  }
  if (auto server = std::dynamic_pointer_cast<TvrxWSConnectionServer>(Connection); server && lost)
    DropClient(server);
}

}  // namespace vrx
