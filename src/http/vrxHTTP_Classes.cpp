#include "http/vrxHTTP_Classes.h"

namespace vrx {

// The handler is copied under the lock and called after it is released: a handler
// may bind new handlers (or report again) without waiting for itself.
void TvrxHTTPComponentClientAuthToken_Base::DoEventAuthToken(const std::string& TokenType, const std::string& Token,
                                                             const std::string& Data) {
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

}  // namespace vrx
