// The KuCoin REST base: options, endpoints, request routines and signing.
#include "apis/rest/kucoin/vrxHTTP_API_Kucoin.h"

#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Signing.h"
#include "core/base/vrxBase_Encoding.h"

namespace vrx {

VRX_ASSIGN_OR_PARENT(TvrxHTTPKucoinLog_Options, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPKucoin_Endpoints, TPersistent, *this = *s;)
VRX_ASSIGN_OR_PARENT(TvrxHTTPKucoin_Options, TPersistent, *this = *s;)

// The signature lines' names hold "key", "sign" and "passphrase": the one
// redaction routine hides their values in traffic logs and error texts as it is.
TvrxHTTP_API_Kucoin::TvrxHTTP_API_Kucoin(TComponent* aOwner) : TvrxHTTPAPI_client(aOwner) {}

void TvrxHTTP_API_Kucoin::DoSyncLogOptions() {
  const TvrxHTTPKucoinLog_Options& log = FKucoinOptions.LogOptions;
  if (FLog == log.Enabled) return;
  // The file name is copied before the switch, so turning logging on uses the current name.
  FLogFileName = log.FileName;
  FLog = log.Enabled;
}

std::string TvrxHTTP_API_Kucoin::WithQuery(const std::string& aPath, const TvrxRESTQuery& aQuery) {
  // An empty query returns the path unchanged, with no trailing "?".
  return aQuery.Empty() ? aPath : aPath + "?" + aQuery.Text();
}

std::string TvrxHTTP_API_Kucoin::Segment(const std::string& aValue) { return vrxRESTPathSegment(aValue); }

// ---- Request routines ----

std::string TvrxHTTP_API_Kucoin::DoGetRequest(const std::string& aPath, const std::string& aQuery,
                                              const TvrxStringList* aHeaders) {
  // Each request routine syncs first, so a change to LogOptions takes effect at the next request.
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  // aQuery is appended as given; the signed routines pass an empty one because their path already
  // carries the query that was signed.
  if (!aQuery.empty()) url += "?" + aQuery;
  return Get(url, aHeaders);
}

std::string TvrxHTTP_API_Kucoin::DoPostRequest(const std::string& aPath, const std::string& aBody,
                                               const TvrxStringList* aHeaders) {
  DoSyncLogOptions();
  // POST takes no separate query; any query must already be in aPath.
  return Post(GetBaseURL() + aPath, aBody, aHeaders);
}

std::string TvrxHTTP_API_Kucoin::DoDeleteRequest(const std::string& aPath, const std::string& aQuery,
                                                 const TvrxStringList* aHeaders, const std::string& aBody) {
  DoSyncLogOptions();
  std::string url = GetBaseURL() + aPath;
  if (!aQuery.empty()) url += "?" + aQuery;
  // A DELETE can carry both a query and a body.
  return Delete(url, aHeaders, aBody);
}

void TvrxHTTP_API_Kucoin::DoSignRequest(const std::string& aVerb, const std::string& aPath,
                                        const std::string& aBody, TvrxStringList& aHeaders) {
  const TvrxHTTPKucoin_Options& o = FKucoinOptions;
  // The timestamp is read from Clock at each signing, and the credentials are taken from the
  // options on every call, so changed options apply to the next request. Only the path is signed,
  // never the base URL.
  vrxKucoinSignLines(aHeaders, aVerb, aPath, aBody, vrxKucoinTimestamp(Clock()),
                     {o.ApiKey, o.ApiSecret, o.ApiPassphrase, o.ApiVersion});
}

std::string TvrxHTTP_API_Kucoin::DoSignedGetRequest(const std::string& aPath) {
  // The content-type line comes first; the signature lines are appended after it.
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest("GET", aPath, "", headers);
  return DoGetRequest(aPath, "", &headers);
}

std::string TvrxHTTP_API_Kucoin::DoSignedPostRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest("POST", aPath, aBody, headers);
  // The same aBody is signed and sent, so the two must stay identical.
  return DoPostRequest(aPath, aBody, &headers);
}

std::string TvrxHTTP_API_Kucoin::DoSignedDeleteRequest(const std::string& aPath, const std::string& aBody) {
  TvrxStringList headers{"content-type: application/json"};
  DoSignRequest("DELETE", aPath, aBody, headers);
  // The DELETE body is signed as well, and the query is left empty because aPath carries it.
  return DoDeleteRequest(aPath, "", &headers, aBody);
}

// ---- Shared operations ----

std::string TvrxHTTP_API_Kucoin_Rest_Base::GetServerTime() { return DoGetRequest("/api/v1/timestamp", "", nullptr); }

// A public call: it sends no header lines and no signature.
std::string TvrxHTTP_API_Kucoin_Rest_Base::GetServiceStatus() { return DoGetRequest("/api/v1/status", "", nullptr); }

}  // namespace vrx
