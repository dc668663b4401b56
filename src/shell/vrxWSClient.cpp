#include "shell/vrxWSClient.h"

#include "connections/client/vrxWebSocket_Client_Handshake.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/wire/vrxWebSocket_Frame.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vrx {

TvrxCommandLog_WSClient::~TvrxCommandLog_WSClient() {
  try {
    FreeClient();
  } catch (...) {
    // Nothing leaves a destructor; the client reports its own failures as lines.
  }
}

void TvrxCommandLog_WSClient::CloseClient() {
  if (!FClient) return;
  // A peer should see a normal closure, not a dropped link, when the program ends.
  FClient->Options().CleanDisconnect = true;
  FClient->Disconnect(kExitCloseWaitMs);
}

void TvrxCommandLog_WSClient::BeforeDestroy() {
  // The link closes while the server still runs: its last lines (the disconnect at
  // EXIT or a stop signal) go to the server's clients as to standard output.
  try {
    CloseClient();
  } catch (...) {
  }
  TvrxCommandLog::BeforeDestroy();
}

void TvrxCommandLog_WSClient::FreeClient() {
  CloseClient();
  FClient.reset();
}

TvrxWebSocketClient& TvrxCommandLog_WSClient::GetClient() {
  if (!FClient) {
    FClient = TComponent::Create<TvrxWebSocketClient>();
    FClient->OnConnect = [this](const TvrxWSConnectionPtr& c) { OnClientConnectEvent(c); };
    FClient->OnMessage = [this](const TvrxWSConnectionPtr& c, const std::string& t) { OnClientMessageEvent(c, t); };
    FClient->OnError = [this](const TvrxWSConnectionPtr& c, const std::string& e) { OnClientErrorEvent(c, e); };
    FClient->OnException = [this](const TvrxWSConnectionPtr& c, const Exception& e) { OnClientExceptionEvent(c, e); };
    FClient->OnDisconnect = [this](const TvrxWSConnectionPtr& c, int32_t code) { OnClientDisconnectEvent(c, code); };
    FClient->TLSOptions().IOHandler = iohSChannel;
    FClient->TLSOptions().Version = tls1_2;
  }
  return *FClient;
}

void TvrxCommandLog_WSClient::LogError(std::string_view aText) {
  DoLog(R"({"event": "error", "description": ")" + vrxJSONEscape(aText) + "\"}");
}

void TvrxCommandLog_WSClient::DoClose(const IvrxObjectJSON& aParams) {
  TvrxWebSocketClient& client = GetClient();
  // A code is a whole JSON number; a value of another kind ("1000", 1000.7) is not
  // read, and the command does nothing.
  IvrxObjectJSON codeNode = aParams ? GetJSONNode("code", aParams) : nullptr;
  int32_t code = 0;
  if (codeNode) {
    if (codeNode->GetJSONType() != vrxJSONNumber) return;
    const double value = std::strtod(codeNode->GetValue().AsString().c_str(), nullptr);
    if (value != std::floor(value)) return;
    // Far outside every code either way: held, not wrapped.
    code = int32_t(std::clamp(value, -1.0, 65536.0));
  }
  TvrxWSConnectionClientPtr connection = client.GetConnection();
  // Without a link the watchdog may still be retrying one that dropped (or could not
  // be opened): a close the user asked for stops it as well.
  if (!client.GetActive() || code < 1 || !connection) {
    client.SetActive(false);
    return;
  }
  // A raw TCP link has no close frame: closing it only drops the link, whatever code.
  // RFC 6455 7.4: 1004-1006 and 1015 "MUST NOT be set as a status code in a Close
  // control frame by an endpoint"; the other codes are unassigned or reserved.
  if (connection->Transport.load() != trpTCP && !IsValidCloseCode(code)) {
    LogError("Close code " + std::to_string(code) + " cannot be sent (1000-1003, 1007-1014 or 3000-4999)");
    return;
  }
  // A link still being opened has no close handshake to run: it ends as with a plain
  // close (the watchdog disarmed, one disconnected line).
  if (!connection->Enabled()) {
    client.SetActive(false);
    return;
  }
  // A close the user asked for is no drop: the watchdog stays off until the next
  // "open" arms it again.
  client.SetWatchDogArmed(false);
  connection->Close(code);
}

namespace {

constexpr const char* kTextNotUTF8 = "Error writing message The text is not valid UTF-8.";

constexpr const char* kNoURL =
    R"(No URL to open: give one in "url", e.g. {"message":"open", "params":{"url": "ws://127.0.0.1:8765/"}})";

}  // namespace

void TvrxCommandLog_WSClient::DoOpen(const IvrxObjectJSON& aParams) {
  TvrxWebSocketClient& client = GetClient();
  const std::string url = DecodeJSONText(GetJSONValue("url", aParams).AsString());
  if (!url.empty()) {
    // Changing the URL under a live connection (or one still being opened) would
    // leave it pointing elsewhere than the connection it describes; the user closes
    // first.
    if (client.GetActive() || client.StartPending()) {
      LogError("Already connected; close the connection before opening " + url);
      return;
    }
    // A URL the client refuses (an unknown scheme or none, a bad port) is the
    // command's error, not the program's end.
    try {
      client.SetURL(url);
    } catch (const Exception& e) {
      LogError(e.Message());
      return;
    }
  } else if (client.Host.empty()) {
    // No URL now and none before: the client's own word for it ("A host name is
    // required.") does not say what to type.
    LogError(kNoURL);
    return;
  }
  // Every line the console prints would come back from its own server as a message,
  // and be printed again, larger, for ever.
  if (IsServerAddress(client.Host, client.Port)) {
    LogError("Refused to open " + vrxBracketHost(client.Host) + ":" + std::to_string(client.Port) +
             ": it is this console's own server");
    // Nothing else activates it later either (a hub reconnect, a watchdog).
    client.Host.clear();
    return;
  }
  // The user's open is no reconnect: the watchdog's back-off of the links before it
  // does not hold it.
  client.RestartReconnectPacing();
  ActivateClient(client);
}

void TvrxCommandLog_WSClient::ActivateClient(TvrxWebSocketClient& aClient) { aClient.SetActive(true); }

void TvrxCommandLog_WSClient::DoWrite(const std::string& aText) {
  TvrxWebSocketClient& client = GetClient();
  // The client says nothing about a write without a connection (it reports one made
  // before the handshake completed); the command still cannot be carried out.
  if (!client.GetConnection()) {
    LogError("Not connected: open a connection before writing");
    return;
  }
  client.WriteData(aText);
}

void TvrxCommandLog_WSClient::DoTimerOptions(const IvrxObjectJSON& aParams, std::string_view aName,
                                             TvrxSetting<bool>& aEnabled, TvrxSetting<int32_t>& aInterval) {
  IvrxObjectJSON options = aParams ? GetJSONNode(aName, aParams) : nullptr;
  if (!options) return;
  IvrxObjectJSON node = GetJSONNode("interval", options);
  int64_t interval = 0;
  if (node && node->GetJSONType() == vrxJSONNumber) {
    // Any JSON number (3e1, 30.0, 1E1) is read as the number it is; one that is no
    // whole count of seconds within the timers' range is the command's error.
    const std::string text = node->GetValue().AsString();
    const double value = std::strtod(text.c_str(), nullptr);
    if (value > kMaxIntervalSeconds) {
      LogError(std::string(aName) + " interval " + text + " is over the limit of " +
               std::to_string(kMaxIntervalSeconds) + " seconds");
      return;
    }
    if (value < 0 || value != std::floor(value)) {
      LogError(std::string(aName) + " interval " + text + " is not a whole number of seconds from 0 to " +
               std::to_string(kMaxIntervalSeconds));
      return;
    }
    interval = int64_t(value);
  } else {
    // A text is converted as the run-time library converts it ("ten" raises).
    interval = GetJSONValue("interval", options).AsInt64();
    if (interval > kMaxIntervalSeconds) {
      LogError(std::string(aName) + " interval " + std::to_string(interval) + " is over the limit of " +
               std::to_string(kMaxIntervalSeconds) + " seconds");
      return;
    }
  }
  if (interval > 0) aInterval = int32_t(interval);
  const std::string enabled = GetJSONValue("enabled", options).AsString();
  if (enabled != "true" && enabled != "false") return;
  aEnabled = enabled == "true";
  DoLog(R"({"event": "options", "params":{")" + std::string(aName) + R"(": {"enabled": )" + enabled +
        R"(, "interval": )" + std::to_string(aInterval.Get()) + "}}}");
}

void TvrxCommandLog_WSClient::DoProcessJSON() {
  const std::string message = GetJSONWord("message");
  IvrxObjectJSON params = GetJSONNode("params");
  if (message == "close") {
    DoClose(params);
  } else if (message == "open") {
    DoOpen(params);
  } else if (message == "write" || message == "broadcast") {
    const std::string text = GetJSONValue("text", params).AsString();
    // A lone surrogate escape stands for no character UTF-8 can carry: refused as a
    // text that is not valid UTF-8 is, rather than sent as another character.
    if (HasLoneSurrogate(text) && GetClient().GetConnection()) {
      LogError(kTextNotUTF8);
      return;
    }
    DoWrite((message == "broadcast" ? "#vrx_broadcast:" : "") + DecodeJSONText(text));
  } else if (message == "heartbeat") {
    TvrxWebSocketClient& client = GetClient();
    DoTimerOptions(params, "heartbeat", client.HeartBeat().Enabled, client.HeartBeat().Interval);
  } else if (message == "watchdog") {
    TvrxWebSocketClient& client = GetClient();
    DoTimerOptions(params, "watchdog", client.WatchDog().Enabled, client.WatchDog().Interval);
  }
}

void TvrxCommandLog_WSClient::OnClientConnectEvent(const TvrxWSConnectionPtr&) { DoLog(R"({"event": "connected"})"); }

void TvrxCommandLog_WSClient::OnClientMessageEvent(const TvrxWSConnectionPtr&, const std::string& Text) {
  DoLog(R"({"event": "message", "text": ")" + vrxJSONEscape(Text) + "\"}");
}

void TvrxCommandLog_WSClient::OnClientErrorEvent(const TvrxWSConnectionPtr&, const std::string& Error) {
  LogError(Error);
}

void TvrxCommandLog_WSClient::OnClientExceptionEvent(const TvrxWSConnectionPtr&, const Exception& E) {
  LogError(E.Message());
}

void TvrxCommandLog_WSClient::OnClientDisconnectEvent(const TvrxWSConnectionPtr&, int32_t Code) {
  DoLog(R"({"event": "disconnected", "code": )" + std::to_string(Code) + "}");
}

void TvrxCommandLog_WSClient::DoHelp() {
  TvrxCommandLog::DoHelp();
  WriteConsoleLine("***vrxWebSocketClient usage***");
  WriteConsoleLine("***BASICS***");
  WriteConsoleLine(R"([open a new websocket connection] {"message":"open", "params":{"url": "ws://127.0.0.1:8765/"}})");
  WriteConsoleLine(R"([open a new tcp connection] {"message":"open", "params":{"url": "tcp://127.0.0.1:5000"}})");
  WriteConsoleLine(R"([send a message to server] {"message":"write", "params":{"text": "My First Message"}})");
  WriteConsoleLine(
      R"([broadcast a message to all clients] {"message":"broadcast", "params":{"text": "My First Message"}})");
  WriteConsoleLine(R"([close connection] {"message":"close"})");
  WriteConsoleLine(R"([close connection with code] {"message":"close", "params":{"code": 1000}})");
  WriteConsoleLine("");
  WriteConsoleLine("***OPTIONS***");
  WriteConsoleLine(
      R"([enable heartbeat every 30 seconds] {"message":"heartbeat", "params":{"heartbeat":{"enabled": true, "interval": 30}}})");
}

}  // namespace vrx
