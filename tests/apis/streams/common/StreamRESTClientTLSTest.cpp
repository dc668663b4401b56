// The REST calls a streaming API makes for the program (REST_API, Pusher's own calls)
// trust what its WebSocket client trusts: a CA file or client certificate set on the
// client reaches them. Without it a service trusted only through the program's CA
// would be refused on the REST side, while the stream works.
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/vrxWebSocket_APIs.h"

#include <gtest/gtest.h>

#include <functional>

namespace vrx {
namespace stream_rest_client_tls_test {
namespace {

// The TLS files of the REST client that aAPI hands out, with aClient attached.
struct TTLSFiles {
  std::string RootCertFile, CertFile, KeyFile;
  bool VerifyCertificate = true;
};

TTLSFiles FilesOf(const TvrxIdHTTPTLS_Options& aTLS) {
  return {aTLS.RootCertFile, aTLS.CertFile, aTLS.KeyFile, aTLS.VerifyCertificate};
}

template <class TAPI>
TTLSFiles RESTAPIFiles(TvrxWebSocketClient& aClient) {
  TComponentPtr<TAPI> api = TComponent::Create<TAPI>();
  api->SetClient(&aClient);
  const TTLSFiles files = FilesOf(api->REST_API().TLSOptions());
  api->SetClient(nullptr);
  return files;
}

// Pusher makes a fresh client for each call; its preparation is what matters.
class TPusherCalls : public TvrxWSAPI_Pusher {
public:
  using TvrxWSAPI_Pusher::TvrxWSAPI_Pusher;
  TTLSFiles PreparedFiles() {
    TvrxHTTPAPI_client rest(nullptr);
    DoPrepareREST(rest);
    return FilesOf(rest.TLSOptions());
  }
};

TTLSFiles PusherFiles(TvrxWebSocketClient& aClient) {
  TComponentPtr<TPusherCalls> api = TComponent::Create<TPusherCalls>();
  api->SetClient(&aClient);
  const TTLSFiles files = api->PreparedFiles();
  api->SetClient(nullptr);
  return files;
}

TEST(StreamRESTClients, TakeTheTrustSettingsOfTheAttachedClient) {
  test::TClientProbe probe;
  TvrxWSTLS_Options& tls = probe.Client->TLSOptions();
  tls.RootCertFile = "/etc/program/ca.pem";
  tls.CertFile = "/etc/program/client.pem";
  tls.KeyFile = "/etc/program/client.key";
  struct Case {
    const char* Name;
    std::function<TTLSFiles(TvrxWebSocketClient&)> Files;
  };
  const Case cases[] = {
      {"Binance", RESTAPIFiles<TvrxWSAPI_Binance>},
      {"Binance futures", RESTAPIFiles<TvrxWSAPI_Binance_Futures>},
      {"KuCoin", RESTAPIFiles<TvrxWSAPI_Kucoin>},
      {"KuCoin futures", RESTAPIFiles<TvrxWSAPI_Kucoin_Futures>},
      {"Kraken", RESTAPIFiles<TvrxWSAPI_Kraken>},
      {"Kraken futures", RESTAPIFiles<TvrxWSAPI_Kraken_Futures>},
      {"3Commas", RESTAPIFiles<TvrxWSAPI_ThreeCommas>},
      {"Pusher", PusherFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTLSFiles files = c.Files(*probe.Client);
    EXPECT_EQ(files.RootCertFile, "/etc/program/ca.pem");
    EXPECT_EQ(files.CertFile, "/etc/program/client.pem");
    EXPECT_EQ(files.KeyFile, "/etc/program/client.key");
    EXPECT_TRUE(files.VerifyCertificate);
  }
}

}  // namespace
}  // namespace stream_rest_client_tls_test
}  // namespace vrx
