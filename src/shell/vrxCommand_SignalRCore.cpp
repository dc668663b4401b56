/*
 * Carries commands whose "protocol" is "signalrcore" to a SignalR Core API that is attached to the
 * command log's client, and turns that API's events back into one-line JSON records written
 * through DoLog. One command log lives in a function-local static: GetCommandLog creates it on
 * first use and FreeCommandLog destroys it. GetSignalRCore creates the API the first time it is
 * needed, points each API event at a handler of this log, and then attaches the API to the client.
 * DoProcessJSON hands commands with any other protocol to the base class. Hub commands are checked
 * for their parameters and for a live session before anything is sent, and a failed check becomes
 * an "error" line.
 */
#include "shell/vrxCommand_SignalRCore.h"

#include "core/base/vrxBase_Encoding.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {

namespace {

// Empty until GetCommandLog fills it; FreeCommandLog resets the same pointer, so both functions
// always see one shared instance.
TComponentPtr<TvrxCommandLog_SignalRCore>& CommandLogInstance() {
  static TComponentPtr<TvrxCommandLog_SignalRCore> instance;
  return instance;
}

// kLineStart and kProtocol are the fixed halves that HubLine puts around an event name;
// kNoHubSession and kNoTarget are the texts of the exceptions thrown by requireSession and
// requireTarget.
constexpr const char* kLineStart = R"({"event":")";
constexpr const char* kNoHubSession =
    "Not connected to the hub: give its path with \"options\", then \"open\", and wait for the \"connect\" line";
constexpr const char* kNoTarget = "\"target\" is missing: name the hub method to invoke";
constexpr const char* kProtocol = R"(", "protocol": "signalrcore", "params":{)";

// aParams must already be escaped key/value text. For example, HubLine("close", "\"reason\":
// \"x\"") gives {"event":"close", "protocol": "signalrcore", "params":{"reason": "x"}}.
std::string HubLine(std::string_view aEvent, std::string_view aParams) {
  std::string line = kLineStart;
  line.append(aEvent).append(kProtocol).append(aParams).append("}}");
  return line;
}

// A string from a hub record, kept in its escaped form (as the hub wrote it) with
// whatever could break the line or reach the terminal escaped: a hub may send raw
// control characters inside its strings.
std::string Esc(const std::string& aEscapedForm) { return ConsoleEscapedFormText(aEscapedForm); }

// A received value in its escaped form: a string as above, any other kind (JSON
// text) escaped so that it stays inside the line's string.
std::string ValueText(const std::string& aText, TvrxJSONtype aType) {
  // A number such as 5 arrives as the text 5 and is written inside quotes, so a reader tells the
  // kind apart only through the original command.
  return aType == vrxJSONString ? Esc(aText) : vrxJSONEscape(aText);
}

}  // namespace

// After FreeCommandLog, the next call builds a fresh instance with no API and no hub settings.
TvrxCommandLog_SignalRCore& GetCommandLog() {
  auto& instance = CommandLogInstance();
  if (!instance) instance = TComponent::Create<TvrxCommandLog_SignalRCore>();
  return *instance;
}

// Destroys the instance; its destructor closes the hub session first.
void FreeCommandLog() { CommandLogInstance().reset(); }

TvrxCommandLog_SignalRCore::~TvrxCommandLog_SignalRCore() {
  // The hub session ends while the API is still attached, so it reports the end; the
  // API goes before the client it is attached to. Nothing leaves a destructor.
  try {
    CloseClient();
  } catch (...) {
  }
  // The API is moved into a local before it is destroyed, so FSignalRCore is already empty while
  // the API's destructor runs.
  try {
    auto api = std::move(FSignalRCore);
    api.reset();
  } catch (...) {
  }
}

// The handlers capture this, so the API must not outlive this log; the destructor releases it
// explicitly. Every hub command reaches the API through this method, so the first command creates
// it.
TvrxWSAPI_SignalRCore& TvrxCommandLog_SignalRCore::GetSignalRCore() {
  if (!FSignalRCore) {
    FSignalRCore = TComponent::Create<TvrxWSAPI_SignalRCore>();
    TvrxWSAPI_SignalRCore& api = *FSignalRCore;
    api.OnSignalRCoreBeforeConnect = [this](TComponent* s, std::string& id) { OnSignalRCoreBeforeConnectEvent(s, id); };
    api.OnSignalRCoreConnect = [this](TComponent* s, const TSignalRCore_Connect& r) { OnSignalRCoreConnectEvent(s, r); };
    api.OnSignalRCoreInvocation = [this](TComponent* s, const TSignalRCore_Invocation& r) {
      OnSignalRCoreInvocationEvent(s, r);
    };
    api.OnSignalRCoreStreamInvocation = [this](TComponent* s, const TSignalRCore_Invocation& r) {
      OnSignalRCoreStreamInvocationEvent(s, r);
    };
    api.OnSignalRCoreStreamItem = [this](TComponent* s, const TSignalRCore_StreamItem& r, bool& cancel) {
      OnSignalRCoreStreamItemEvent(s, r, cancel);
    };
    api.OnSignalRCoreCompletion = [this](TComponent* s, const TSignalRCore_Completion& r) {
      OnSignalRCoreCompletionEvent(s, r);
    };
    api.OnSignalRCoreCancelInvocation = [this](TComponent* s, const TSignalRCore_CancelInvocation& r) {
      OnSignalRCoreCancelInvocationEvent(s, r);
    };
    api.OnSignalRCoreKeepAlive = [this](TComponent* s) { OnSignalRCoreKeepAliveEvent(s); };
    api.OnSignalRCoreError = [this](TComponent* s, const TSignalRCore_Error& r) { OnSignalRCoreErrorEvent(s, r); };
    api.OnSignalRCoreClose = [this](TComponent* s, const TSignalRCore_Close& r) { OnSignalRCoreCloseEvent(s, r); };
    api.OnSignalRCoreDisconnect = [this](TComponent* s, int32_t code, const std::string& reason) {
      OnSignalRCoreDisconnectEvent(s, code, reason);
    };
    api.SetClient(&GetClient());
  }
  return *FSignalRCore;
}

// With no API ever created, the base class's behaviour applies unchanged; otherwise only one error
// line is printed, and only if none was printed already.
void TvrxCommandLog_SignalRCore::LogOpenEndedWithoutLink(bool aErrorPrinted) {
  if (!FSignalRCore) return TvrxCommandLog_WSAPI::LogOpenEndedWithoutLink(aErrorPrinted);
  // The hub's lines stand for the client's: its failures are error lines.
  if (!aErrorPrinted) LogError(S_ERROR_SIGNALR_PREPARE_CANCELLED);
}

// Uses the same record shape as the hub's own error events, so a rejected command and a hub error
// look alike to a client.
void TvrxCommandLog_SignalRCore::LogSignalRCoreError(std::string_view aText) {
  DoLog(HubLine("error", R"("description": ")" + vrxJSONEscape(aText) + "\""));
}

// Only EArgumentException and EConvertError are turned into error lines; any other exception
// passes on to the caller.
void TvrxCommandLog_SignalRCore::DoProcessJSON() {
  if (GetJSONWord("protocol") != "signalrcore") {
    TvrxCommandLog_WSAPI::DoProcessJSON();
    return;
  }
  const std::string message = GetJSONWord("message");
  IvrxObjectJSON params = GetJSONNode("params");
  try {
    DoSignalRCoreCommand(message, params);
  } catch (const EArgumentException& e) {
    LogSignalRCoreError(e.Message());
  } catch (const EConvertError& e) {
    LogSignalRCoreError(e.Message());
  }
}

void TvrxCommandLog_SignalRCore::DoSignalRCoreCommand(const std::string& aMessage, const IvrxObjectJSON& aParams) {
  // Reads a parameter as a string and decodes its JSON escapes.
  auto text = [&](std::string_view aName) { return DecodeJSONText(GetJSONValue(aName, aParams).AsString()); };
  // A result or an item keeps the JSON kind it has in the command: 5 stays a number,
  // an object an object, a string a string (whatever it looks like).
  auto value = [&](std::string_view aName, TvrxJSONtype& aType) -> std::string {
    // For example, "item": 5 gives type number and text 5; "item": "5" gives type string and text
    // 5; a missing item gives an empty string of string type.
    IvrxObjectJSON node = GetJSONNode(aName, aParams);
    aType = node ? node->GetJSONType() : vrxJSONString;
    switch (aType) {
      case vrxJSONObject:
      case vrxJSONList: return GetJSONValue(aName, aParams).AsString();
      case vrxJSONNull: return "null";
      case vrxJSONNumber:
      case vrxJSONBoolean: return node->GetValue().AsString();
      default: aType = vrxJSONString; return node ? DecodeJSONText(node->GetValue().AsString()) : std::string();
    }
  };
  // Arguments are a JSON array as typed; missing arguments are an empty list.
  auto arguments = [&]() -> std::string {
    // A missing "arguments" gives an empty string; "arguments": "x" throws; ["a","b"] returns its
    // JSON text unchanged.
    IvrxObjectJSON node = GetJSONNode("arguments", aParams);
    if (!node) return std::string();
    if (node->GetJSONType() != vrxJSONList) throw EArgumentException("\"arguments\" must be a JSON array");
    return GetJSONValue("arguments", aParams).AsString();
  };

  // The API sends nothing without a hub session and says nothing of it: the command
  // that cannot be carried out says so.
  auto requireSession = [&] {
    // A session needs an enabled client connection and a finished handshake, so commands sent
    // between "open" and the "connect" line fail here.
    TvrxWSAPI_SignalRCore& api = GetSignalRCore();
    TvrxWSConnectionClientPtr connection = GetClient().GetConnection();
    if (!connection || !connection->Enabled() || api.HandshakePending())
      throw EArgumentException(kNoHubSession);
  };
  auto requireTarget = [&](const std::string& aTarget) {
    if (aTarget.empty()) throw EArgumentException(kNoTarget);
  };

  // An empty or missing hub is ignored without any line; the hub is stored decoded but logged in
  // its escaped form.
  if (aMessage == "options") {
    const std::string hub = GetJSONValue("hub", aParams).AsString();
    if (hub.empty()) return;
    GetSignalRCore().SignalRCore().Hub = DecodeJSONText(hub);
    DoLog(R"({"event": "options", "protocol": "signalrcore", "params":{"hub": ")" + Esc(hub) + "\"}}");
  } else if (aMessage == "invoke") {
    // The checks run in this order: a non-array "arguments" is reported before a missing target,
    // and both before a missing session.
    const std::string args = arguments();
    const std::string target = text("target");
    requireTarget(target);
    requireSession();
    GetSignalRCore().DoWriteInvocation(target, args, text("id"));
  } else if (aMessage == "invokestream") {
    const std::string args = arguments();
    const std::string target = text("target");
    requireTarget(target);
    requireSession();
    GetSignalRCore().DoWriteStreamInvocation(target, args, text("id"));
  } else if (aMessage == "cancelinvocation") {
    const std::string id = text("id");
    // The id is checked before the session, so a command without an id reports that even while
    // disconnected.
    vrxSignalRCoreRequireId(id);
    requireSession();
    GetSignalRCore().CancelInvocation(id);
  } else if (aMessage == "streamitem") {
    const std::string id = text("id");
    vrxSignalRCoreRequireId(id);
    TvrxJSONtype type;
    // The item's JSON kind travels with it to StreamItem, so a number is sent as a number and not
    // as a string.
    const std::string item = value("item", type);
    requireSession();
    GetSignalRCore().StreamItem(id, item, type);
  } else if (aMessage == "completionresult") {
    const std::string id = text("id");
    vrxSignalRCoreRequireId(id);
    TvrxJSONtype type;
    const std::string result = value("result", type);
    requireSession();
    GetSignalRCore().CompletionResult(id, result, type);
  } else if (aMessage == "completionerror") {
    const std::string id = text("id");
    vrxSignalRCoreRequireId(id);
    requireSession();
    GetSignalRCore().CompletionError(id, text("error"));
  } else if (aMessage == "close") {
    requireSession();
    // Needs a session; the reason text is passed on decoded.
    GetSignalRCore().Close(text("reason"));
  } else if (aMessage == "reconnect") {
    // Runs without a session check. A message that matches no branch does nothing and logs
    // nothing.
    GetSignalRCore().ReConnect(text("connectionid"));
  }
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreBeforeConnectEvent(TComponent*, std::string& ConnectionId) {
  DoLog(HubLine("beforeconnect", R"("connectionid": ")" + Esc(ConnectionId) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreConnectEvent(TComponent*, const TSignalRCore_Connect& Connect) {
  // OpenEnded runs before the "connect" line is logged; the disconnect handler follows the same
  // order.
  OpenEnded();
  DoLog(HubLine("connect", R"("connectionid": ")" + Esc(Connect.ConnectionId) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreInvocationEvent(TComponent*, const TSignalRCore_Invocation& Invocation) {
  // Target and id keep the hub's escaped form through Esc, while Arguments, a whole JSON text, is
  // escaped into one string value.
  DoLog(HubLine("invocation", R"("target": ")" + Esc(Invocation.Target) + R"(", "arguments": ")" +
                                  vrxJSONEscape(Invocation.Arguments) + R"(", "id": ")" +
                                  Esc(Invocation.InvocationId) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreStreamInvocationEvent(TComponent*,
                                                                    const TSignalRCore_Invocation& Invocation) {
  DoLog(HubLine("streaminvocation", R"("target": ")" + Esc(Invocation.Target) + R"(", "arguments": ")" +
                                        vrxJSONEscape(Invocation.Arguments) + R"(", "id": ")" +
                                        Esc(Invocation.InvocationId) + "\""));
}

// The cancel flag is never set here, so logging an item never stops the stream.
void TvrxCommandLog_SignalRCore::OnSignalRCoreStreamItemEvent(TComponent*, const TSignalRCore_StreamItem& StreamItem,
                                                              bool&) {
  DoLog(HubLine("streamitem", R"("id": ")" + Esc(StreamItem.InvocationId) + R"(", "item": ")" +
                                  ValueText(StreamItem.Item, StreamItem.ItemType) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreCompletionEvent(TComponent*, const TSignalRCore_Completion& Completion) {
  // A non-empty error chooses the error form; otherwise the result is logged together with its
  // JSON kind.
  if (!Completion.Error.empty())
    DoLog(HubLine("completion", R"("error": ")" + Esc(Completion.Error) + R"(", "id": ")" +
                                    Esc(Completion.InvocationId) + "\""));
  else
    DoLog(HubLine("completion", R"("result": ")" + ValueText(Completion.Result, Completion.ResultType) +
                                    R"(", "id": ")" + Esc(Completion.InvocationId) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreCancelInvocationEvent(
    TComponent*, const TSignalRCore_CancelInvocation& CancelInvocation) {
  DoLog(HubLine("cancelinvocation", R"("invocationid": ")" + Esc(CancelInvocation.InvocationId) + "\""));
}

// Keep-alive messages produce no line.
void TvrxCommandLog_SignalRCore::OnSignalRCoreKeepAliveEvent(TComponent*) {}

void TvrxCommandLog_SignalRCore::OnSignalRCoreErrorEvent(TComponent*, const TSignalRCore_Error& Error) {
  DoLog(HubLine("error", R"("description": ")" + vrxJSONEscape(Error.Error) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreCloseEvent(TComponent*, const TSignalRCore_Close& Close) {
  // The close message's error text is written under the key "reason".
  DoLog(HubLine("close", R"("reason": ")" + Esc(Close.Error) + "\""));
}

void TvrxCommandLog_SignalRCore::OnSignalRCoreDisconnectEvent(TComponent*, int32_t CloseCode,
                                                              const std::string& CloseReason) {
  OpenEnded();
  // The close code goes out as an unquoted number and the reason as an escaped string.
  DoLog(HubLine("disconnect", R"("closecode": )" + std::to_string(CloseCode) + R"(, "closereason": ")" +
                                  vrxJSONEscape(CloseReason) + "\""));
}

// The SignalR Core usage follows the base help, after two blank lines.
void TvrxCommandLog_SignalRCore::DoHelp() {
  TvrxCommandLog_WSAPI::DoHelp();
  WriteConsoleLine("");
  WriteConsoleLine("");
  WriteConsoleLine("***SignalRCoreClient usage***");
  WriteConsoleLine("***BASICS***");
  WriteConsoleLine(
      R"([invoke "SendMessage" method with 2 parameters] {"message": "invoke", "protocol": "signalrcore", "params":{"target": "SendMessage", "arguments":["First","Second"]}})");
  WriteConsoleLine(
      R"([invoke stream "Counter" method with 2 parameters] {"message": "invokestream", "protocol": "signalrcore", "params":{"target": "Counter", "arguments":[10, 50], "id": 2}})");
  WriteConsoleLine(
      R"([Cancel Invocation "2"] {"message": "cancelinvocation", "protocol": "signalrcore", "params":{"id": 2}})");
  WriteConsoleLine(
      R"([Stream Item "Test" Invocation "10"] {"message": "streamitem", "protocol": "signalrcore", "params":{"item": "Test", "id": 10}})");
  WriteConsoleLine(
      R"([Completion Result "OK" Invocation "20"] {"message": "completionresult", "protocol": "signalrcore", "params":{"result": "OK", "id": 20}})");
  WriteConsoleLine(
      R"([Close with error "Closed By Server"] {"message": "close", "protocol": "signalrcore", "params":{"reason": "Closed By Server"}})");
  WriteConsoleLine(
      R"([Reconnect with ConnectionId "100"] {"message": "reconnect", "protocol": "signalrcore", "params":{"connectionid": 100}})");
  WriteConsoleLine("");
  WriteConsoleLine("***OPTIONS***");
  WriteConsoleLine(
      R"([set hub to /ChatHub] {"message": "options", "protocol": "signalrcore", "params":{"hub": "/ChatHub"}})");
}

}  // namespace vrx
