// The base of the OAuth 2 server components that the WebSocket and HTTP servers
// consult: the client applications that may ask this server for tokens (Apps), and
// the external identity providers through which users sign in (Providers), each with
// one OAuth 2 client per sign-in under way.
//
// Applications: an application with a client secret is confidential; one registered
// without a secret is a public client (a browser or native application that cannot
// keep one), which must use PKCE and authenticates with its client id alone.
//
// Requests are routed on their request line alone: a provider's login request is a
// GET of exactly its URL's path carrying every item of its URL's query (others may
// come too), its callback a GET of exactly its CallbackURL's path, taken by the
// provider whose sign-in holds the callback's state, else by the first that finds
// every item of its CallbackURL's query in the request. So providers may share a
// path and differ by query.
//
// Threading: the registries are locked keyed lists; registrations, removals and
// look-ups may run on any thread. An item's settings are written before it is added
// and only read afterwards; an item handed out stays valid after its removal (items
// are shared).
#pragma once

#include "auth/oauth/vrxHTTP_OAuth2_Client.h"
#include "core/base/vrxBase_Helpers.h"
#include "core/base/vrxWebSocket_Classes_Queues.h"
#include "core/base/vrxWebSocket_Helpers.h"
#include "http/vrxHTTP_Classes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace vrx {

class TvrxHTTPOAuthApp : public TvrxQueueItemBase {
public:
  // The application's name: the item's ID.
  const std::string& AppName() const { return ID; }
  // A public client has none (see the header comment).
  bool IsPublic() const { return ClientSecret.empty(); }

  std::string ClientId;
  std::string ClientSecret;
  // Seconds the access tokens issued to this application live.
  int32_t ExpiresIn = 3600;
  // The one redirect URI of the application, compared byte for byte.
  std::string RedirectURI;
  // Whether refresh tokens are issued to it.
  bool RefreshToken = true;
};

using TvrxHTTPOAuthAppPtr = std::shared_ptr<TvrxHTTPOAuthApp>;

class TvrxHTTPOAuthApps : public TvrxQueue {
public:
  TvrxHTTPOAuthApps() { SetOwnObjects(true); }
  // A new application with these values, appended (the name is not checked).
  TvrxHTTPOAuthAppPtr AddApp(const std::string& aName, const std::string& aRedirectURI, const std::string& aClientId,
                             const std::string& aClientSecret, int32_t aExpiresIn, bool aRefreshToken);
  bool RemoveApp(const std::string& aName) { return DeleteItem(aName); }
};

class TvrxHTTPOAuthProviderClient : public TvrxQueueItemBase {
public:
  TvrxHTTPOAuthProviderClient();
  TvrxHTTPComponentClient_OAuth2& Client() { return *FClient; }

  // The value of the sign-in's pre-authentication cookie: the callback must come from
  // the browser that started the sign-in.
  std::string Binding;
  // When the sign-in started (UTC); one that does not come back in time is dropped.
  // 0 until its login sets it (another login may see the item before that).
  std::atomic<TDateTime> Started{0};

private:
  TComponentPtr<TvrxHTTPComponentClient_OAuth2> FClient;
};

using TvrxHTTPOAuthProviderClientPtr = std::shared_ptr<TvrxHTTPOAuthProviderClient>;

// The sign-ins under way of one provider: at most kMaxSignIns, and kMaxSignInsPerSource
// from one source (IdAddressKey of the address the login came from), so that
// login requests alone cannot fill the memory. A full table refuses the newcomer: a
// sign-in under way is never dropped to make room for another.
class TvrxHTTPOAuthProviderClients : public TvrxQueue {
public:
  static constexpr int kMaxSignIns = 10000;
  static constexpr size_t kMaxSignInsPerSource = 100;

  TvrxHTTPOAuthProviderClients() { SetOwnObjects(true); }
  TvrxHTTPOAuthProviderClientPtr GetClient(const std::string& aName) {
    return GetItemAs<TvrxHTTPOAuthProviderClient>(aName);
  }
  // Adds the item from aSourceKey unless its name is there or a cap is reached
  // (false: nothing added, nothing dropped).
  bool AddClient(const TvrxHTTPOAuthProviderClientPtr& aItem, const std::string& aSourceKey = std::string());
  // The sign-ins under way from one source.
  size_t SourceCount(const std::string& aSourceKey);

protected:
  void IDRemoved(const std::string& aID) override;

private:
  std::unordered_map<std::string, std::string> FSourceOf;  // sign-in -> source, under the lock
  std::unordered_map<std::string, size_t> FBySource;       // under the lock
};

class TvrxHTTPOAuthProvider : public TvrxQueueItemBase {
public:
  const std::string& ProviderName() const { return ID; }
  // The path of CallbackURL with its query ("?" and the query when it has one).
  std::string CallbackQuery() const;
  // The path of CallbackURL: where the provider sends the browser back.
  std::string CallbackPath() const;

  // The provider client aName; made (and configured from this provider) when missing
  // and aCreateIfNotExists is set, for a sign-in from aSourceKey, else null when
  // missing. Null also when the sign-ins are at a cap (TvrxHTTPOAuthProviderClients).
  TvrxHTTPOAuthProviderClientPtr GetClient(const std::string& aName, bool aCreateIfNotExists,
                                           const std::string& aSourceKey = std::string());
  bool DeleteProviderClient(const std::string& aName) { return FClients.DeleteItem(aName); }
  TvrxHTTPOAuthProviderClients& Clients() { return FClients; }

  std::string AuthorizeURL;
  std::string CallbackURL;
  std::string ClientId;
  std::string ClientSecret;
  // One scope per line.
  std::string Scope;
  std::string TokenURL;
  // The path on this server that starts a sign-in through this provider.
  std::string URL;

private:
  TvrxHTTPOAuthProviderClients FClients;
};

using TvrxHTTPOAuthProviderPtr = std::shared_ptr<TvrxHTTPOAuthProvider>;

class TvrxHTTPOAuthProviders : public TvrxQueue {
public:
  TvrxHTTPOAuthProviders() { SetOwnObjects(true); }
  TvrxHTTPOAuthProviderPtr AddProvider(const std::string& aName, const std::string& aClientId,
                                       const std::string& aClientSecret, const std::string& aAuthorizeURL,
                                       const std::string& aTokenURL, const std::string& aScope,
                                       const std::string& aURL, const std::string& aCallbackURL);
  TvrxHTTPOAuthProviderPtr GetProvider(const std::string& aName) { return GetItemAs<TvrxHTTPOAuthProvider>(aName); }
  bool RemoveProvider(const std::string& aName) { return DeleteItem(aName); }
};

class TvrxHTTPComponentServer_OAuth : public TvrxHTTPComponentServerAuthToken_Base {
public:
  explicit TvrxHTTPComponentServer_OAuth(TComponent* aOwner) : TvrxHTTPComponentServerAuthToken_Base(aOwner) {}

  TvrxHTTPOAuthApps& Apps() { return FApps; }
  TvrxHTTPOAuthProviders& Providers() { return FProviders; }

  // A new confidential application with a random client id and secret (32 hex digits
  // each), tokens living 3600 s and refresh tokens; false (outputs untouched) when an
  // application of that name exists.
  bool RegisterApp(const std::string& aName, const std::string& aRedirectURI, std::string& ClientId,
                   std::string& ClientSecret);
  bool UnRegisterApp(const std::string& aName) { return FApps.RemoveApp(aName); }
  TvrxHTTPOAuthAppPtr GetApp(const std::string& aName) { return FApps.GetItemAs<TvrxHTTPOAuthApp>(aName); }
  // The application added last whose client id is aClientId (letter case counts).
  TvrxHTTPOAuthAppPtr GetAppByClientId(const std::string& aClientId);

  // False when a provider of that name exists.
  bool RegisterProvider(const std::string& aName, const std::string& aClientId, const std::string& aClientSecret,
                        const std::string& aAuthorizeURL, const std::string& aTokenURL, const std::string& aScope,
                        const std::string& aURL, const std::string& aCallbackURL);
  bool UnRegisterProvider(const std::string& aName) { return FProviders.RemoveProvider(aName); }
  // The provider of a login or a callback request (see the header comment); among
  // several that match alike, the first in registration order.
  TvrxHTTPOAuthProviderPtr GetProviderByLoginRequest(const TvrxHeaderLines& aHeaders);
  TvrxHTTPOAuthProviderPtr GetProviderByCallbackRequest(const TvrxHeaderLines& aHeaders);
  void ClearProviders() { FProviders.Clear(); }

private:
  TvrxHTTPOAuthProviderPtr FindProvider(const TvrxHeaderLines& aHeaders, bool aCallback);

  TvrxHTTPOAuthApps FApps;
  TvrxHTTPOAuthProviders FProviders;
};

}  // namespace vrx
