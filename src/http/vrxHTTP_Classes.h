// The roots of the HTTP components: a component base with a client and a server
// branch, the token-providing client base through which OAuth 2 and JSON Web Token
// clients hand a token to whoever needs one, and the proxy options of HTTP clients.
//
// Token hand-over: a consumer assigns OnAuthToken and OnAuthTokenError of a token
// component and starts it; the component reports through DoEventAuthToken or
// DoEventAuthTokenError, possibly later and from another thread (its listener or
// timer thread). The events run in that thread; an exception of a handler reaches
// the component that raised the event. A consumer that binds the events while the
// component may be reporting (a second consumer, a restart while a refresh timer
// runs) binds them with SetAuthTokenHandlers, under the lock the reports read them
// with.
//
// Consumers that need a token for a request (the HTTP client's token step) take it
// through AcquireToken instead: the component holds the token it reported last for
// its lifetime (GetTokenLifetime), hands it out without asking anybody, and while it
// holds none, runs one token request at a time for all of them, whose report
// answers every consumer that waits for it. Their waits never replace the handlers
// the user bound. A consumer holds its component by reference and stays inside it
// (TvrxAuthTokenUse) from before it asks for a token until it is done with the answer:
// destruction ends every wait, refuses newcomers and waits until every consumer that
// was inside has left (the component's own request is aborted first, so this is
// short; it is bounded by kTokenUsersLeaveMs all the same).
//
// Threading: a component whose Start waits on a peer (the OAuth 2 client credentials
// grant posts its token request in Start) is started by AcquireToken on a one-shot
// thread named "token request", which stays inside the component like a consumer:
// every consumer, the one that started the request among them, waits only its own
// time for the answer, and the request goes on for the others. Stop and destruction
// abort that request; destruction waits for the thread to leave, and joins it.
#pragma once

#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Gate.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "core/socket/vrxSocket_Options.h"
#include "core/websocket/vrxWebSocket_Classes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrx {

using TvrxOnAuthToken = std::function<void(TComponent* Sender, const std::string& TokenType,
                                           const std::string& Token, const std::string& Data)>;
using TvrxOnAuthTokenError = std::function<void(TComponent* Sender, const std::string& Error,
                                                const std::string& ErrorDescription, const std::string& Data)>;

// The longest lifetime a token is taken to have: a provider that announces more
// (or a number that would overflow a clock) gets this, so that the token is still
// renewed one day and no time computation overflows.
constexpr int64_t kMaxTokenLifetimeSeconds = 365LL * 24 * 3600;

// A lifetime written as a JSON number ("3600", "1.5", "1e1", "-5"), in whole seconds
// (a fraction counts down: "1.5" and "15e-1" are 1), at most kMaxTokenLifetimeSeconds
// however large the number; 0 for a number below 1 (expired already); -1 when
// aNumberText is no JSON number (vrxIsJSONNumberText: "", "soon", "+1", "1.", "007").
int64_t vrxTokenLifetimeOfNumber(std::string_view aNumberText);
// The "expires_in" of an OAuth 2 token answer (a JSON object), a number or a string
// holding one, as vrxTokenLifetimeOfNumber reads it; -1 when it has none that is a
// number.
int64_t vrxTokenAnswerExpiresIn(const std::string& aTokenAnswer);

// The longest margin before a token's expiry in which it is no longer handed out.
constexpr int64_t kTokenExpiryMarginMs = 5000;
// The part of every margin that stands for the provider's rounding: a provider that
// expires its tokens on whole seconds may end a token up to a second before its
// "expires_in" has run from the moment it issued it.
constexpr int64_t kTokenExpiryRoundingMs = 1000;
// How long a token that lives aLifetimeSeconds (0 or more) from its arrival is handed
// out: its lifetime less a margin, kTokenExpiryMarginMs or, for a short lifetime, a
// second of rounding (kTokenExpiryRoundingMs) and a quarter of the lifetime for the
// way (its lifetime began at the provider, before the answer arrived, and the request
// that carries it takes time too). A token of 2 s is handed out for 0.5 s; one of 1 s
// serves the requests that waited for it and no other.
std::chrono::milliseconds vrxTokenHandOutTime(int64_t aLifetimeSeconds);

// A token as its component reported it.
struct TvrxAuthToken {
  std::string TokenType;
  std::string Token;
  std::string Data;
};

// One consumer's wait for the next report of a token component (AcquireToken,
// AddTokenWait). The component answers it from the reporting thread; the consumer
// waits in its own.
class TvrxAuthTokenWait {
public:
  // True when the answer came within aTimeoutMs (at once for 0).
  bool Wait(int32_t aTimeoutMs);
  // What the answer was; read after Wait returned true.
  bool Failed() const { return FFailed; }
  const TvrxAuthToken& Token() const { return FToken; }
  const std::string& Error() const { return FError; }
  const std::string& ErrorDescription() const { return FErrorDescription; }

  // The component's side: the first answer counts.
  void AnswerToken(const TvrxAuthToken& aToken);
  void AnswerError(const std::string& aError, const std::string& aErrorDescription);

private:
  std::mutex FLock;
  std::condition_variable FAnswered;
  bool FDone = false;
  bool FFailed = false;
  TvrxAuthToken FToken;
  std::string FError, FErrorDescription;
};
using TvrxAuthTokenWaitPtr = std::shared_ptr<TvrxAuthTokenWait>;

class TvrxHTTPComponent_Base : public TvrxComponent_Base {
public:
  explicit TvrxHTTPComponent_Base(TComponent* aOwner) : TvrxComponent_Base(aOwner) {}
};

class TvrxHTTPComponentClient_Base : public TvrxHTTPComponent_Base {
public:
  explicit TvrxHTTPComponentClient_Base(TComponent* aOwner) : TvrxHTTPComponent_Base(aOwner) {}
};

class TvrxHTTPComponentClientAuthToken_Base : public TvrxHTTPComponentClient_Base {
  friend class TvrxAuthTokenUse;

public:
  // The longest destruction waits for the consumers inside the hand-out to leave.
  static constexpr int32_t kTokenUsersLeaveMs = 10000;

  explicit TvrxHTTPComponentClientAuthToken_Base(TComponent* aOwner) : TvrxHTTPComponentClient_Base(aOwner) {}

  // OnAuthToken (Self, TokenType, Token, Data) when assigned; nothing otherwise.
  virtual void DoEventAuthToken(const std::string& TokenType, const std::string& Token, const std::string& Data);
  // OnAuthTokenError (Self, Error, ErrorDescription, Data) when assigned.
  virtual void DoEventAuthTokenError(const std::string& Error, const std::string& ErrorDescription,
                                     const std::string& Data);
  // Begins obtaining a token (reported through the two events, now or later from
  // another thread) and ends that. Consumers that know only this base, such as the
  // WebSocket client and the HTTP client, start and stop the component through them;
  // nothing here.
  virtual void Start() {}
  virtual void Stop() {}
  // Asks for a new token with a refresh token, in the caller's thread, where the
  // component knows refresh tokens (the OAuth 2 client); nothing here.
  virtual void Refresh(const std::string& aRefreshToken) {}
  // A consumer whose token aAccessToken a server refused (a 401) asks for the token
  // that replaces it, in the caller's thread; aWait gets the answer (a token newer
  // than aAccessToken, or why there is none) unless the component has none to give
  // (a handler took the refresh over). Where the component knows refresh tokens (the
  // OAuth 2 client); nothing here.
  virtual void RefreshRefused(const std::string& aAccessToken, const std::string& aRefreshToken,
                              const TvrxAuthTokenWaitPtr& aWait) {}
  // Seconds a reported token is to be used before the consumer asks for a new one;
  // 0 asks for a new one every time. The JSON Web Token client answers its
  // RefreshTokenAfter; the consumers of other components do not ask.
  virtual int32_t GetRefreshTokenAfter() const { return 0; }

  // Binds both events at once; safe while the component reports from another thread.
  void SetAuthTokenHandlers(TvrxOnAuthToken aOnAuthToken, TvrxOnAuthTokenError aOnAuthTokenError);

  // ---- the token hand-out (see the header comment); any thread ----
  // A token for a consumer's request: the token the component holds, when one is
  // within its lifetime, goes to aToken at once (true). Otherwise aWait waits for the
  // component's next report (false), and unless a token request of a consumer is
  // under way, this call starts one (Start, in the caller's thread, or on the "token
  // request" thread when Start waits on a peer). An exception of a Start in the
  // caller's thread reaches the caller, and every other wait gets its text as an
  // error; one on the thread goes to every wait as the error "Token Error".
  bool AcquireToken(const TvrxAuthTokenWaitPtr& aWait, TvrxAuthToken& aToken);
  // aWait waits for the next report without a request being started (a consumer that
  // asks for a refresh itself): a refresh's failure ends it, unlike the waits of
  // AcquireToken, which wait for a token request or sign-in that the failure of a
  // refresh says nothing about.
  void AddTokenWait(const TvrxAuthTokenWaitPtr& aWait);
  // A consumer that stops waiting (its time ran out, or it asked itself) takes its
  // wait back. When no wait is left, the request under way no longer holds back the
  // next one: a component that never reports (a browser sign-in the user left) does
  // not block its consumers for good.
  void RemoveTokenWait(const TvrxAuthTokenWaitPtr& aWait);
  // Seconds a token reported with aData is used for: -1 until another replaces it,
  // 0 only for the requests that wait for this report. Here the "expires_in" of an
  // OAuth 2 token answer in aData (vrxTokenAnswerExpiresIn).
  virtual int64_t GetTokenLifetime(const std::string& aData) const;
  // The consumers' waits for the next report now.
  size_t TokenWaits();

  TvrxOnAuthTokenError OnAuthTokenError;
  TvrxOnAuthToken OnAuthToken;

protected:
  // Forgets the token held and ends every wait with the error aError, aDescription,
  // raising no event: for a component that stops, after which nothing it reported
  // before counts.
  void DropTokens(const std::string& aError, const std::string& aDescription);
  // Whether a held token, within its lifetime, may still be handed out: asked
  // outside the hand-out's lock before each hand-out. A component whose tokens carry
  // their own expiry on another clock (a JSON Web Token's "exp") answers by that
  // clock. True here.
  virtual bool IsTokenFresh(const TvrxAuthToken& aToken) const { return true; }
  // Whether the token being reported in this thread still counts: asked by
  // DoEventAuthToken under the hand-out's lock, so that a report whose flow a stop
  // ended meanwhile is neither held nor handed out nor raised, however the stop and
  // the report interleave (the stop's DropTokens comes after it ended the flow). True
  // here.
  virtual bool IsTokenReportCurrent() const { return true; }
  // Whether the failure being reported in this thread is a refresh's: asked once by
  // DoEventAuthTokenError, which then ends only the waits of AddTokenWait and leaves
  // the token request under way (and its waits) alone. False here.
  virtual bool IsRefreshErrorReport() const { return false; }
  // Whether Start waits on a peer in the caller's thread (a token request): AcquireToken
  // then runs it on the "token request" thread, so that the consumer that starts it
  // waits no longer than any other. False here.
  virtual bool StartWaitsOnPeer() const { return false; }
  // The clock of the held token's lifetime: the steady clock here.
  virtual std::chrono::steady_clock::time_point DoGetSteadyTime() const { return std::chrono::steady_clock::now(); }
  // Destruction's part of the hand-out: CloseTokenHandOut drops the tokens and ends
  // every wait (DropTokens) and refuses every consumer from now on (AcquireToken and
  // AddTokenWait answer at once with that error); WaitForTokenUsers then waits until
  // every consumer that was inside has left, at most kTokenUsersLeaveMs (false when
  // some did not). A descendant that aborts its own requests calls both in its
  // BeforeDestroy, closing first and aborting before it waits; this class's
  // BeforeDestroy calls them again.
  void CloseTokenHandOut();
  bool WaitForTokenUsers();
  void BeforeDestroy() override;

private:
  using TClock = std::chrono::steady_clock;
  // A consumer's stay (TvrxAuthTokenUse); false, entering nothing, once closed.
  bool EnterTokenUse();
  void LeaveTokenUse();
  // Runs Start on the "token request" thread for the waits of a consumer's request.
  void StartOnTokenRequestThread();
  // Fails every wait with the text of the exception being handled.
  void FailTokenWaits(const TvrxAuthTokenWaitPtr& aExcept);
  bool HeldTokenLive();
  std::mutex FHandlersLock;
  // The hand-out, under FTokensLock.
  std::mutex FTokensLock;
  TvrxAuthToken FHeldToken;              // empty Token: none held
  TClock::time_point FHeldUntil{};       // the epoch: until replaced
  std::vector<TvrxAuthTokenWaitPtr> FTokenWaits;   // AcquireToken's: for the token request
  std::vector<TvrxAuthTokenWaitPtr> FReportWaits;  // AddTokenWait's: for the next report
  bool FTokenRequested = false;          // a consumer's token request is under way
  int FTokenRequestThreads = 0;          // "token request" threads running Start
  TOneShotThreads FTokenRequests;        // those threads, joined by BeforeDestroy
  int FTokenUsers = 0;                   // consumers' stays and calls under way
  bool FTokensClosed = false;            // destruction began
  std::condition_variable FTokenUsersLeft;
};

// A consumer's stay inside a token component: from before it asks for a token until
// it is done with the answer (the token's lifetime, the component's pointer in its
// events). Destruction of the component waits until every stay has ended. Entered()
// is false when the component is being destroyed: the consumer then leaves it alone.
class TvrxAuthTokenUse {
public:
  explicit TvrxAuthTokenUse(TvrxHTTPComponentClientAuthToken_Base& aComponent)
      : FComponent(aComponent), FEntered(aComponent.EnterTokenUse()) {}
  ~TvrxAuthTokenUse() {
    if (FEntered) FComponent.LeaveTokenUse();
  }
  TvrxAuthTokenUse(const TvrxAuthTokenUse&) = delete;
  TvrxAuthTokenUse& operator=(const TvrxAuthTokenUse&) = delete;
  bool Entered() const { return FEntered; }

private:
  TvrxHTTPComponentClientAuthToken_Base& FComponent;
  bool FEntered;
};

// Binds a token component's events to two handlers of a consumer (its
// OnAuthTokenEvent and OnAuthTokenErrorEvent, or what wraps them) through the
// consumer's gate, so that a component that reports after the consumer is gone calls
// nobody.
template <class TConsumer>
void vrxBindAuthTokenHandlers(
    TvrxHTTPComponentClientAuthToken_Base& aComponent, const std::shared_ptr<detail::TvrxClientGate<TConsumer>>& aGate,
    void (TConsumer::*aOnToken)(TComponent*, const std::string&, const std::string&, const std::string&),
    void (TConsumer::*aOnError)(TComponent*, const std::string&, const std::string&, const std::string&)) {
  aComponent.SetAuthTokenHandlers(
      [gate = aGate, aOnToken](TComponent* aSender, const std::string& aType, const std::string& aToken,
                               const std::string& aData) {
        gate->Call([&](TConsumer& c) { (c.*aOnToken)(aSender, aType, aToken, aData); });
      },
      [gate = aGate, aOnError](TComponent* aSender, const std::string& aError, const std::string& aDescription,
                               const std::string& aData) {
        gate->Call([&](TConsumer& c) { (c.*aOnError)(aSender, aError, aDescription, aData); });
      });
}

class TvrxHTTPComponentServer_Base : public TvrxHTTPComponent_Base {
public:
  explicit TvrxHTTPComponentServer_Base(TComponent* aOwner) : TvrxHTTPComponent_Base(aOwner) {}
};

// The base of the server components that check a request's token (JSON Web Token,
// OAuth 2). The WebSocket servers hold them through this class and ask each about a
// request's head; one that accepts the token authenticates the request.
class TvrxHTTPComponentServerAuthToken_Base : public TvrxHTTPComponentServer_Base {
public:
  explicit TvrxHTTPComponentServerAuthToken_Base(TComponent* aOwner) : TvrxHTTPComponentServer_Base(aOwner) {}

  // True when the request head carries a token this component accepts; aConnection is
  // the request's connection (empty when there is none). False here.
  virtual bool IsRequestTokenValid(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) {
    return false;
  }
  // The HTTP server's OAuth step: a component with endpoints of its own (the OAuth 2
  // servers) answers a request for one of them on aConnection and returns true; false
  // leaves the request to the server, nothing written. aHeaders is the request line,
  // the header lines and, after an empty line, the body of a POST. False here.
  virtual bool DoProcessHTTP(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders) {
    return false;
  }
  // Whether DoProcessHTTP would take or guard the request (one of the component's
  // endpoints, or a path it keeps private), answering nothing: a server refuses such
  // requests where they would cross the network in the clear. False here.
  virtual bool IsGuardedRequest(const TvrxHeaderLines& aHeaders) { return false; }
  // True for a request for a path the component keeps private that carries no token
  // it accepts; with aAnswer, the component's answer for it (its unknown-token answer,
  // else 401) is written on aConnection. The servers ask it before they hand such a
  // request to any of their dispatch paths (upgrades, event streams, posts), so that
  // no way of asking for a path gets past its check. False here.
  virtual bool IsPrivateRequestRefused(const TvrxWSConnectionPtr& aConnection, const TvrxHeaderLines& aHeaders,
                                       bool aAnswer) {
    return false;
  }
};

class TvrxHTTPProxy_Options : public TvrxTCPProxy_Options {
public:
  VRX_PERSISTENT_CLASS(TvrxHTTPProxy_Options)
};

}  // namespace vrx
