// The command-log level that drives the console's WebSocket / TCP client: "open",
// "close", "write", "broadcast", "heartbeat" and "watchdog", and one event line per
// client event.
//
// Event lines are JSON: whatever the peer or the library supplies (a message, an
// error text) is escaped before it goes into a line, so a peer can never forge or
// split one. Text values of commands are decoded before they reach the client.
//
// Opens: the command loop never waits for a connect. An "open" sets the URL and hands
// the open to the open thread, which carries it out with the client's Active := True
// (returning once the link is made or has failed) and then waits for the next one. A
// "close" is the client's Active := False from the command loop: it ends a connect, a
// redirect follow or a negotiation under way (the client cancels them). Every open
// ends with one outcome: "connected" (and later its "disconnected"), or, when no link
// was made at all (refused, unreachable, cancelled), the error line if there is one
// and then the open thread's own "disconnected" (with a hub attached the error line
// alone, or the cancellation's error line), as after a redirect whose target cannot
// be reached. A link that was made reports its own end.
//
//   who                  waits for                               holding
//   command loop         nothing of a connect                    the command lock
//   open thread          the client's connect                    nothing of the console's
//   EXIT, a stop signal  the open thread's outcome (bounded),    the command lock
//                        then the open thread's end (join)
//
// State (under FOpenLock): the opens handed over and those the open thread took
// (FOpenHanded, FOpenTaken), whether an open's outcome line has yet to come
// (FOpenUnderWay: its connect, its handshake, a redirect chain being followed), and a
// close given for it (FOpenClosed). While an open is under way a second "open" is
// refused with the "Already connected" line, so the URL is only ever set while no
// connect or follow reads it. The outcome line is printed after FOpenUnderWay is
// cleared, so an "open" typed once it is read is taken. A close that came before the
// open thread's activation was counted is seen by the activation itself
// (ActivationWanted, before its count: nothing is done; OnBeforeConnect, after it: the
// connect is ended before it starts).
//
// Threading: commands run under the command lock (main or server threads); event
// lines come from the client's threads and only call DoLog and take FOpenLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "connections/vrxWebSocket.h"
#include "core/base/vrxBase_Setting.h"
#include "shell/vrxCommand.h"

namespace vrx {

// The console's client: it counts the links its connects made, so that the open
// thread knows whether the end of its open is reported by a link (its disconnect) or
// is its own to print.
class TvrxShellClient : public TvrxWebSocketClient {
public:
  using TvrxWebSocketClient::TvrxWebSocketClient;
  uint64_t LinksMade() const { return FLinksMade.load(); }
  // Asked on the activating thread, under the activation lock, before an activation
  // is counted: false leaves it undone (nothing is connected, nothing reported).
  std::function<bool()> ActivationWanted;

protected:
  void DoActivate() override;
  void DoConnected(TvrxWSCustomClient& aTCPClient) override;

private:
  std::atomic<uint64_t> FLinksMade{0};
};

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
  // Ends an open under way and closes a live connection with 1000, then waits
  // (bounded) for the link to go and for the open's outcome line.
  void CloseClient();
  // CloseClient, then stops the open thread and frees the client, which joins its
  // threads. Called when the command log goes.
  void FreeClient();

  void OnClientConnectEvent(const TvrxWSConnectionPtr& Connection);
  void OnClientMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  void OnClientErrorEvent(const TvrxWSConnectionPtr& Connection, const std::string& Error);
  void OnClientExceptionEvent(const TvrxWSConnectionPtr& Connection, const Exception& E);
  void OnClientDisconnectEvent(const TvrxWSConnectionPtr& Connection, int32_t Code);
  void OnClientBeforeConnectEvent();

  // Prints {"event": "error", "description": ...} with aText escaped.
  void LogError(std::string_view aText);
  // Carries out an "open" once its URL is set, on the open thread: returns once the
  // link is made or has failed.
  virtual void ActivateClient(TvrxWebSocketClient& aClient);
  // Prints the outcome of an open that made no link (aErrorPrinted: its failure was
  // printed already): the "disconnected" line.
  virtual void LogOpenEndedWithoutLink(bool aErrorPrinted);
  // True where the error line of an open that failed before any link is that open's
  // outcome (no "disconnected" line follows it).
  virtual bool ErrorLineEndsOpen() const { return false; }
  // The open's outcome line came: a second "open" may set the URL again.
  void OpenEnded();

private:
  void DoClose(const IvrxObjectJSON& aParams);
  void DoOpen(const IvrxObjectJSON& aParams);
  // "write" and "broadcast": aText to the peer, or an error line without a connection.
  void DoWrite(const std::string& aText);
  // "heartbeat" and "watchdog": the interval and flag of aName inside aParams.
  void DoTimerOptions(const IvrxObjectJSON& aParams, std::string_view aName, TvrxSetting<bool>& aEnabled,
                      TvrxSetting<int32_t>& aInterval);

  // Hands an open to the open thread (started on first use).
  void HandOpen();
  void RunOpens();
  // Stops the open thread once it has carried out what it holds, and joins it.
  void StopOpenThread();
  // Closes an open still handed over or under way, and ends the client's connect.
  void CancelOpen();

  std::mutex FOpenLock;
  std::condition_variable FOpenChanged;
  uint64_t FOpenHanded = 0;
  uint64_t FOpenTaken = 0;
  // The client's links made when the open thread's activation began.
  uint64_t FOpenLinksBefore = 0;
  bool FOpenUnderWay = false;
  bool FOpenClosed = false;
  bool FOpenActivating = false;
  // The open thread carries out an open or prints its outcome.
  bool FOpenBusy = false;
  bool FOpenThreadStop = false;
  std::thread FOpenThread;
  // Error lines printed; the open thread compares it around its activation.
  std::atomic<uint64_t> FErrorLines{0};

  TComponentPtr<TvrxShellClient> FClient;
};

}  // namespace vrx
