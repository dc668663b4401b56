#include "apis/rest/binance/vrxHTTP_API_Binance_Signing.h"

#include "core/base/vrxBase_Hash.h"

namespace vrx {

std::string vrxBinanceSignature(std::string_view aTotalParams, std::string_view aSecret) {
  return vrxHMACSHA256Text(aTotalParams, aSecret, false);
}

std::string vrxBinanceSignedQuery(std::string_view aQuery, std::string_view aSecret) {
  std::string signed_(aQuery);
  signed_ += "&signature=";
  signed_ += vrxBinanceSignature(aQuery, aSecret);
  return signed_;
}

TvrxBinanceSignedRequest vrxBinanceSignRequest(std::string_view aPath, std::string_view aQuery,
                                               TvrxBinanceParamsPlace aPlace, std::string_view aApiKey,
                                               std::string_view aSecret) {
  TvrxBinanceSignedRequest request;
  std::string params = vrxBinanceSignedQuery(aQuery, aSecret);
  request.PathAndQuery = aPath;
  if (aPlace == bppURL) {
    request.PathAndQuery += '?';
    request.PathAndQuery += params;
  } else {
    request.Body = std::move(params);
  }
  request.Headers.push_back(std::string(kvrxBinanceAPIKeyHeader) + ": " + std::string(aApiKey));
  if (!request.Body.empty()) request.Headers.push_back(kvrxBinanceFormContentType);
  return request;
}

}  // namespace vrx
