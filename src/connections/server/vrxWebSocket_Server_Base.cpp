#include "connections/server/vrxWebSocket_Server_Base.h"

#include "core/base/vrxBase_Random.h"

namespace vrx {

// The plain value classes copy themselves whole: a property added later cannot be
// forgotten by a hand-written list.
VRX_ASSIGN_OR_PARENT(TvrxWSOptionsServer, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSSecurity_Options, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSAuthenticationServer_JWT, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSAuthenticationServer_OAuth, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSFallBack_Flash, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSFallBack_SSE, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxHTTPUploadFilesServer, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSHTTP2AlternateService, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxHTTP2ServerEvents, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxHTTP2ServerSettings, TPersistent, { *this = *s; })
VRX_ASSIGN_OR_PARENT(TvrxWSBinding, TPersistent, { *this = *s; })

VRX_ASSIGN_OR_PARENT(TvrxWSFallBack_Options, TPersistent, {
  Flash.Assign(s->Flash);
  ServerSentEvents.Assign(s->ServerSentEvents);
})

// Enabled goes through its getter, so a copy never reads anything but False.
VRX_ASSIGN_OR_PARENT(TvrxWSHTTP2Server_Options, TPersistent, {
  AltSvc.Assign(s->AltSvc);
  FEnabled = s->GetEnabled();
  Events.Assign(s->Events);
  FragmentedData = s->FragmentedData;
  Settings.Assign(s->Settings);
})

void TvrxWSAuthenticationServer_Options::Assign(const TPersistent& aSource) {
  auto* s = dynamic_cast<const TvrxWSAuthenticationServer_Options*>(&aSource);
  if (!s) {
    TvrxWSAuthentication_Options::Assign(aSource);
    return;
  }
  Enabled = s->Enabled;
  Session.Assign(s->Session);
  URL.Assign(s->URL);
  Basic.Assign(s->Basic);
  OAuth.Assign(s->OAuth);
  JWT.Assign(s->JWT);
  AllowNonAuth = s->AllowNonAuth;
  AuthUsers = s->AuthUsers;
}


int32_t TvrxWSOptionsServer::GetReadTimeOut() {
  if (FReadTimeOut < 1) FReadTimeOut = 1;
  return FReadTimeOut;
}

// ---- authentication record ----

const std::string& TvrxWSConnectionAuthentication::SessionID() {
  if (FSessionID.empty()) FSessionID = vrxNewGuidText();
  return FSessionID;
}

// ---- bindings ----

TvrxWSBinding& TvrxWSBindings::NewBinding(const std::string& aHost, int32_t aPort, const std::string& aParameters,
                                          bool aSSL, const std::string& aSSLHash, TwsIPVersion aIPVersion,
                                          const std::string& aSSLCertStoreName) {
  auto binding = std::make_unique<TvrxWSBinding>();
  binding->Host = aHost;
  binding->Port = aPort;
  binding->Parameters = aParameters;
  binding->SSL = aSSL;
  binding->SSLHash = aSSLHash;
  binding->IPVersion = aIPVersion;
  binding->SSLCertStoreName = aSSLCertStoreName;
  FItems.push_back(std::move(binding));
  return *FItems.back();
}

TvrxWSBinding& TvrxWSBindings::NewBinding(const TvrxWSBinding& aBinding) {
  auto binding = std::make_unique<TvrxWSBinding>();
  binding->Assign(aBinding);
  FItems.push_back(std::move(binding));
  return *FItems.back();
}

void TvrxWSBindings::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}

std::string TvrxWSBindings::GetURL(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return std::string();
  const TvrxWSBinding& binding = *FItems[size_t(aIndex)];
  std::string host = binding.Host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = std::string(binding.SSL ? "https" : "http") + "://" + host + ":" + std::to_string(binding.Port);
  if (!binding.Parameters.empty()) {
    if (binding.Parameters.front() != '/') url += "/";
    url += binding.Parameters;
  }
  if (url.back() != '/') url += "/";
  return url;
}

}  // namespace vrx
