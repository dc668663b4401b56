#include "shell/vrxCommand.h"

#include <cstdint>
#include <limits>

#include "core/base/vrxBase_Encoding.h"
#include "core/wire/vrxWebSocket_UTF8.h"
#include "platform/net/Resolve.h"
#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {

TvrxCommandLog::TvrxCommandLog(TComponent* aOwner) : TComponent(aOwner) {}

TvrxCommandLog::~TvrxCommandLog() = default;

void TvrxCommandLog::BeforeDestroy() {
  // Runs as the program ends: nothing may leave it.
  try {
    FreeServer();
  } catch (...) {
  }
  TComponent::BeforeDestroy();
}

bool TvrxCommandLog::IsOff(std::string_view aText) { return UpperCase(aText) == "OFF"; }

bool TvrxCommandLog::IsOn(std::string_view aText) { return UpperCase(aText) == "ON"; }

void TvrxCommandLog::DoLog(std::string_view aText) {
  // Clients get exactly what standard output shows, in the same order.
  const std::string line = ConsoleLineText(aText);
  std::vector<TvrxWSConnectionServerPtr> behind;
  {
    std::lock_guard<std::recursive_mutex> guard(FLogLock);
    // A line that standard output did not take ends the program (the main thread
    // learns it from the failure's record); the clients get no line it lacks.
    if (!TryWriteConsoleLine(line)) return;
    if (FServer) behind = BroadcastLine(*FServer, line);
  }
  for (const TvrxWSConnectionServerPtr& connection : behind) DropClient(connection);
}

void TvrxCommandLog::DoJSON(std::string_view aText) {
  std::lock_guard<std::recursive_mutex> guard(FCommandLock);
  IvrxJSON json = GetJSON();
  json->Read(aText);
  if (json->LastRead() == jrNothing) return;  // no command at all (plain text, an empty line)
  // RFC 8259 8.1: JSON text is UTF-8. A command whose bytes are not stands for no text
  // (a decoder would refuse it or read other characters into it): refused whole.
  if (!IsValidUTF8(aText)) {
    DoLog(kCommandNotUTF8Line);
    return;
  }
  switch (json->LastRead()) {
    case jrNothing: return;
    case jrCut:
    case jrTolerated:
      // What the reader kept of a cut text is another command than the one typed:
      // arguments without their deepest levels, a command without its later members.
      // Nor is a text that is not JSON (a missing comma, say) run as the reader took it.
      DoLog(kCommandCutLine);
      return;
    case jrWhole: break;
  }
  DoProcessJSON();
}

namespace {

constexpr const char* kServerSecurityHelp =
    "[security] every client of the server runs commands on this console, without authentication or "
    "encryption: without -server.ip only this machine reaches it; give another address only when every "
    "machine that reaches it is trusted";

}  // namespace

void TvrxCommandLog::DoHelp() {
  WriteConsoleLine("***TCP Server***");
  WriteConsoleLine("***Start application using the following parameters***");
  WriteConsoleLine("[enable server on port 8080] -server");
  WriteConsoleLine("[enable server on port 4000] -server -server.port 4000");
  WriteConsoleLine("[enable server on ip 192.168.1.1 and port 5000] -server -server.ip 192.168.1.1 -server.port 5000");
  WriteConsoleLine("[accept at most 100 connections at once] -server -server.connections 100");
  WriteConsoleLine(kServerSecurityHelp);
  WriteConsoleLine("");
  WriteConsoleLine("");
}

void TvrxCommandLog::Initialize() {
  const TvrxServerSwitches switches = vrxReadServerSwitches();
  if (!switches.Enabled) return;
  // The port is checked before anything starts, so a bad port ends the program with
  // its error right after the banner.
  const int32_t port = vrxServerPortOf(switches.Port);
  const int32_t connections =
      switches.Connections.empty() ? vrxDefaultServerConnections() : vrxServerConnectionsOf(switches.Connections);
  TvrxShellServer& server = GetServer();
  // Idle clients must never take every descriptor: the console's own "open" and its
  // other clients would fail until they leave.
  server.SetMaxConnections(connections);
  server.OnConnectionRefused = [connections](const std::string& aPeerIP) {
    TryWriteConsoleLine("Client from " + aPeerIP + " refused: " + std::to_string(connections) +
                        " connections are open, the server's limit");
  };
  // "*" listens on every interface (the server's default binding).
  if (switches.Address != "*") {
    const TIdIPVersion version = switches.Address.find(':') != std::string::npos ? Id_IPv6 : Id_IPv4;
    server.Bindings().push_back({switches.Address, port, version});
  }
  server.SetPort(port);
  server.SetActive(true);
  // "open" refuses the server's addresses by name; whatever else may send the client
  // there (a redirect, a watchdog reconnect, the address a hub's negotiation answer
  // names) meets this check at the connect itself.
  IdSetConnectCheck([this](const std::string& aNumeric, int32_t aPort) {
    if (!IsServerAddress(aNumeric, aPort)) return std::string();
    const std::string host = aNumeric.find(':') != std::string::npos ? "[" + aNumeric + "]" : aNumeric;
    return "Refused to connect to " + host + ":" + std::to_string(aPort) + ": it is this console's own server";
  });
  DoLog("Server Listening on " + switches.Address + ":" + switches.Port);
  if (!vrxIsLoopbackAddressText(switches.Address))
    WriteConsoleLine(vrxServerExposedWarning(switches.Address, switches.Port));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

IvrxJSON TvrxCommandLog::GetJSON() {
  if (!FJSON) FJSON = vrxCreateJSON();
  return FJSON;
}

IvrxJSON TvrxCommandLog::GetJSONParent(const IvrxObjectJSON& aParent) {
  return aParent ? aParent->GetJSONObject() : GetJSON();
}

IvrxObjectJSON TvrxCommandLog::GetJSONNode(std::string_view aName, const IvrxObjectJSON& aParent) {
  IvrxJSON object = GetJSONParent(aParent);
  if (!object) return nullptr;
  // The names are read where they stand: only the member found is made an object (a
  // command of many members costs no object each).
  int found = -1;
  const int count = object->GetCount();
  for (int i = 0; i < count; ++i) {
    std::string_view name;
    if (!object->MemberName(i, name)) continue;
    // Most names hold no escape: compared as they stand.
    if (name.find('\\') == std::string_view::npos ? name == aName : DecodeJSONText(name) == aName) found = i;
  }
  return found < 0 ? nullptr : object->GetItem(found);
}

std::string TvrxCommandLog::GetJSONWord(std::string_view aName) {
  return DecodeJSONText(GetJSONValue(aName).AsString());
}

bool TvrxCommandLog::HasLoneSurrogate(std::string_view aText) {
  auto unit = [&](size_t i) -> int {  // the code unit of a \uXXXX at i, or -1
    if (i + 6 > aText.size() || aText[i] != '\\' || aText[i + 1] != 'u') return -1;
    int value = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      const int d = HexDigit(aText[k]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  };
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\') continue;
    const int first = unit(i);
    if (first < 0) {
      ++i;  // another escape: its second character is no start of one
      continue;
    }
    if (first >= 0xDC00 && first <= 0xDFFF) return true;
    if (first >= 0xD800 && first <= 0xDBFF) {
      const int second = unit(i + 6);
      if (second < 0xDC00 || second > 0xDFFF) return true;
      i += 11;
      continue;
    }
    i += 5;
  }
  return false;
}

Variant TvrxCommandLog::GetJSONValue(std::string_view aName, const IvrxObjectJSON& aParent) {
  IvrxObjectJSON node = GetJSONNode(aName, aParent);
  if (!node) return Variant();
  switch (node->GetJSONType()) {
    case vrxJSONObject: return Variant(node->GetJSONObject()->Text());
    case vrxJSONList: {
      IvrxJSON child = node->GetJSONObject();
      child->SetIsArray(true);
      return Variant(child->Text());
    }
    default: return node->GetValue();
  }
}

std::string TvrxCommandLog::DecodeJSONText(std::string_view aText) { return vrxJSONUnescape(aText); }

int32_t TvrxCommandLog::LenientStrToInt(std::string_view aText) {
  size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t')) ++i;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) negative = aText[i++] == '-';
  int base = 10;
  if (i < aText.size() && aText[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < aText.size() && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < aText.size(); ++i) {
    const int d = HexDigit(aText[i]);
    if (d < 0 || d >= base) break;
    value = value * base + d;
    if (value > kLimit) value = kLimit;  // held, not wrapped
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return int32_t(value);
}

}  // namespace vrx
