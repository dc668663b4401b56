#include "auth/oauth/vrxHTTP_OAuth_Server.h"

#include "auth/oauth/vrxHTTP_OAuth2_Server_Helpers.h"
#include "core/base/vrxBase_Random.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

// ---- applications ----

TvrxHTTPOAuthAppPtr TvrxHTTPOAuthApps::AddApp(const std::string& aName, const std::string& aRedirectURI,
                                              const std::string& aClientId, const std::string& aClientSecret,
                                              int32_t aExpiresIn, bool aRefreshToken) {
  auto app = std::make_shared<TvrxHTTPOAuthApp>();
  app->ID = aName;
  app->RedirectURI = aRedirectURI;
  app->ClientId = aClientId;
  app->ClientSecret = aClientSecret;
  app->ExpiresIn = aExpiresIn;
  app->RefreshToken = aRefreshToken;
  AddItem(app);
  return app;
}

// ---- providers ----

TvrxHTTPOAuthProviderClient::TvrxHTTPOAuthProviderClient()
    : FClient(TComponent::Create<TvrxHTTPComponentClient_OAuth2>()) {}

std::string TvrxHTTPOAuthProvider::CallbackPath() const {
  std::string protocol, host, port, path, query;
  vrxParseURL(CallbackURL, protocol, host, port, path, query);
  return path;
}

std::string TvrxHTTPOAuthProvider::CallbackQuery() const {
  std::string protocol, host, port, path, query;
  vrxParseURL(CallbackURL, protocol, host, port, path, query);
  return query.empty() ? path : path + "?" + query;
}

bool TvrxHTTPOAuthProviderClients::AddClient(const TvrxHTTPOAuthProviderClientPtr& aItem) {
  TvrxLock lock(FLock);
  if (GetItem(aItem->ID)) return false;
  while (Count() >= kMaxSignIns) DeleteItem(0);
  return AddItemUnique(aItem);
}

TvrxHTTPOAuthProviderClientPtr TvrxHTTPOAuthProvider::GetClient(const std::string& aName, bool aCreateIfNotExists) {
  if (TvrxHTTPOAuthProviderClientPtr found = FClients.GetClient(aName); found || !aCreateIfNotExists) return found;
  auto item = std::make_shared<TvrxHTTPOAuthProviderClient>();
  item->ID = aName;
  TvrxHTTPComponentClient_OAuth2& client = item->Client();
  client.OAuth2Options().ClientId = ClientId;
  client.OAuth2Options().ClientSecret = ClientSecret;
  client.AuthorizationServerOptions().AuthURL = AuthorizeURL;
  client.AuthorizationServerOptions().TokenURL = TokenURL;
  TvrxStringList scope;
  for (const std::string& line : vrxSplitDelimited(vrxReplaceAll(Scope, "\r\n", "\n"), '\n'))
    if (!line.empty()) scope.push_back(line);
  client.AuthorizationServerOptions().Scope = scope;
  client.LocalServerOptions().RedirectURL = CallbackURL;
  // Two threads asking for the same new name get the one item that went in.
  if (!FClients.AddClient(item)) return FClients.GetClient(aName);
  return item;
}

TvrxHTTPOAuthProviderPtr TvrxHTTPOAuthProviders::AddProvider(const std::string& aName, const std::string& aClientId,
                                                             const std::string& aClientSecret,
                                                             const std::string& aAuthorizeURL,
                                                             const std::string& aTokenURL, const std::string& aScope,
                                                             const std::string& aURL,
                                                             const std::string& aCallbackURL) {
  auto provider = std::make_shared<TvrxHTTPOAuthProvider>();
  provider->ID = aName;
  provider->ClientId = aClientId;
  provider->ClientSecret = aClientSecret;
  provider->AuthorizeURL = aAuthorizeURL;
  provider->TokenURL = aTokenURL;
  provider->Scope = aScope;
  provider->URL = aURL;
  provider->CallbackURL = aCallbackURL;
  if (!AddItemUnique(provider)) return nullptr;
  return provider;
}

// ---- the component ----

bool TvrxHTTPComponentServer_OAuth::RegisterApp(const std::string& aName, const std::string& aRedirectURI,
                                                std::string& ClientId, std::string& ClientSecret) {
  auto app = std::make_shared<TvrxHTTPOAuthApp>();
  app->ID = aName;
  app->RedirectURI = aRedirectURI;
  app->ClientId = vrxNewGuidText();
  app->ClientSecret = vrxNewGuidText();
  // One check and add under the list's lock: two registrations of a name cannot both
  // succeed.
  if (!FApps.AddItemUnique(app)) return false;
  ClientId = app->ClientId;
  ClientSecret = app->ClientSecret;
  return true;
}

TvrxHTTPOAuthAppPtr TvrxHTTPComponentServer_OAuth::GetAppByClientId(const std::string& aClientId) {
  TvrxHTTPOAuthAppPtr found;
  FApps.ForEachItem(
      [&](const TvrxQueueItemPtr& aItem) {
        auto app = std::dynamic_pointer_cast<TvrxHTTPOAuthApp>(aItem);
        if (!found && app && app->ClientId == aClientId) found = app;
      },
      true);
  return found;
}

bool TvrxHTTPComponentServer_OAuth::RegisterProvider(const std::string& aName, const std::string& aClientId,
                                                     const std::string& aClientSecret,
                                                     const std::string& aAuthorizeURL, const std::string& aTokenURL,
                                                     const std::string& aScope, const std::string& aURL,
                                                     const std::string& aCallbackURL) {
  return FProviders.AddProvider(aName, aClientId, aClientSecret, aAuthorizeURL, aTokenURL, aScope, aURL,
                                aCallbackURL) != nullptr;
}

TvrxHTTPOAuthProviderPtr TvrxHTTPComponentServer_OAuth::GetProviderByLoginRequest(const TvrxHeaderLines& aHeaders) {
  return FindProvider(aHeaders, false);
}

TvrxHTTPOAuthProviderPtr TvrxHTTPComponentServer_OAuth::GetProviderByCallbackRequest(
    const TvrxHeaderLines& aHeaders) {
  return FindProvider(aHeaders, true);
}

TvrxHTTPOAuthProviderPtr TvrxHTTPComponentServer_OAuth::FindProvider(const TvrxHeaderLines& aHeaders,
                                                                     bool aCallback) {
  std::string method, path, query;
  // The request line alone, never a header line that happens to hold the path.
  if (aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query) || method != "GET")
    return nullptr;
  TvrxHTTPOAuthProviderPtr found;
  FProviders.ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    auto provider = std::dynamic_pointer_cast<TvrxHTTPOAuthProvider>(aItem);
    if (found || !provider) return;
    const std::string wanted = aCallback ? provider->CallbackPath() : provider->URL;
    if (!wanted.empty() && wanted == path) found = provider;
  });
  return found;
}

}  // namespace vrx
