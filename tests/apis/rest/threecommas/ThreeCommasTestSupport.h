// The 3Commas fixture (tests/interop/services/threecommas_fixture.py: the stream and
// the REST side in one program, written from the service's documentation) for the
// REST client's and the streaming API's tests.
#pragma once

#include "../../../common/ServiceFixtures.h"

#include "apis/rest/threecommas/vrxHTTP_API_3Commas.h"

#include <string>
#include <vector>

namespace vrx::test {

inline constexpr const char* k3CommasKey = "3c-key";
inline constexpr const char* k3CommasSecret = "3c-secret";

class TThreeCommasFixture : public TWSFixture {
public:
  TThreeCommasFixture()
      : TWSFixture(true, "interop/services/threecommas_fixture.py",
                   std::string("--api-key ") + k3CommasKey + " --api-secret " + k3CommasSecret) {
    IvrxJSON info = vrxCreateJSON();
    info->Read(Command(R"({"cmd": "info"})"));
    RESTPort = int(info->GetNode("rest_port")->GetValue().AsInteger());
  }
  // The REST side's scheme, host and port, as the client's Endpoint.
  std::string RESTEndpoint() const { return "https://localhost:" + std::to_string(RESTPort); }
  std::vector<TRecordedRequest> RESTRequests(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    return RecordedRequests("rest_requests", aAtLeast, aTimeoutMs);
  }
  TRecordedRequest LastRESTRequest() {
    auto requests = RESTRequests(1);
    if (requests.empty()) throw std::runtime_error("the REST side received no request");
    return requests.back();
  }
  void RESTAnswer(const std::string& aMethod, const std::string& aPath, int aStatus, const std::string& aBody) {
    Command("{\"cmd\": \"rest_answer\", \"method\": " + JSONText(aMethod) + ", \"path\": " + JSONText(aPath) +
            ", \"status\": " + std::to_string(aStatus) + ", \"body\": " + JSONText(aBody) + ", \"once\": true}");
  }

  int RESTPort = 0;
};

inline void PrepareThreeCommasClient(TThreeCommasFixture& aFixture, TvrxHTTP_API_3Commas& aClient) {
  aClient.ThreeCommas().ApiKey = k3CommasKey;
  aClient.ThreeCommas().ApiSecret = k3CommasSecret;
  aClient.ThreeCommas().Endpoint = aFixture.RESTEndpoint();
  aClient.TLSOptions().RootCertFile = aFixture.CAFile();
}

}  // namespace vrx::test
