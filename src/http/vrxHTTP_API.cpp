#include "http/vrxHTTP_API.h"

#include "core/log/vrxSocket_Classes_Indy.h"

namespace vrx {

namespace {
// The client whose requests the current thread runs inside CallRaising.
thread_local const TvrxHTTPAPI_client* tRaisingFor = nullptr;
}  // namespace

TvrxHTTPAPI_client::TvrxHTTPAPI_client(TComponent* aOwner) : TvrxHTTPComponentClient_Base(aOwner) {
  TLSOptions().Version = tls1_2;
}

TvrxIdHTTPTLS_Options& TvrxHTTPAPI_client::TLSOptions() {
  if (!FTLSOptions) FTLSOptions = std::make_unique<TvrxIdHTTPTLS_Options>();
  return *FTLSOptions;
}

std::string TvrxHTTPAPI_client::Get(const std::string& aURL, const TvrxStringList* aHeaders) {
  return DoGet(aURL, aHeaders);
}

std::string TvrxHTTPAPI_client::Post(const std::string& aURL, const std::string& aBody,
                                     const TvrxStringList* aHeaders) {
  return DoPost(aURL, aBody, aHeaders);
}

std::string TvrxHTTPAPI_client::Delete(const std::string& aURL, const TvrxStringList* aHeader,
                                       const std::string& aBody) {
  return DoDelete(aURL, aHeader, aBody);
}

std::string TvrxHTTPAPI_client::Patch(const std::string& aURL, const std::string& aBody,
                                      const TvrxStringList* aHeaders) {
  return DoPatch(aURL, aBody, aHeaders);
}

std::string TvrxHTTPAPI_client::Put(const std::string& aURL, const std::string& aBody,
                                    const TvrxStringList* aHeaders) {
  return DoPut(aURL, aBody, aHeaders);
}

std::string TvrxHTTPAPI_client::DoGet(const std::string& aURL, const TvrxStringList* aHeaders) {
  return DoRequest([&](TvrxIdHTTP& aHTTP) { return aHTTP.Get(aURL); }, aHeaders);
}

std::string TvrxHTTPAPI_client::DoPost(const std::string& aURL, const std::string& aBody,
                                       const TvrxStringList* aHeaders) {
  return DoRequest([&](TvrxIdHTTP& aHTTP) { return aHTTP.Post(aURL, aBody); }, aHeaders);
}

std::string TvrxHTTPAPI_client::DoDelete(const std::string& aURL, const TvrxStringList* aHeaders,
                                         const std::string& aBody) {
  // The services that pass a body sign it, so it goes out with the DELETE.
  return DoRequest([&](TvrxIdHTTP& aHTTP) { return aHTTP.Delete(aURL, aBody); }, aHeaders);
}

std::string TvrxHTTPAPI_client::DoPatch(const std::string& aURL, const std::string& aBody,
                                        const TvrxStringList* aHeaders) {
  return DoRequest([&](TvrxIdHTTP& aHTTP) { return aHTTP.Patch(aURL, aBody); }, aHeaders);
}

std::string TvrxHTTPAPI_client::DoPut(const std::string& aURL, const std::string& aBody,
                                      const TvrxStringList* aHeaders) {
  return DoRequest([&](TvrxIdHTTP& aHTTP) { return aHTTP.Put(aURL, aBody); }, aHeaders);
}

std::string TvrxHTTPAPI_client::DoRequest(const std::function<std::string(TvrxIdHTTP&)>& aSend,
                                          const TvrxStringList* aHeaders) {
  // The request's credentials (its key, pass phrase and signature lines), which the
  // error texts below hide in whatever encoding an answer repeats them.
  const auto secrets = std::make_shared<TvrxLogSecrets>();
  try {
    TvrxIdHTTP http;
    http.SetLogSecrets(secrets);
    http.SetTLSOptions(TLSOptions());
    http.Log = FLog;
    http.LogOptions().FileName = FLogFileName;
    http.ReadTimeout = ReadTimeout;
    // One element, one line: a line break inside an element is refused, not split.
    if (aHeaders) http.Request().CustomHeaders.Lines = *aHeaders;
    std::string body = aSend(http);
    SetLastError({});
    return body;
  } catch (EIdHTTPProtocolException& e) {
    // The body of an error answer may echo what was sent; its credentials stay out
    // of the text that callers log and show.
    e.SetMessage(secrets->Hide(vrxRedactLogSecrets(e.Message() + ". " + e.ErrorMessage())));
    SetLastError(
        {e.ErrorCode(), e.ErrorMessage(), e.RetryAfter(), e.Message(), e.ResponseHeaders().Values("Location")});
    if (!OnHTTPAPIException || tRaisingFor == this) throw;
    OnHTTPAPIException(this, e);
  } catch (Exception& e) {
    e.SetMessage(secrets->Hide(vrxRedactLogSecrets(e.Message())));
    SetLastError({0, {}, {}, e.Message(), {}});
    if (!OnHTTPAPIException || tRaisingFor == this) throw;
    OnHTTPAPIException(this, e);
  } catch (const std::exception& e) {
    // Any failure goes to the handler: one of the C++ library (memory, a bad
    // conversion) as an Exception with its text.
    SetLastError({0, {}, {}, e.what(), {}});
    if (!OnHTTPAPIException || tRaisingFor == this) throw;
    OnHTTPAPIException(this, Exception(e.what()));
  } catch (...) {
    SetLastError({0, {}, {}, "Unknown exception", {}});
    if (!OnHTTPAPIException || tRaisingFor == this) throw;
    OnHTTPAPIException(this, Exception("Unknown exception"));
  }
  return {};
}

std::string TvrxHTTPAPI_client::CallRaising(const std::function<std::string()>& aCall) {
  struct TScope {
    const TvrxHTTPAPI_client* Saved;
    explicit TScope(const TvrxHTTPAPI_client* aClient) : Saved(tRaisingFor) { tRaisingFor = aClient; }
    ~TScope() { tRaisingFor = Saved; }
  } scope(this);
  return aCall();
}

std::string TvrxHTTPAPI_client::ReportHTTPAPIException(std::exception_ptr aFailure) {
  // LastError was set where the request failed.
  try {
    std::rethrow_exception(aFailure);
  } catch (Exception& e) {
    if (!OnHTTPAPIException) throw;
    OnHTTPAPIException(this, e);
  } catch (const std::exception& e) {
    if (!OnHTTPAPIException) throw;
    OnHTTPAPIException(this, Exception(e.what()));
  } catch (...) {
    if (!OnHTTPAPIException) throw;
    OnHTTPAPIException(this, Exception("Unknown exception"));
  }
  return {};
}

TvrxHTTPAPIError TvrxHTTPAPI_client::LastError() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastError;
}

void TvrxHTTPAPI_client::SetLastError(TvrxHTTPAPIError aError) {
  std::lock_guard lock(FLastErrorLock);
  FLastError = std::move(aError);
}

}  // namespace vrx
