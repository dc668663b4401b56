// The server mode of the command log: the switches, the server, its notices and the
// commands its clients send.
#include "shell/vrxCommand.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {

namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// A plain TCP client's stream is cut at each line feed; the line feed and a CR before
// it are no part of the command.
std::string_view WithoutLineEnd(std::string_view aLine) {
  if (!aLine.empty() && aLine.back() == '\n') aLine.remove_suffix(1);
  if (!aLine.empty() && aLine.back() == '\r') aLine.remove_suffix(1);
  return aLine;
}

}  // namespace

TvrxServerSwitches vrxReadServerSwitches() {
  TvrxServerSwitches switches;
  switches.Enabled = FindCmdLineSwitch("server");
  if (!switches.Enabled) return switches;
  FindCmdLineSwitch("server.ip", switches.Address);
  FindCmdLineSwitch("server.port", switches.Port);
  return switches;
}

int32_t vrxServerPortOf(std::string_view aText) {
  const int32_t port = StrToInt(aText);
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
  FServer = std::move(server);
  return *FServer;
}

void TvrxCommandLog::FreeServer() {
  TComponentPtr<TvrxShellServer> server;
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    server = std::move(FServer);
  }
  server.reset();
}

void TvrxCommandLog::BroadcastLine(TvrxShellServer& aServer, const std::string& aLine) {
  TvrxStringList rawTCP;
  for (const TvrxWSConnectionServerPtr& connection : aServer.ConnectionList())
    if (connection->Transport.load() == trpTCP) rawTCP.push_back(connection->Guid());
  if (rawTCP.empty()) {
    aServer.Broadcast(aLine, std::string(), std::string(), {}, {});
    return;
  }
  aServer.Broadcast(aLine, std::string(), std::string(), rawTCP, {});
  aServer.Broadcast(aLine + "\n", std::string(), std::string(), {}, rawTCP);
}

// ---- notices (standard output only) ----

void TvrxCommandLog::OnServerConnectEvent(const TvrxWSConnectionPtr& Connection, bool& /*Accept*/) {
  if (Connection)
    WriteConsoleLine("Client " + Connection->Guid() + " connected from " + Connection->IP());
  else
    WriteConsoleLine("Client connected");
}

void TvrxCommandLog::OnServerDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t /*Code*/) {
  if (Connection)
    WriteConsoleLine("Client " + Connection->Guid() + " disconnected from " + Connection->IP());
  else
    WriteConsoleLine("Client disconnected");
}

void TvrxCommandLog::OnServerErrorEvent(const TvrxWSConnectionPtr& /*Connection*/, const std::string& Error) {
  WriteConsoleLine(Error);
}

void TvrxCommandLog::OnServerExceptionEvent(const TvrxWSConnectionPtr& /*Connection*/, const Exception& E) {
  WriteConsoleLine(E.Message());
}

// ---- remote commands ----

void TvrxCommandLog::OnServerMessageEvent(const TvrxWSConnectionPtr& /*Connection*/, const std::string& Text) {
  DoJSON(Text);
}

void TvrxCommandLog::OnServerBinaryEvent(const TvrxWSConnectionPtr& Connection, const TvrxBytesStream& Data) {
  const TBytes& bytes = Data.Bytes();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Connection && Connection->Transport.load() == trpTCP) text = WithoutLineEnd(text);
  if (text.substr(0, kUTF8ByteOrderMark.size()) == kUTF8ByteOrderMark) text.remove_prefix(kUTF8ByteOrderMark.size());
  DoJSON(vrxDecodeUTF8(text));
}

void TvrxCommandLog::OnServerUnknownProtocolEvent(const TvrxWSConnectionPtr& Connection, bool& Accept) {
  Accept = true;
  if (!Connection) return;
  Connection->Transport = trpTCP;
  // A command is a line, as on the console.
  Connection->TCPEndOfFrameScanBuffer = eofScanAllBytes;
  Connection->ClearTCPEndOfFrame();
  Connection->AddTCPEndOfFrame('\n');
}

}  // namespace vrx
