// The Kraken REST fixture (tests/interop/services/kraken_fixture.py) from C++ tests,
// with the credentials the tests sign with.
#pragma once

#include "../../../common/ServiceFixtures.h"

#include "apis/rest/kraken/vrxHTTP_API_Kraken.h"

#include <string>

namespace vrx::test {

// The documentation's example secret (docs.kraken.com, Spot REST Authentication).
inline const std::string kKrakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
inline const std::string kKrakenKey = "vrx-kraken-key";
// The token of the documentation's GetWebSocketsToken example.
inline const std::string kKrakenWSToken = "1Dwc4lzSwNWOAwkMdqhssNNFhs1ed606d1WcF3XfEMw";

class TKrakenRestFixture : public TRestFixture {
public:
  TKrakenRestFixture() : TRestFixture(true, "interop/services/kraken_fixture.py") { Keys(); }
  // The fixture knows kKrakenKey with kKrakenSecret (again after Reset).
  void Keys() { Command(R"({"cmd": "keys", "keys": {")" + kKrakenKey + R"(": ")" + kKrakenSecret + R"("}})"); }
  // https://localhost:<port>, the origin clients take as their endpoint.
  std::string Origin() const { return URL(""); }

  void Aim(TvrxHTTP_API_Kraken_Rest& aRest) {
    aRest.KrakenOptions().Endpoint = Origin();
    aRest.KrakenOptions().ApiKey = kKrakenKey;
    aRest.KrakenOptions().ApiSecret = kKrakenSecret;
    aRest.TLSOptions().RootCertFile = CAFile();
  }
  void Aim(TvrxHTTP_API_Kraken_Futures_Rest& aRest) {
    aRest.KrakenOptions().Endpoint = Origin();
    aRest.KrakenOptions().ApiKey = kKrakenKey;
    aRest.KrakenOptions().ApiSecret = kKrakenSecret;
    aRest.TLSOptions().RootCertFile = CAFile();
  }
};

// The text after "nonce=<digits>&" (or "" for a body of the nonce alone); aNonce gets
// the nonce.
inline std::string AfterNonce(const std::string& aBody, std::string* aNonce = nullptr) {
  if (aBody.rfind("nonce=", 0) != 0) return "<no nonce>";
  const size_t end = aBody.find('&');
  if (aNonce) *aNonce = aBody.substr(6, end == std::string::npos ? std::string::npos : end - 6);
  return end == std::string::npos ? std::string() : aBody.substr(end + 1);
}

}  // namespace vrx::test
