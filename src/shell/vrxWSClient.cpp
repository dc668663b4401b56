#include "shell/vrxWSClient.h"

#include "connections/client/vrxWebSocket_Client_Handshake.h"
#include "connections/client/vrxWebSocket_Client_Texts.h"
#include "core/base/vrxBase_Encoding.h"
#include "core/wire/vrxWebSocket_Frame.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vrx {

void TvrxShellClient::DoActivate() {
  if (ActivationWanted && !ActivationWanted()) return;
  TvrxWebSocketClient::DoActivate();
}

void TvrxShellClient::DoConnected(TvrxWSCustomClient& aTCPClient) {
  TvrxWebSocketClient::DoConnected(aTCPClient);
  // Counted once it returns: a connect cancelled at its end raises through it and
  // made no link.
  FLinksMade.fetch_add(1);
}

TvrxCommandLog_WSClient::~TvrxCommandLog_WSClient() {
  try {
    FreeClient();
  } catch (...) {
    // Nothing leaves a destructor; the client reports its own failures as lines.
  }
}

void TvrxCommandLog_WSClient::CloseClient() {
  if (!FClient) return;
  CancelOpen();
  // A peer should see a normal closure, not a dropped link, when the program ends.
  FClient->Options().CleanDisconnect = true;
  FClient->Disconnect(kExitCloseWaitMs);
  // The open thread prints the outcome of an open it still carries out: it comes
  // before the program's end (and before the server stops, for its clients).
  std::unique_lock lock(FOpenLock);
  FOpenChanged.wait_for(lock, std::chrono::milliseconds(kExitCloseWaitMs),
                        [this] { return FOpenTaken == FOpenHanded && !FOpenBusy; });
}

void TvrxCommandLog_WSClient::BeforeDestroy() {
  // The link closes while the server still runs: its last lines (the disconnect at
  // EXIT or a stop signal) go to the server's clients as to standard output. The open
  // thread goes before any level of this object does: it calls the levels' hooks.
  try {
    CloseClient();
  } catch (...) {
  }
  StopOpenThread();
  TvrxCommandLog::BeforeDestroy();
}

void TvrxCommandLog_WSClient::FreeClient() {
  CloseClient();
  StopOpenThread();
  FClient.reset();
}

void TvrxCommandLog_WSClient::HandOpen() {
  std::lock_guard lock(FOpenLock);
  // The command log is going: no connect starts any more.
  if (FOpenThreadStop) return;
  ++FOpenHanded;
  FOpenUnderWay = true;
  FOpenClosed = false;
  if (!FOpenThread.joinable()) FOpenThread = std::thread([this] { RunOpens(); });
  FOpenChanged.notify_all();
}

void TvrxCommandLog_WSClient::RunOpens() {
  for (;;) {
    bool closed;
    {
      std::unique_lock lock(FOpenLock);
      FOpenChanged.wait(lock, [this] { return FOpenTaken != FOpenHanded || FOpenThreadStop; });
      if (FOpenTaken == FOpenHanded) return;
      FOpenTaken = FOpenHanded;
      FOpenBusy = true;
      closed = FOpenClosed;
      FOpenActivating = !closed;
      FOpenLinksBefore = FClient->LinksMade();
    }
    bool made = false;
    bool errorPrinted = false;
    if (!closed) {
      const uint64_t errors = FErrorLines.load();
      try {
        ActivateClient(*FClient);
      } catch (...) {
        // The client reports its failures as lines; nothing may end this thread.
      }
      // FOpenLinksBefore is written by this thread only.
      made = FClient->LinksMade() != FOpenLinksBefore;
      errorPrinted = FErrorLines.load() != errors;
    }
    // A link that was made reports its own end (its disconnect, or the connect of the
    // link a redirect leads to); without one the open's end is printed here. Whoever
    // reads an outcome line may type the next "open" at once: it is taken from before
    // the line on.
    {
      std::lock_guard lock(FOpenLock);
      FOpenActivating = false;
      if (!made && FOpenTaken == FOpenHanded) FOpenUnderWay = false;
    }
    if (!made) {
      try {
        LogOpenEndedWithoutLink(errorPrinted);
      } catch (...) {
      }
    }
    std::lock_guard lock(FOpenLock);
    FOpenBusy = false;
    FOpenChanged.notify_all();
  }
}

void TvrxCommandLog_WSClient::StopOpenThread() {
  {
    std::lock_guard lock(FOpenLock);
    FOpenThreadStop = true;
    FOpenChanged.notify_all();
  }
  if (FOpenThread.joinable()) FOpenThread.join();
}

void TvrxCommandLog_WSClient::CancelOpen() {
  std::lock_guard lock(FOpenLock);
  if (FOpenUnderWay) FOpenClosed = true;
}

void TvrxCommandLog_WSClient::OpenEnded() {
  std::lock_guard lock(FOpenLock);
  FOpenUnderWay = false;
  FOpenChanged.notify_all();
}

void TvrxCommandLog_WSClient::LogOpenEndedWithoutLink(bool) { DoLog(R"({"event": "disconnected", "code": 0})"); }

void TvrxCommandLog_WSClient::OnClientBeforeConnectEvent() {
  // The open thread's activation is counted by now: a close given before that count
  // would not end the connect that follows, so it is ended here, before it starts.
  bool cancel;
  {
    std::lock_guard lock(FOpenLock);
    cancel = FOpenActivating && FOpenClosed;
  }
  if (cancel) FClient->SetActive(false);
}

TvrxWebSocketClient& TvrxCommandLog_WSClient::GetClient() {
  if (!FClient) {
    FClient = TComponent::Create<TvrxShellClient>();
    FClient->OnBeforeConnect = [this](TComponent*) { OnClientBeforeConnectEvent(); };
    // A close given after the open thread took its open and before the activation was
    // counted: the activation (a negotiation first, with a hub) is not begun at all.
    // The activation is carried out on the client's lifecycle thread while the open
    // thread waits for it, so the thread that asks is no sign of whose it is; while
    // the open is being activated after a close, no activation is wanted.
    FClient->ActivationWanted = [this] {
      std::lock_guard lock(FOpenLock);
      return !(FOpenActivating && FOpenClosed);
    };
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
  // read, and the command does nothing. 0 (or none) drops the link.
  IvrxObjectJSON codeNode = aParams ? GetJSONNode("code", aParams) : nullptr;
  double value = 0;
  std::string typed;
  if (codeNode) {
    if (codeNode->GetJSONType() != vrxJSONNumber) return;
    typed = codeNode->GetValue().AsString();
    value = std::strtod(typed.c_str(), nullptr);
    if (value != std::floor(value)) return;
  }
  // The client's stop, from the command loop: it ends an open still being made (its
  // connect, a redirect being followed, a negotiation) as well as a live link.
  auto stop = [&] {
    CancelOpen();
    client.SetActive(false);
  };
  TvrxWSConnectionClientPtr connection = client.GetConnection();
  // Without a link the watchdog may still be retrying one that dropped (or could not
  // be opened): a close the user asked for stops it as well.
  if (!client.GetActive() || value == 0 || !connection) {
    stop();
    return;
  }
  // A raw TCP link has no close frame: closing it only drops the link, whatever code.
  if (connection->Transport.load() == trpTCP) {
    if (value < 1 || value > 65535) {
      stop();
      return;
    }
  } else if (value < 1 || value > 65535 || !IsValidCloseCode(int32_t(value))) {
    // RFC 6455 7.4: 1004-1006 and 1015 "MUST NOT be set as a status code in a Close
    // control frame by an endpoint"; the other codes are unassigned or reserved, and
    // a number outside 16 bits is no code (it is named as typed, never wrapped).
    const std::string shown = std::fabs(value) < 1e15 ? std::to_string(int64_t(value)) : typed;
    LogError("Close code " + shown + " cannot be sent (1000-1003, 1007-1014 or 3000-4999)");
    return;
  }
  const int32_t code = int32_t(value);
  // A link still being opened has no close handshake to run: it ends as with a plain
  // close (the watchdog disarmed, one disconnected line).
  if (!connection->Enabled()) {
    stop();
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
  // An open under way (its connect, its handshake, a redirect chain being followed)
  // or a live link: the client's URL is read by the threads that make the link.
  bool busy;
  {
    std::lock_guard lock(FOpenLock);
    busy = FOpenUnderWay;
  }
  busy = busy || client.GetActive() || client.StartPending();
  if (busy) {
    // Changing the URL under a live connection (or one still being opened) would
    // leave it pointing elsewhere than the connection it describes; the user closes
    // first. Without a URL there is nothing new to open.
    if (!url.empty()) LogError("Already connected; close the connection before opening " + url);
    return;
  }
  if (!url.empty()) {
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
  HandOpen();
}

void TvrxCommandLog_WSClient::ActivateClient(TvrxWebSocketClient& aClient) { aClient.SetActive(true); }

void TvrxCommandLog_WSClient::DoWrite(const std::string& aText) {
  TvrxWebSocketClient& client = GetClient();
  // The client says nothing about a write without a connection (it reports one made
  // before the handshake completed); the command still cannot be carried out.
  if (!client.GetConnection()) {
    // An open handed to the open thread may not have reached the client yet: the
    // user opened, so the link is not ready rather than missing.
    bool opening;
    {
      std::lock_guard lock(FOpenLock);
      opening = FOpenUnderWay;
    }
    LogError(opening ? vrxClientText(TwsClientText::NotReady) : "Not connected: open a connection before writing");
    return;
  }
  client.WriteData(aText);
}

void TvrxCommandLog_WSClient::DoTimerOptions(const IvrxObjectJSON& aParams, std::string_view aName,
                                             TvrxSetting<bool>& aEnabled, TvrxSetting<int32_t>& aInterval) {
  IvrxObjectJSON options = aParams ? GetJSONNode(aName, aParams) : nullptr;
  if (!options) return;
  // "enabled" is a JSON true or false; "interval" a number or a text to convert. A
  // member of another kind makes the whole command do nothing: neither is changed.
  IvrxObjectJSON enabledNode = GetJSONNode("enabled", options);
  if (enabledNode && enabledNode->GetJSONType() != vrxJSONBoolean) return;
  IvrxObjectJSON node = GetJSONNode("interval", options);
  if (node && node->GetJSONType() != vrxJSONNumber && node->GetJSONType() != vrxJSONString) return;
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
  } else if (node) {
    // A text is converted as the run-time library converts it ("ten" raises).
    interval = GetJSONValue("interval", options).AsInt64();
    if (interval > kMaxIntervalSeconds) {
      LogError(std::string(aName) + " interval " + std::to_string(interval) + " is over the limit of " +
               std::to_string(kMaxIntervalSeconds) + " seconds");
      return;
    }
  }
  if (interval > 0) aInterval = int32_t(interval);
  if (!enabledNode) return;
  const std::string enabled = enabledNode->GetValue().AsString();
  aEnabled = enabled == "true";
  DoLog(R"({"event": "options", "params":{")" + std::string(aName) + R"(": {"enabled": )" +
        (aEnabled.Get() ? "true" : "false") + R"(, "interval": )" + std::to_string(aInterval.Get()) + "}}}");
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

void TvrxCommandLog_WSClient::OnClientConnectEvent(const TvrxWSConnectionPtr&) {
  OpenEnded();
  DoLog(R"({"event": "connected"})");
}

void TvrxCommandLog_WSClient::OnClientMessageEvent(const TvrxWSConnectionPtr&, const std::string& Text) {
  DoLog(R"({"event": "message", "text": ")" + vrxJSONEscape(Text) + "\"}");
}

void TvrxCommandLog_WSClient::OnClientErrorEvent(const TvrxWSConnectionPtr&, const std::string& Error) {
  FErrorLines.fetch_add(1);
  LogError(Error);
}

void TvrxCommandLog_WSClient::OnClientExceptionEvent(const TvrxWSConnectionPtr&, const Exception& E) {
  FErrorLines.fetch_add(1);
  // The failure of the open thread's activation before any link: where the error line
  // is the open's outcome, an "open" typed once it is read is taken.
  if (ErrorLineEndsOpen()) {
    bool ends;
    {
      std::lock_guard lock(FOpenLock);
      ends = FOpenActivating && std::this_thread::get_id() == FOpenThread.get_id() &&
             FClient->LinksMade() == FOpenLinksBefore;
    }
    if (ends) OpenEnded();
  }
  LogError(E.Message());
}

void TvrxCommandLog_WSClient::OnClientDisconnectEvent(const TvrxWSConnectionPtr&, int32_t Code) {
  // Before the line: an "open" typed once it is read is taken.
  OpenEnded();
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
