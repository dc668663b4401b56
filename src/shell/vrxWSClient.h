// The command-log level that drives the console's WebSocket / TCP client: "open",
// "close", "write", "broadcast", "heartbeat" and "watchdog", and one event line per
// client event.
//
// Event lines are JSON: whatever the peer or the library supplies (a message, an
// error text) is escaped before it goes into a line, so a peer can never forge or
// split one. Text values of commands are decoded before they reach the client.
//
// Threading: commands run under the command lock (main or server threads); event
// lines come from the client's read thread and only call DoLog.
#pragma once

#include "connections/vrxWebSocket.h"
#include "core/base/vrxBase_Setting.h"
#include "shell/vrxCommand.h"

namespace vrx {

class TvrxCommandLog_WSClient : public TvrxCommandLog {
public:
  using TvrxCommandLog::TvrxCommandLog;
  ~TvrxCommandLog_WSClient() override;

  void DoHelp() override;
  // The client, created on first call.
  TvrxWebSocketClient& GetClient();

  // The longest heart-beat or watchdog interval in seconds: its count of milliseconds
  // still fits the timers' 32-bit value.
  static constexpr int32_t kMaxIntervalSeconds = 2147483;
  // How long the end of the program waits for the peer's answer to its close.
  static constexpr int32_t kExitCloseWaitMs = 3000;

protected:
  // Closes the link before the server stops.
  void BeforeDestroy() override;
  // Executes the client commands; a command word this level does not know is ignored
  // without output.
  void DoProcessJSON() override;
  // Closes a live connection with 1000 and waits for it to go (bounded).
  void CloseClient();
  // CloseClient, then frees the client, which joins its threads. Called when the
  // command log goes.
  void FreeClient();

  void OnClientConnectEvent(const TvrxWSConnectionPtr& Connection);
  void OnClientMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  void OnClientErrorEvent(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  void OnClientExceptionEvent(const TvrxWSConnectionPtr& Connection, const Exception& E);
  void OnClientDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t Code);

  // Prints {"event": "error", "description": ...} with aText escaped.
  void LogError(std::string_view aText);
  // Carries out an "open" once its URL is set: on the command loop (the connect is
  // bounded by the handshake time-out).
  virtual void ActivateClient(TvrxWebSocketClient& aClient);

private:
  void DoClose(const IvrxObjectJSON& aParams);
  void DoOpen(const IvrxObjectJSON& aParams);
  // "write" and "broadcast": aText to the peer, or an error line without a connection.
  void DoWrite(const std::string& aText);
  // "heartbeat" and "watchdog": the interval and flag of aName inside aParams.
  void DoTimerOptions(const IvrxObjectJSON& aParams, std::string_view aName, TvrxSetting<bool>& aEnabled,
                      TvrxSetting<int32_t>& aInterval);

  TComponentPtr<TvrxWebSocketClient> FClient;
};

}  // namespace vrx
