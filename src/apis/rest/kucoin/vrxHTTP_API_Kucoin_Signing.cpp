#include "apis/rest/kucoin/vrxHTTP_API_Kucoin_Signing.h"

#include "core/base/vrxBase_Hash.h"
#include "platform/net/URI.h"
#include "platform/rtl/SysUtils.h"

namespace vrx {

std::string vrxKucoinTimestamp(int64_t aUnixMs) {
  const int64_t seconds = aUnixMs >= 0 ? aUnixMs / 1000 : -((-aUnixMs + 999) / 1000);
  return std::to_string(seconds) + "000";
}

std::string vrxKucoinPrehash(std::string_view aTimestamp, std::string_view aVerb, std::string_view aTarget,
                             std::string_view aBody) {
  std::string text(aTimestamp);
  text += UpperCase(aVerb);
  text += TIdURI::URLDecode(aTarget);
  text += aBody;
  return text;
}

std::string vrxKucoinPassphrase(std::string_view aPassphrase, std::string_view aSecret, std::string_view aVersion) {
  // Keys of the first version send their pass phrase as it is; every later version
  // proves it with the secret instead.
  if (aVersion == "1") return std::string(aPassphrase);
  return vrxHMACSHA256Text(aPassphrase, aSecret, true);
}

void vrxKucoinSignLines(TvrxStringList& aHeaders, std::string_view aVerb, std::string_view aTarget,
                        std::string_view aBody, std::string_view aTimestamp, const TvrxKucoinCredentials& aCredentials) {
  const std::string signature =
      vrxHMACSHA256Text(vrxKucoinPrehash(aTimestamp, aVerb, aTarget, aBody), aCredentials.ApiSecret, true);
  aHeaders.push_back("KC-API-SIGN: " + signature);
  aHeaders.push_back("KC-API-TIMESTAMP: " + std::string(aTimestamp));
  aHeaders.push_back("KC-API-KEY: " + std::string(aCredentials.ApiKey));
  aHeaders.push_back("KC-API-PASSPHRASE: " +
                     vrxKucoinPassphrase(aCredentials.ApiPassphrase, aCredentials.ApiSecret, aCredentials.ApiVersion));
  aHeaders.push_back("KC-API-KEY-VERSION: " + std::string(aCredentials.ApiVersion));
}

}  // namespace vrx
