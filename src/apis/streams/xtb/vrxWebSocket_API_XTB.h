// The XTB trading API (TvrxWS_API_XTB) over two WebSocket connections.
//
// The command connection is the client the API is attached to ("/real" or "/demo"):
// the API logs in there right after the connection is up when a user and a password
// are set, sends the JSON commands and reports their answers. A successful login
// answer carries the stream session id; with it the API opens its own stream
// connection (the command client's host, port, TLS settings, delivery mode and
// watchdog, path + "Stream") on the first subscription and sends the subscriptions
// and the stream keep-alive there. Every message of the stream connection raises
// OnXTBMessage as it came.
//
// The stream connection opens in the background: a subscription made while it comes
// up waits in the API and is sent once the connection is up, or dropped without a
// report when the connection is not up within 10 s; no caller (nor the command
// connection's read thread, nor the heart-beat) waits for it. A command-connection
// disconnect closes the stream connection; the session id stays until the next login.
//
// Every text put into a command is written escaped (a password or a symbol can never
// add a member); numbers stay numbers, and a number JSON cannot carry (NaN, infinity)
// is refused with EvrxRESTValue before anything is written. The password never
// reaches a log: the traffic logs and error texts hide "password" members.
//
// Threading: command answers are handled where the client's notifications run;
// stream messages where the stream connection's run (the same delivery mode), so
// OnXTBMessage can come from both connections' threads. The stream state (the
// connection, the session id, the waiting subscriptions) is shared between callers,
// both read threads and the heart-beat, under one lock that is never held while a
// handler runs or a text is written.
#pragma once

#include "apis/rest/common/vrxHTTP_API_Common.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vrx {

class TvrxWSClient;

enum TvrxWSXTBPeriod : uint8_t {
  xtbp1min, xtbp5min, xtbp15min, xtbp30min, xtbp1hr, xtbp4hr, xtbp1day, xtbp1week, xtbp1month
};
enum TvrxWSXTBCmd : uint8_t {
  xtbcBuy, xtbcSell, xtbcBuyLimit, xtbcSellLimit, xtbcBuyStop, xtbcSellStop, xtbcBalance, xtbcCredit
};
enum TvrxWSXTBType : uint8_t { xtbtOpen, xtbtPending, xtbtClose, xtbtModify, xtbtDelete };

// The period in minutes (1 ... 43200); 0 for a value outside the enumeration.
int32_t vrxXTBPeriodMinutes(TvrxWSXTBPeriod aValue);
// A date-time (local time) as the service's milliseconds since 1970 UTC: the whole
// seconds followed by "000".
int64_t vrxXTBTimeMs(TDateTime aValue);
// aValue as a JSON number (the shortest text that reads back as the same double);
// EvrxRESTValue for NaN and infinities, which JSON cannot carry.
std::string vrxXTBNumberText(double aValue);

// What a command-connection answer is: no "status" member (None), a status of true
// with "streamSessionId" (Login) or without (Message), any other status (Error).
enum class TvrxXTBAnswerKind : uint8_t { None, Login, Message, Error };
struct TvrxXTBAnswer {
  TvrxXTBAnswerKind Kind = TvrxXTBAnswerKind::None;
  std::string StreamSessionId;  // Login
  std::string Code;             // Error: "errorCode" as text, "" when missing
  std::string Description;      // Error: "errorDescr" as text, "" when missing
};
TvrxXTBAnswer vrxXTBClassify(std::string_view aText);

class TvrxWSXTB_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSXTB_Options)
  void Assign(const TPersistent& aSource) override;

  // The user's credentials; the system holds none of its own.
  std::string User;
  std::string Password;
  bool Demo = false;
  // The service's origin ("wss://", host and optional port); "/real" or "/demo"
  // follows. A test points it at its stand-in.
  std::string Endpoint = "wss://ws.xtb.com";
};

using TvrxWSXTBConnectEvent = std::function<void(TComponent* Sender, const std::string& aStreamSessionId)>;
using TvrxWSXTBMessageEvent = std::function<void(TComponent* Sender, const std::string& aRawMessage)>;
using TvrxWSXTBErrorEvent = std::function<void(TComponent* Sender, const std::string& aCode,
                                               const std::string& aDescription, const std::string& aRawMessage)>;

class TvrxWS_API_XTB : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_XTB(TComponent* aOwner);
  ~TvrxWS_API_XTB() override;
  const char* ClassName() const override { return "TvrxWS_API_XTB"; }

  TvrxWSXTB_Options& XTB() { return FXTB; }
  void SetXTB(const TvrxWSXTB_Options& aValue) { FXTB.Assign(aValue); }

  // The session id of the last successful login ("" before one).
  std::string StreamSessionId() const;
  // The stream connection, once made (nullptr before); it lives as long as the API.
  TvrxWSClient* ClientStream() const;

  TvrxWSXTBConnectEvent OnXTBConnect;
  TvrxWSXTBErrorEvent OnXTBError;
  TvrxWSXTBMessageEvent OnXTBMessage;

  // ---- Commands (command connection) ----
  void Login();
  void Logout();
  void GetAllSymbols();
  void GetCalendar();
  void GetChartLastRequest(const std::string& aSymbol, TvrxWSXTBPeriod aPeriod, TDateTime aStart);
  void GetChartRangeRequest(const std::string& aSymbol, TvrxWSXTBPeriod aPeriod, TDateTime aStart, TDateTime aEnd,
                            int32_t aTicks);
  void GetCommissionDef(const std::string& aSymbol, double aVolume);
  void GetCurrentUserData();
  void GetIbsHistory(TDateTime aStart, TDateTime aEnd);
  void GetMarginLevel();
  void GetMarginTrade(const std::string& aSymbol, double aVolume);
  // aEnd 0: "end" is 0 (up to now).
  void GetNews(TDateTime aStart, TDateTime aEnd);
  void GetProfitCalculation(double aClosePrice, TvrxWSXTBCmd aCmd, double aOpenPrice, const std::string& aSymbol,
                            double aVolume);
  void GetServerTime();
  void GetStepRules();
  void GetSymbol(const std::string& aSymbol);
  void GetTickPrices(const std::string& aSymbol, int32_t aLevel, TDateTime aTimestamp);
  void GetTradeRecords(int64_t aOrder);
  void GetTrades(bool aOpenedOnly);
  // aEnd 0: "end" is 0 (up to now).
  void GetTradesHistory(TDateTime aStart, TDateTime aEnd);
  void GetTradingHours(const std::string& aSymbol);
  // The service's "getVersion" command; the library's version text stays Version()
  // (the component's const GetVersion).
  using TvrxWSAPI_client::GetVersion;
  void GetVersion();
  void Ping();
  void TradeTransaction(TvrxWSXTBCmd aCmd, const std::string& aCustomContent, TDateTime aExpiration, int32_t aOffset,
                        int64_t aOrder, double aPrice, double aStopLoss, const std::string& aSymbol,
                        double aTakeProfit, TvrxWSXTBType aType, double aVolume);
  void TradeTransactionStatus(int64_t aOrder);

  // ---- Subscriptions (stream connection; nothing before a successful login) ----
  void SubscribeBalance();
  void UnSubscribeBalance();
  void SubscribeCandles(const std::string& aSymbol);
  void UnSubscribeCandles(const std::string& aSymbol);
  void SubscribeKeepAlive();
  void UnSubscribeKeepAlive();
  void SubscribeNews();
  void UnSubscribeNews();
  void SubscribeProfits();
  void UnSubscribeProfits();
  // aMinArrivalTime and aMaxLevel are sent only when above 0.
  void SubscribeTickPrices(const std::string& aSymbol, int32_t aMinArrivalTime, int32_t aMaxLevel);
  void UnSubscribeTickPrices(const std::string& aSymbol);
  void SubscribeTrades();
  void UnSubscribeTrades();
  void SubscribeTradeStatus();
  void UnSubscribeTradeStatus();
  void SubscribePing();

  // ---- Hooks ----
  // Endpoint + "/demo" or "/real".
  std::string GetURL() override;
  // A heart-beat of 15 s when the program has not switched one on.
  void DoBeforeConnect() override;
  // "ping" on the command connection, and the stream ping while the stream connection
  // is up; true: no WebSocket ping.
  bool DoKeepAlive() override;

  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;

  // How long a subscription waits for the stream connection to come up.
  static constexpr int32_t kStreamConnectTimeoutMs = 10000;

protected:
  void BeforeDestroy() override;

  virtual void DoWriteData(const std::string& aText);
  virtual void DoWriteCommand(const std::string& aCommand);
  virtual void DoLogin();
  virtual void OnClientStreamMessageEvent(const TvrxWSConnectionPtr& Connection, const std::string& Text);
  virtual void DoWriteStreamData(const std::string& aText);
  virtual void DoSubscribe(const std::string& aName);
  virtual void DoUnSubscribe(const std::string& aName);
  virtual void DoEventXTBConnect(const std::string& aStreamSessionId);
  virtual void DoEventXTBError(const TvrxXTBAnswer& aAnswer, const std::string& aText);
  virtual void DoEventXTBMessage(const std::string& aText);

private:
  using TClock = std::chrono::steady_clock;
  struct TWaiting {
    std::string Text;
    TClock::time_point Deadline;
  };

  // A command with its "arguments" object (members written by the caller).
  void WriteArguments(const std::string& aCommand, const std::string& aMembers);
  // The stream connection, made on first use from the command client's settings.
  // Under FStreamLock.
  TvrxWSClient* StreamLocked();
  void DropExpiredLocked(TClock::time_point aNow);
  // The stream connection's own events: up (send what waits), down or failed.
  void OnStreamConnect();
  void OnStreamDown();
  void OnStreamFailed();
  // Ends a use of the stream connection taken under the lock (FStreamUsers).
  void ReleaseStream();

  TvrxWSXTB_Options FXTB;

  mutable std::mutex FStreamLock;
  std::string FStreamSessionId;
  TComponentPtr<TvrxWSClient> FClientStream;
  bool FStreamUp = false;
  bool FStreamOpening = false;
  TClock::time_point FOpenStarted;
  // Subscriptions made while the stream connection comes up, in their order; while
  // Flushing, the thread that sent them on is still writing, and later texts queue
  // behind them.
  std::deque<TWaiting> FWaiting;
  bool FFlushing = false;
  bool FClosing = false;
  // Threads between taking the connection under the lock and the end of their write
  // or start; destruction waits until none is left.
  int FStreamUsers = 0;
  std::condition_variable FStreamIdle;
};

}  // namespace vrx
