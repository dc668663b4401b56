#include "connections/client/vrxWebSocket_Client_Options.h"

namespace vrx {

void TvrxWSOptionsClient::Assign(const TPersistent& aSource) {
  auto* s = dynamic_cast<const TvrxWSOptionsClient*>(&aSource);
  if (!s) {
    TPersistent::Assign(aSource);
    return;
  }
  *this = *s;
  FParameters = s->GetParameters();
}

std::string TvrxWSOptionsClient::GetParameters() const {
  const std::string parameters = FParameters.Get();
  if (!parameters.empty() && parameters.front() == '/') return parameters;
  return "/" + parameters;
}

void TvrxWSAuthenticationClient_Options::Assign(const TPersistent& aSource) {
  TvrxWSAuthentication_Options::Assign(aSource);
  if (auto* s = dynamic_cast<const TvrxWSAuthenticationClient_Options*>(&aSource)) {
    User = s->User;
    Password = s->Password;
    URL.Assign(s->URL);
    Session.Assign(s->Session);
    Basic.Assign(s->Basic);
    Token.Assign(s->Token);
  }
}

void TvrxWSLoadBalancerClient_Options::Assign(const TPersistent& aSource) {
  auto* s = dynamic_cast<const TvrxWSLoadBalancerClient_Options*>(&aSource);
  if (!s) {
    TPersistent::Assign(aSource);
    return;
  }
  *this = *s;
}

}  // namespace vrx
