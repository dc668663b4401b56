// The top command-log level: the SignalR Core hub commands ("protocol": "signalrcore"),
// one event line per hub event, and the class of the program's one command log.
// Every other command goes to the client level.
//
// Hub records hold their texts in escaped JSON form, so ids, targets and errors go
// into event lines with the escapes the hub wrote, and with whatever else could break
// the line or reach the terminal escaped (raw controls, C1 controls, a stray quote or
// backslash, bytes that are no UTF-8): every line is valid JSON. Argument lists, and
// results or items that are not strings, are JSON text and are escaped into the
// line's string. Command values are
// decoded before the API gets them, and results and items keep their JSON kind.
// A command the API refuses (no id where one is needed, arguments that are no array,
// a value it cannot write) prints an error line and sends nothing.
#pragma once

#include "apis/streams/vrxWebSocket_APIs.h"
#include "shell/vrxWSAPI.h"

namespace vrx {

class TvrxCommandLog_SignalRCore : public TvrxCommandLog_WSAPI {
public:
  using TvrxCommandLog_WSAPI::TvrxCommandLog_WSAPI;
  ~TvrxCommandLog_SignalRCore() override;

  void DoHelp() override;
  // The API, created and attached to the client on first call.
  TvrxWSAPI_SignalRCore& GetSignalRCore();

protected:
  void DoProcessJSON() override;
  // With the hub API attached, an open that made no link and printed no error (a
  // close came before its negotiation started, or after it ended) prints the line of
  // a negotiation the close cancelled: every hub open ends with a line.
  void LogOpenEndedWithoutLink(bool aErrorPrinted) override;
  bool ErrorLineEndsOpen() const override { return FSignalRCore != nullptr; }

  virtual void OnSignalRCoreBeforeConnectEvent(TComponent* Sender, std::string& ConnectionId);
  virtual void OnSignalRCoreConnectEvent(TComponent* Sender, const TSignalRCore_Connect& Connect);
  virtual void OnSignalRCoreInvocationEvent(TComponent* Sender, const TSignalRCore_Invocation& Invocation);
  virtual void OnSignalRCoreStreamInvocationEvent(TComponent* Sender, const TSignalRCore_Invocation& Invocation);
  virtual void OnSignalRCoreStreamItemEvent(TComponent* Sender, const TSignalRCore_StreamItem& StreamItem,
                                            bool& Cancel);
  virtual void OnSignalRCoreCompletionEvent(TComponent* Sender, const TSignalRCore_Completion& Completion);
  virtual void OnSignalRCoreCancelInvocationEvent(TComponent* Sender,
                                                  const TSignalRCore_CancelInvocation& CancelInvocation);
  virtual void OnSignalRCoreKeepAliveEvent(TComponent* Sender);
  virtual void OnSignalRCoreErrorEvent(TComponent* Sender, const TSignalRCore_Error& Error);
  virtual void OnSignalRCoreCloseEvent(TComponent* Sender, const TSignalRCore_Close& Close);
  virtual void OnSignalRCoreDisconnectEvent(TComponent* Sender, int32_t CloseCode, const std::string& CloseReason);

private:
  void DoSignalRCoreCommand(const std::string& aMessage, const IvrxObjectJSON& aParams);
  // Prints the hub error line with aText (plain text) escaped.
  void LogSignalRCoreError(std::string_view aText);

  TComponentPtr<TvrxWSAPI_SignalRCore> FSignalRCore;
};

// The program's command log, created on first use; called from the main thread only.
TvrxCommandLog_SignalRCore& GetCommandLog();
// Frees the command log (at the end of the program).
void FreeCommandLog();

}  // namespace vrx
