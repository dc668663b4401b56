/*
 * Keeps the OAuth server's registries (client applications, external providers, and each
 * provider's sign-ins under way, capped in total and per source) and finds the provider that a GET
 * request line belongs to. Applications and providers are built in full and only then added with a
 * unique-name check, so their settings are only read afterwards. A provider makes one OAuth 2
 * client per sign-in on demand, configured from its own fields, while AddClient and IDRemoved keep
 * the per-source counts in step with the list. FindProvider parses the request line and query
 * once, then walks the providers in list order.
 */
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

// Only the path is returned; protocol, host and port are dropped, so providers whose callbacks
// differ only by host share a route.
std::string TvrxHTTPOAuthProvider::CallbackPath() const {
  std::string protocol, host, port, path, query;
  vrxParseURL(CallbackURL, protocol, host, port, path, query);
  return path;
}

std::string TvrxHTTPOAuthProvider::CallbackQuery() const {
  std::string protocol, host, port, path, query;
  vrxParseURL(CallbackURL, protocol, host, port, path, query);
  // A path "/cb" and query "p=g" give "/cb?p=g"; an empty query gives "/cb".
  return query.empty() ? path : path + "?" + query;
}

bool TvrxHTTPOAuthProviderClients::AddClient(const TvrxHTTPOAuthProviderClientPtr& aItem,
                                             const std::string& aSourceKey) {
  TvrxLock lock(FLock);
  // The empty source key is a source like any other: every caller that passes no key shares one
  // bucket of kMaxSignInsPerSource.
  if (GetItem(aItem->ID) || Count() >= kMaxSignIns) return false;
  // The count is checked before it is raised: with 100 held from a source, the 101st is refused.
  if (const auto source = FBySource.find(aSourceKey); source != FBySource.end() && source->second >= kMaxSignInsPerSource)
    return false;
  // The counts rise only after the item went in, so a refused add leaves FSourceOf and FBySource
  // as they were.
  if (!AddItemUnique(aItem)) return false;
  FSourceOf[aItem->ID] = aSourceKey;
  ++FBySource[aSourceKey];
  return true;
}

size_t TvrxHTTPOAuthProviderClients::SourceCount(const std::string& aSourceKey) {
  TvrxLock lock(FLock);
  const auto source = FBySource.find(aSourceKey);
  return source == FBySource.end() ? 0 : source->second;
}

void TvrxHTTPOAuthProviderClients::IDRemoved(const std::string& aID) {
  const auto found = FSourceOf.find(aID);
  if (found == FSourceOf.end()) return;
  // A source whose count drops to zero is erased, so FBySource only holds sources with sign-ins; a
  // name with no recorded source changes nothing.
  if (const auto source = FBySource.find(found->second); source != FBySource.end() && --source->second == 0)
    FBySource.erase(source);
  FSourceOf.erase(found);
}

TvrxHTTPOAuthProviderClientPtr TvrxHTTPOAuthProvider::GetClient(const std::string& aName, bool aCreateIfNotExists,
                                                                const std::string& aSourceKey) {
  // With aCreateIfNotExists false this returns whatever the look-up found, null included.
  if (TvrxHTTPOAuthProviderClientPtr found = FClients.GetClient(aName); found || !aCreateIfNotExists) return found;
  // The item and its client component are built before the add; when AddClient refuses for a cap,
  // the follow-up GetClient finds no such name and null goes back.
  auto item = std::make_shared<TvrxHTTPOAuthProviderClient>();
  item->ID = aName;
  TvrxHTTPComponentClient_OAuth2& client = item->Client();
  client.OAuth2Options().ClientId = ClientId;
  client.OAuth2Options().ClientSecret = ClientSecret;
  client.AuthorizationServerOptions().AuthURL = AuthorizeURL;
  client.AuthorizationServerOptions().TokenURL = TokenURL;
  TvrxStringList scope;
  // Lines are normalised to LF and empty ones dropped: "a\r\n\r\nb" yields the two scopes "a" and
  // "b".
  for (const std::string& line : vrxSplitDelimited(vrxReplaceAll(Scope, "\r\n", "\n"), '\n'))
    if (!line.empty()) scope.push_back(line);
  client.AuthorizationServerOptions().Scope = scope;
  client.LocalServerOptions().RedirectURL = CallbackURL;
  // Two threads asking for the same new name get the one item that went in.
  if (!FClients.AddClient(item, aSourceKey)) return FClients.GetClient(aName);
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
  // A duplicate name discards the new provider and yields null, which RegisterProvider turns into
  // false.
  if (!AddItemUnique(provider)) return nullptr;
  return provider;
}

// ---- the component ----

bool TvrxHTTPComponentServer_OAuth::RegisterApp(const std::string& aName, const std::string& aRedirectURI,
                                                std::string& ClientId, std::string& ClientSecret) {
  auto app = std::make_shared<TvrxHTTPOAuthApp>();
  app->ID = aName;
  app->RedirectURI = aRedirectURI;
  // ExpiresIn and RefreshToken keep the class defaults (3600 and true).
  app->ClientId = vrxNewGuidText();
  app->ClientSecret = vrxNewGuidText();
  // One check and add under the list's lock: two registrations of a name cannot both
  // succeed.
  if (!FApps.AddItemUnique(app)) return false;
  // The outputs are written only after the add succeeded.
  ClientId = app->ClientId;
  ClientSecret = app->ClientSecret;
  return true;
}

TvrxHTTPOAuthAppPtr TvrxHTTPComponentServer_OAuth::GetAppByClientId(const std::string& aClientId) {
  TvrxHTTPOAuthAppPtr found;
  FApps.ForEachItem(
      [&](const TvrxQueueItemPtr& aItem) {
        auto app = std::dynamic_pointer_cast<TvrxHTTPOAuthApp>(aItem);
        // The first match the walk visits is kept; later items with the same client id are
        // ignored.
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

namespace {

// Whether every item of aWanted (a query text) is among the request's query fields
// with the same value; true for an empty aWanted.
bool HasQueryItems(const TvrxOAuth2Fields& aRequest, std::string_view aWanted) {
  TvrxOAuth2Fields wanted;
  // Example: a wanted "p=g" is met by a request query "p=g&x=1" but not by "p=h" or by one without
  // p.
  vrxOAuth2ParseForm(aWanted, wanted);
  for (const auto& [name, value] : wanted)
    if (!vrxOAuth2HasField(aRequest, name) || vrxOAuth2FieldValue(aRequest, name) != value) return false;
  return true;
}

// The path and the query of a login URL or a callback's path with its query.
void SplitTarget(const std::string& aTarget, std::string& aPath, std::string& aQuery) {
  // Splits at the first '?': "/cb?p=g" gives "/cb" and "p=g"; "/cb" gives "/cb" and an empty
  // query, since substr to npos takes the whole string.
  const size_t mark = aTarget.find('?');
  aPath = aTarget.substr(0, mark);
  aQuery = mark == std::string::npos ? std::string() : aTarget.substr(mark + 1);
}

}  // namespace

TvrxHTTPOAuthProviderPtr TvrxHTTPComponentServer_OAuth::FindProvider(const TvrxHeaderLines& aHeaders,
                                                                     bool aCallback) {
  std::string method, path, query;
  // The request line alone, never a header line that happens to hold the path.
  if (aHeaders.empty() || !vrxOAuth2RequestTarget(aHeaders[0], method, path, query) || method != "GET")
    return nullptr;
  TvrxOAuth2Fields fields;
  vrxOAuth2ParseForm(query, fields);
  // Logins carry no state here, so their routing never consults the sign-ins.
  const std::string state = aCallback ? vrxOAuth2FieldValue(fields, "state") : std::string();
  // Providers may share a path and differ by query: the callback belongs to the
  // provider whose sign-in holds its state, else (like a login) to the first whose
  // query items the request all carries.
  TvrxHTTPOAuthProviderPtr byState, byQuery;
  FProviders.ForEachItem([&](const TvrxQueueItemPtr& aItem) {
    auto provider = std::dynamic_pointer_cast<TvrxHTTPOAuthProvider>(aItem);
    // Once a state match is found the rest of the walk does nothing; a query match seen earlier
    // still loses to it.
    if (byState || !provider) return;
    std::string wantedPath, wantedQuery;
    SplitTarget(aCallback ? provider->CallbackQuery() : provider->URL, wantedPath, wantedQuery);
    // A provider with an empty URL or callback path is never chosen, even for a request of "/".
    if (wantedPath.empty() || wantedPath != path) return;
    // Example: providers on "/cb" with queries "p=a" and "p=b"; a callback "/cb?state=S" with S
    // among the second's sign-ins goes to the second, although it carries neither p.
    if (!state.empty() && provider->Clients().GetClient(state)) byState = provider;
    else if (!byQuery && HasQueryItems(fields, wantedQuery)) byQuery = provider;
  });
  return byState ? byState : byQuery;
}

}  // namespace vrx
