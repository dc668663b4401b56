#include "http/vrxHTTP_Classes.h"

namespace vrx {

void TvrxHTTPComponentClientAuthToken_Base::DoEventAuthToken(const std::string& TokenType, const std::string& Token,
                                                             const std::string& Data) {
  if (OnAuthToken) OnAuthToken(this, TokenType, Token, Data);
}

void TvrxHTTPComponentClientAuthToken_Base::DoEventAuthTokenError(const std::string& Error,
                                                                  const std::string& ErrorDescription,
                                                                  const std::string& Data) {
  if (OnAuthTokenError) OnAuthTokenError(this, Error, ErrorDescription, Data);
}

}  // namespace vrx
