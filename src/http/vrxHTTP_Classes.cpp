#include "http/vrxHTTP_Classes.h"

#include "core/base/vrxJSON.h"
#include "platform/rtl/Threads.h"

#include <algorithm>

namespace vrx {

int64_t vrxTokenLifetimeOfNumber(std::string_view aNumberText) {
  // The reader's own number rules decide what a number is, so that "1e1", "1.0E1" and
  // "10" are one lifetime, as they are one number to every JSON reader.
  if (!vrxIsJSONNumberText(aNumberText)) return -1;
  // 0 or less means the token has expired already: it serves the requests that waited
  // for it and no other.
  if (aNumberText.front() == '-') return 0;
  // The whole part is taken from the digits, not through a double, so that no
  // rounding can lengthen a lifetime: the significant digits, and how many of them
  // stand before the point once the exponent has moved it.
  const size_t e = aNumberText.find_first_of("eE");
  const std::string_view mantissa = aNumberText.substr(0, e);
  const size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  int64_t whole = int64_t(digits.size());
  if (point != std::string_view::npos) digits.append(mantissa.substr(point + 1));
  if (e != std::string_view::npos) {
    // An exponent far beyond any lifetime counts as that far, so that it cannot
    // overflow; "far" lies beyond the count of any text's digits, which the exponent
    // may have to move back (a megabyte of digits, then "e-1000000000", is no lifetime).
    constexpr int64_t kFar = int64_t(1) << 58;
    std::string_view exponent = aNumberText.substr(e + 1);
    const bool down = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    int64_t shift = 0;
    for (const char c : exponent) shift = std::min(shift * 10 + (c - '0'), kFar);
    whole += down ? -shift : shift;
  }
  const size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, zeros);
  whole -= int64_t(zeros);
  if (digits.empty() || whole <= 0) return 0;  // zero, or less than a second
  // Any number of digits: the longest lifetime is all a longer number can mean.
  if (whole > 9) return kMaxTokenLifetimeSeconds;
  digits.resize(size_t(whole), '0');
  return std::min<int64_t>(std::stoll(digits), kMaxTokenLifetimeSeconds);
}

int64_t vrxTokenAnswerExpiresIn(const std::string& aTokenAnswer) {
  TvrxJSON answer;
  answer.Read(aTokenAnswer);
  if (answer.LastRead() != jrWhole) return -1;
  const IvrxObjectJSON member = answer.GetNode("expires_in");
  if (!member || (member->GetJSONType() != vrxJSONNumber && member->GetJSONType() != vrxJSONString)) return -1;
  return vrxTokenLifetimeOfNumber(member->GetValue().AsString());
}

std::chrono::milliseconds vrxTokenHandOutTime(int64_t aLifetimeSeconds) {
  const int64_t lifetimeMs = std::clamp<int64_t>(aLifetimeSeconds, 0, kMaxTokenLifetimeSeconds) * 1000;
  const int64_t marginMs = std::min(kTokenExpiryMarginMs, kTokenExpiryRoundingMs + lifetimeMs / 4);
  return std::chrono::milliseconds(std::max<int64_t>(lifetimeMs - marginMs, 0));
}

// ---- TvrxAuthTokenWait ----

bool TvrxAuthTokenWait::Wait(int32_t aTimeoutMs) {
  std::unique_lock lock(FLock);
  return FAnswered.wait_for(lock, std::chrono::milliseconds(std::max(aTimeoutMs, 0)), [&] { return FDone; });
}

void TvrxAuthTokenWait::AnswerToken(const TvrxAuthToken& aToken) {
  {
    std::lock_guard lock(FLock);
    if (FDone) return;
    FDone = true;
    FToken = aToken;
  }
  FAnswered.notify_all();
}

void TvrxAuthTokenWait::AnswerError(const std::string& aError, const std::string& aErrorDescription) {
  {
    std::lock_guard lock(FLock);
    if (FDone) return;
    FDone = true;
    FFailed = true;
    FError = aError;
    FErrorDescription = aErrorDescription;
  }
  FAnswered.notify_all();
}

// ---- TvrxHTTPComponentClientAuthToken_Base ----

// The handler is copied under the lock and called after it is released: a handler
// may bind new handlers (or report again) without waiting for itself.
// Every report answers the waits first: a consumer's request goes on while the
// user's handler runs.
void TvrxHTTPComponentClientAuthToken_Base::DoEventAuthToken(const std::string& TokenType, const std::string& Token,
                                                             const std::string& Data) {
  const TvrxAuthToken token{TokenType, Token, Data};
  std::vector<TvrxAuthTokenWaitPtr> waits;
  {
    // The lifetime is read before the lock: a descendant may read its options.
    const int64_t lifetime = Token.empty() ? 0 : GetTokenLifetime(Data);
    std::lock_guard lock(FTokensLock);
    if (!IsTokenReportCurrent()) return;
    if (lifetime != 0) {
      FHeldToken = token;
      // A margin before the expiry: the lifetime began before the answer arrived.
      FHeldUntil = lifetime < 0 ? TClock::time_point{} : DoGetSteadyTime() + vrxTokenHandOutTime(lifetime);
    } else {
      FHeldToken = TvrxAuthToken();
    }
    waits.swap(FTokenWaits);
    waits.insert(waits.end(), FReportWaits.begin(), FReportWaits.end());
    FReportWaits.clear();
    FTokenRequested = false;
  }
  for (const TvrxAuthTokenWaitPtr& wait : waits) wait->AnswerToken(token);
  TvrxOnAuthToken handler;
  {
    std::lock_guard lock(FHandlersLock);
    handler = OnAuthToken;
  }
  if (handler) handler(this, TokenType, Token, Data);
}

void TvrxHTTPComponentClientAuthToken_Base::DoEventAuthTokenError(const std::string& Error,
                                                                  const std::string& ErrorDescription,
                                                                  const std::string& Data) {
  // A refresh's failure says nothing of the token request under way (a sign-in the
  // user is going through): its waits go on, and no second request starts.
  const bool refresh = IsRefreshErrorReport();
  std::vector<TvrxAuthTokenWaitPtr> waits;
  {
    std::lock_guard lock(FTokensLock);
    waits.swap(FReportWaits);
    if (!refresh) {
      waits.insert(waits.end(), FTokenWaits.begin(), FTokenWaits.end());
      FTokenWaits.clear();
      FTokenRequested = false;
    }
  }
  for (const TvrxAuthTokenWaitPtr& wait : waits) wait->AnswerError(Error, ErrorDescription);
  TvrxOnAuthTokenError handler;
  {
    std::lock_guard lock(FHandlersLock);
    handler = OnAuthTokenError;
  }
  if (handler) handler(this, Error, ErrorDescription, Data);
}

void TvrxHTTPComponentClientAuthToken_Base::SetAuthTokenHandlers(TvrxOnAuthToken aOnAuthToken,
                                                                 TvrxOnAuthTokenError aOnAuthTokenError) {
  std::lock_guard lock(FHandlersLock);
  OnAuthToken = std::move(aOnAuthToken);
  OnAuthTokenError = std::move(aOnAuthTokenError);
}

namespace {

const char* const kTokenComponentDestroyed = "Destroyed";
const char* const kTokenComponentDestroyedText = "The token component was destroyed.";

}  // namespace

bool TvrxHTTPComponentClientAuthToken_Base::EnterTokenUse() {
  std::lock_guard lock(FTokensLock);
  if (FTokensClosed) return false;
  ++FTokenUsers;
  return true;
}

void TvrxHTTPComponentClientAuthToken_Base::LeaveTokenUse() {
  // Notified under the lock: destruction may free the component as soon as it sees
  // the count reach 0, and this thread must not touch it after that.
  std::lock_guard lock(FTokensLock);
  if (--FTokenUsers == 0) FTokenUsersLeft.notify_all();
}

void TvrxHTTPComponentClientAuthToken_Base::CloseTokenHandOut() {
  {
    std::lock_guard lock(FTokensLock);
    FTokensClosed = true;
  }
  DropTokens(kTokenComponentDestroyed, kTokenComponentDestroyedText);
}

bool TvrxHTTPComponentClientAuthToken_Base::WaitForTokenUsers() {
  std::unique_lock lock(FTokensLock);
  return FTokenUsersLeft.wait_for(lock, std::chrono::milliseconds(kTokenUsersLeaveMs),
                                  [&] { return FTokenUsers == 0; });
}

void TvrxHTTPComponentClientAuthToken_Base::BeforeDestroy() {
  CloseTokenHandOut();
  WaitForTokenUsers();
  // Each has left the component (or its request was aborted): only its end is left.
  FTokenRequests.JoinAll();
  TvrxHTTPComponentClient_Base::BeforeDestroy();
}

bool TvrxHTTPComponentClientAuthToken_Base::AcquireToken(const TvrxAuthTokenWaitPtr& aWait, TvrxAuthToken& aToken) {
  TvrxAuthTokenUse use(*this);
  if (!use.Entered()) {
    aWait->AnswerError(kTokenComponentDestroyed, kTokenComponentDestroyedText);
    return false;
  }
  TvrxAuthToken held;
  {
    std::lock_guard lock(FTokensLock);
    if (HeldTokenLive()) held = FHeldToken;
  }
  if (!held.Token.empty() && IsTokenFresh(held)) {
    aToken = held;
    return true;
  }
  {
    std::lock_guard lock(FTokensLock);
    // A token past its lifetime, or the one found stale, goes; one reported meanwhile
    // stays for the next hand-out.
    if (!HeldTokenLive() || FHeldToken.Token == held.Token) FHeldToken = TvrxAuthToken();
    // Closed while this call came in: the waits were ended already.
    if (FTokensClosed) {
      aWait->AnswerError(kTokenComponentDestroyed, kTokenComponentDestroyedText);
      return false;
    }
    FTokenWaits.push_back(aWait);
    if (FTokenRequested) return false;
    FTokenRequested = true;
  }
  if (StartWaitsOnPeer()) {
    StartOnTokenRequestThread();
    return false;
  }
  try {
    Start();
  } catch (...) {
    FailTokenWaits(aWait);
    throw;
  }
  return false;
}

bool TvrxHTTPComponentClientAuthToken_Base::HeldTokenLive() {
  return !FHeldToken.Token.empty() && (FHeldUntil == TClock::time_point{} || DoGetSteadyTime() < FHeldUntil);
}

void TvrxHTTPComponentClientAuthToken_Base::FailTokenWaits(const TvrxAuthTokenWaitPtr& aExcept) {
  std::string text = "The token component failed.";
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::vector<TvrxAuthTokenWaitPtr> waits;
  {
    std::lock_guard lock(FTokensLock);
    waits.swap(FTokenWaits);
    FTokenRequested = false;
  }
  for (const TvrxAuthTokenWaitPtr& wait : waits)
    if (wait != aExcept) wait->AnswerError("Token Error", text);
}

void TvrxHTTPComponentClientAuthToken_Base::StartOnTokenRequestThread() {
  // The thread stays inside the component like a consumer: destruction aborts its
  // request and waits for it to leave. While it runs, the request counts as under way
  // even when every consumer has stopped waiting: one token request at a time.
  if (!EnterTokenUse()) return;  // destroyed meanwhile: the waits were ended already
  {
    std::lock_guard lock(FTokensLock);
    ++FTokenRequestThreads;
  }
  auto run = [this] {
    try {
      Start();
    } catch (...) {
      FailTokenWaits(nullptr);
    }
    {
      std::lock_guard lock(FTokensLock);
      --FTokenRequestThreads;
      // A Start that reported nothing (its run was stopped) holds back nobody.
      if (FTokenWaits.empty() && FTokenRequestThreads == 0) FTokenRequested = false;
    }
    LeaveTokenUse();  // the last touch of the component
  };
  try {
    FTokenRequests.Run(run, "token request");
  } catch (...) {
    {
      std::lock_guard lock(FTokensLock);
      --FTokenRequestThreads;
    }
    FailTokenWaits(nullptr);
    LeaveTokenUse();
  }
}

void TvrxHTTPComponentClientAuthToken_Base::AddTokenWait(const TvrxAuthTokenWaitPtr& aWait) {
  {
    std::lock_guard lock(FTokensLock);
    if (!FTokensClosed) {
      FReportWaits.push_back(aWait);
      return;
    }
  }
  aWait->AnswerError(kTokenComponentDestroyed, kTokenComponentDestroyedText);
}

void TvrxHTTPComponentClientAuthToken_Base::RemoveTokenWait(const TvrxAuthTokenWaitPtr& aWait) {
  std::lock_guard lock(FTokensLock);
  FTokenWaits.erase(std::remove(FTokenWaits.begin(), FTokenWaits.end(), aWait), FTokenWaits.end());
  FReportWaits.erase(std::remove(FReportWaits.begin(), FReportWaits.end(), aWait), FReportWaits.end());
  if (FTokenWaits.empty() && FTokenRequestThreads == 0) FTokenRequested = false;
}

size_t TvrxHTTPComponentClientAuthToken_Base::TokenWaits() {
  std::lock_guard lock(FTokensLock);
  return FTokenWaits.size() + FReportWaits.size();
}

int64_t TvrxHTTPComponentClientAuthToken_Base::GetTokenLifetime(const std::string& aData) const {
  return vrxTokenAnswerExpiresIn(aData);
}

void TvrxHTTPComponentClientAuthToken_Base::DropTokens(const std::string& aError, const std::string& aDescription) {
  std::vector<TvrxAuthTokenWaitPtr> waits;
  {
    std::lock_guard lock(FTokensLock);
    FHeldToken = TvrxAuthToken();
    waits.swap(FTokenWaits);
    waits.insert(waits.end(), FReportWaits.begin(), FReportWaits.end());
    FReportWaits.clear();
    FTokenRequested = false;
  }
  for (const TvrxAuthTokenWaitPtr& wait : waits) wait->AnswerError(aError, aDescription);
}

}  // namespace vrx
