// TvrxWS_API_Discord: a client of the Discord gateway over the WebSocket client it is
// attached to (Client), as a bot (the bot token) or as a user (an OAuth 2 access
// token), and the plain REST calls of the service's HTTP interface.
//
// Connecting: DoBeforeConnect, in the activating thread, sets the client's URL: the
// READY's resume URL while the session can be resumed, else the URL the gateway
// look-up answers (GET <REST base>/gateway/bot with the bot token, or /gateway for a
// user), with "v=<Version>&encoding=json" added. A look-up that fails, or answers no
// "wss://" URL, raises out of the connect. The look-up ends within the client's
// handshake time-out, and a deactivation or destruction ends it at once.
//
// Session: on connect a held session is resumed (op 6, after OnDiscordBeforeReconnect,
// which may change its values or decline it; a declined resume forgets the session).
// The hello (op 10) sets the client's heart-beat to its interval when the heart-beat
// is not enabled yet, then, unless a resume went out, identifies: a bot at once with
// its token, a user once the OAuth 2 client (made on first use, authorization-code
// grant, scope "connections") has a token; refreshed tokens are kept for the next
// identify or resume but not sent. A READY dispatch gives the session id and resume
// URL; every dispatch's integer "s" is the sequence number.
//
// Keep-alive: the client's heart-beat asks DoKeepAlive, which sends op 1 with the last
// sequence number (no WebSocket ping). A beat whose predecessor got no op 11 ends the
// connection with close code 4000 (a zombie connection; the session stays
// resumable); so does the gateway's op 7. A gateway op 1 is answered at once with a
// heart-beat. Reconnects are the client's watchdog's: enable it to come back and
// resume. Op 9 resumes when its "d" is true and a session is held, else forgets the
// session and identifies again after a random 1 to 5 s on the same connection.
// Close codes 4004 and 4010 to 4014 end the session for good: no reconnect
// (IsFinalCloseCode), and OnError says why.
//
// Messages that are not JSON objects with an integer "op" reach OnMessage unchanged;
// with RawMessages set every text does, and nothing is answered.
//
// Secrets: the bot token and the OAuth tokens go only into the identify, the resume
// and the REST calls' Authorization line; traffic logs hide them (their JSON members
// and header lines are redacted), and the session id of READY and of a resume
// ("session_id" is a secret name of the log).
//
// Threading: DoBeforeConnect runs in the activating thread, the REST calls in the
// caller's; messages, connects and disconnects in the thread NotifyEvents chooses;
// DoKeepAlive in the heart-beat timer thread; the token arrives in the OAuth 2
// listener's thread; the delayed identify after an invalid session in the API's
// "DiscordIdentify" timer thread. The session state is guarded (TvrxDiscordSession);
// options are set up before connecting. Events run with no lock of the API held.
#pragma once

#include "apis/streams/common/vrxWebSocket_API_Requests.h"
#include "apis/streams/discord/vrxWebSocket_API_Discord_Messages.h"
#include "apis/streams/discord/vrxWebSocket_API_Discord_Session.h"
#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "core/base/vrxBase_OnceTimer.h"
#include "core/component/vrxWebSocket_API.h"
#include "platform/rtl/Persistent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vrx {

// Texts of this API.
inline constexpr const char* S_ERROR_DISCORD_GATEWAY_URL = "The gateway look-up answered no wss:// URL.";
// Followed by the close code, its name and ".".
inline constexpr const char* S_ERROR_DISCORD_FATAL_CLOSE = "The gateway ended the session for good: ";
inline constexpr const char* S_ERROR_DISCORD_NO_HELLO = "The gateway sent no hello in time: the connection is left.";
// How long a new connection waits for the gateway's hello (op 10).
inline constexpr int32_t kvrxDiscordHelloTimeoutMs = 60000;

// The close code of a connection the client ends itself to resume on a new one (a
// zombie connection, the gateway's op 7): anything but 1000 and 1001, which would end
// the session.
inline constexpr int32_t kvrxDiscordResumeCloseCode = 4000;

class TvrxWSDiscordBot_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSDiscordBot_Options)
  // Copies Token, BotName and BotURL.
  void Assign(const TPersistent& aSource) override;

  std::string BotName = "DiscordBot";
  std::string BotURL = "none";
  std::string Token;
};

class TvrxWSDiscord_Options : public TPersistent {
public:
  VRX_PERSISTENT_CLASS(TvrxWSDiscord_Options)
  // Copies every option, BotOptions by its own Assign.
  void Assign(const TPersistent& aSource) override;
  TvrxWSDiscordBot_Options& BotOptions() { return FBotOptions; }
  const TvrxWSDiscordBot_Options& BotOptions() const { return FBotOptions; }
  void SetBotOptions(const TvrxWSDiscordBot_Options& aValue) { FBotOptions.Assign(aValue); }

  // A bot connection (the bot token) rather than an OAuth 2 user connection.
  bool Bot = true;
  std::string ClientId;
  std::string ClientSecret;
  int32_t Intents = 0;
  // The gateway and API version: in the gateway URL and the browser text.
  int32_t Version = 6;
  // The host (and port, when not 443) of the service's HTTPS interface: the REST base
  // https://<APIHost>/api, the gateway look-up and the OAuth 2 endpoints.
  std::string APIHost = "discord.com";

private:
  TvrxWSDiscordBot_Options FBotOptions;
};

using TvrxWSDiscordEvent =
    std::function<void(TComponent* Sender, TvrxWSDiscordEvents Event, const std::string& RawData)>;
using TvrxWSDiscordReadyEvent = std::function<void(TComponent* Sender, const std::string& RawData)>;
using TvrxWSDiscordResumedEvent = std::function<void(TComponent* Sender, const std::string& RawData)>;
using TvrxWSDiscordDispatchEvent =
    std::function<void(TComponent* Sender, const std::string& Event, const std::string& RawData)>;
using TvrxWSDiscordDBeforeReconnectEvent =
    std::function<void(TComponent* Sender, std::string& Token, std::string& Session_Id, int64_t& Seq, bool& Reconnect)>;

class TvrxWS_API_Discord : public TvrxWSAPI_client {
public:
  explicit TvrxWS_API_Discord(TComponent* aOwner);
  ~TvrxWS_API_Discord() override;
  const char* ClassName() const override { return "TvrxWS_API_Discord"; }

  TvrxWSDiscord_Options& DiscordOptions() { return FDiscordOptions; }
  void SetDiscordOptions(const TvrxWSDiscord_Options& aValue) { FDiscordOptions.Assign(aValue); }
  // The OAuth 2 client of a user session, made on first use: set its local listener
  // and HTTP options here; its endpoints, client id, secret and scope are set at each
  // session start.
  TvrxHTTPComponentClient_OAuth2& OAuth2();
  // The session (sequence, session id, resume URL), for reading.
  const TvrxDiscordSession& Session() const { return FSession; }

  // Sends a heart-beat (op 1) with the last sequence number received.
  void Ping();
  // The service's REST interface with the bot token: https://<APIHost>/api + aPath.
  // Each returns the answer's body; HTTP errors and failures raise.
  std::string GET_Request(const std::string& aPath);
  std::string DELETE_Request(const std::string& aPath);
  std::string POST_Request(const std::string& aPath, const std::string& aMessage);
  std::string PUT_Request(const std::string& aPath, const std::string& aMessage);
  std::string PATCH_Request(const std::string& aPath, const std::string& aMessage);

  // ---- Workers and events ----
  // A payload with an "op" (the text as it stands), already read into the API's
  // document: the sequence, the operation's work, then OnDiscordEvent.
  virtual void DoOpCode(const std::string& OpCode, const std::string& RawData);
  virtual void DoEventDiscord(TvrxWSDiscordEvents Event, const std::string& RawData);
  virtual void DoEventDiscordReady(const std::string& RawData);
  virtual void DoEventDiscordResumed(const std::string& RawData);
  virtual void DoEventDiscordDispatch(const std::string& Event, const std::string& RawData);
  // True to send the resume: by default when Token and Session_Id are not empty and
  // Seq is above 0; OnDiscordBeforeReconnect may change all four.
  virtual bool DoEventDiscordBeforeReconnect(std::string& Token, std::string& Session_Id, int64_t& Seq);

  // ---- Client hooks ----
  void DoEventConnect(const TvrxWSConnectionPtr& Connection) override;
  void DoEventDisconnect(const TvrxWSConnectionPtr& Connection, int32_t Code) override;
  void DoEventMessage(const TvrxWSConnectionPtr& Connection, const std::string& Text) override;
  void DoBeforeConnect() override;
  // Ends the gateway look-up under way (and refuses another in this activation).
  void DoCancelBeforeConnect() override;
  bool DoKeepAlive() override;
  bool IsFinalCloseCode(int32_t Code) override;

  TvrxWSDiscordDBeforeReconnectEvent OnDiscordBeforeReconnect;
  TvrxWSDiscordDispatchEvent OnDiscordDispatch;
  TvrxWSDiscordEvent OnDiscordEvent;
  TvrxWSDiscordReadyEvent OnDiscordReady;
  TvrxWSDiscordResumedEvent OnDiscordResumed;

protected:
  void BeforeDestroy() override;

  // One HTTP request of the API (the gateway look-up, a REST call): aMethod to aURL
  // with aBody as UTF-8 (none: nullptr), the client's TLS options and proxy, a 10 s
  // read time-out and the browser text as user agent; with aBot the bot token in the
  // Authorization line and a JSON content type. Returns the body; errors raise.
  // aStep names the step of an activation the request is (the gateway look-up): it
  // then ends within the client's handshake time-out, and a deactivation or
  // destruction ends it at once. A REST call has none (nullptr).
  virtual std::string DoHTTPRequest(const std::string& aMethod, const std::string& aURL, const std::string* aBody,
                                    bool aBot, const char* aStep);
  // Ends the current connection from another thread with aCloseCode; the client then
  // reports the disconnect.
  virtual void EndConnection(int32_t aCloseCode);
  // Identifies again after aDelayMs on the current connection (an invalid session).
  virtual void StartIdentifyDelay(int32_t aDelayMs);
  void StopIdentifyDelay();
  // A random wait of 1 to 5 s.
  virtual int32_t InvalidSessionDelayMs();
  // How long a new connection waits for the gateway's hello before it is left.
  virtual int32_t HelloTimeoutMs();

  std::string BrowserText() const;
  // https://<APIHost>/api + aPath.
  std::string RESTURL(const std::string& aPath) const;
  void WriteText(const std::string& aText);

private:
  std::string GatewayLookUp();
  void HeartBeatSetUp(int64_t aIntervalMs);
  void StartHelloWait(const TvrxWSConnectionPtr& aConnection);
  void HelloTimedOut(const TvrxWSConnectionPtr& aConnection);
  // The hello of a connection that resumed nothing.
  void SessionStart();
  void StartAuthorization();
  // Sends the resume when the session allows it (true); a declined one forgets it.
  bool Resume();
  void Identify(const std::string& aToken);
  // After an invalid session: identify with the token held, or start the authorization.
  void IdentifyAgain(const TvrxWSConnectionPtr& aConnection);
  std::string SessionToken() const;
  void AccessTokenArrived(const std::string& aToken, bool aRefresh);
  std::string Request(const char* aMethod, const std::string& aPath, const std::string* aBody);

  TvrxWSDiscord_Options FDiscordOptions;
  TvrxDiscordSession FSession;
  // The document of the message being handled; the read thread's.
  TvrxJSON FJSON;
  std::mutex FOAuth2Lock;
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> FOAuth2;
  TvrxOnceTimer FIdentifyTimer;
  TvrxOnceTimer FHelloTimer;
  // The gateway look-up of the activation, for DoCancelBeforeConnect.
  TvrxAPIRequests FRequests;
};

}  // namespace vrx
