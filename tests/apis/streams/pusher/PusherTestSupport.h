// The Pusher API against the Pusher fixture (tests/interop/services/pusher_fixture.py,
// itself checked with pusher-js and the npm server library): the fixture with its
// REST side, an API whose REST calls go to that side with a fixed clock, and a probe
// that records what the API and its client raise.
#pragma once

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include "apis/streams/pusher/vrxWebSocket_API_Pusher.h"
#include "http/vrxHTTP_API.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrx::test {

inline constexpr const char* kPusherKey = "app-key";
inline constexpr const char* kPusherSecret = "app-secret";
inline constexpr const char* kPusherAppId = "4711";
inline constexpr int64_t kPusherClock = 1700000000;

class TPusherFixture : public TWSFixture {
public:
  explicit TPusherFixture(const std::string& aArgs = "")
      : TWSFixture(true, "interop/services/pusher_fixture.py", aArgs) {
    IvrxJSON info = vrxCreateJSON();
    info->Read(Command(R"({"cmd": "info"})"));
    RESTPort = info->GetNode("rest_port")->GetValue().AsInteger();
  }
  // The REST side's host and port, as the API's REST host.
  std::string RESTHost() const { return "localhost:" + std::to_string(RESTPort); }
  void Clock(int64_t aSeconds) { Command("{\"cmd\": \"clock\", \"seconds\": " + std::to_string(aSeconds) + "}"); }
  std::vector<TRecordedRequest> RESTRequests(size_t aAtLeast = 0, int aTimeoutMs = 5000) {
    return RecordedRequests("rest_requests", aAtLeast, aTimeoutMs);
  }

  int RESTPort = 0;
};

// An API whose REST calls reach the fixture, trusting its CA, at a fixed clock.
template <class TAPI>
class TFixturePusher : public TAPI {
public:
  using TAPI::TAPI;
  std::string RESTHost;
  std::string CAFile;
  int64_t Clock = kPusherClock;

protected:
  std::string GetRESTHost() override { return RESTHost; }
  void DoPrepareREST(TvrxHTTPAPI_client& aREST) override {
    TAPI::DoPrepareREST(aREST);
    aREST.TLSOptions().RootCertFile = CAFile;
  }
  int64_t UnixTimeSec() override { return Clock; }
};

// One client with a Pusher API attached, pointed at the fixture; every event is kept
// as a line "<kind>|<a>|<b>|<c>".
template <class TAPI = TvrxWS_API_Pusher>
struct TPusherProbe {
  TClientProbe Probe;
  TFixturePusher<TAPI>* API = TComponent::CreateOwned<TFixturePusher<TAPI>>(Probe.Client.get());
  std::vector<std::string> Lines;

  TPusherProbe(TPusherFixture& aFixture, const std::string& aKey = kPusherKey) {
    API->Pusher().Key = aKey;
    API->Pusher().Secret = kPusherSecret;
    API->Pusher().AppId = kPusherAppId;
    API->RESTHost = aFixture.RESTHost();
    API->CAFile = aFixture.CAFile();
    API->OnPusherConnect = [this](TComponent*, const std::string& aId, int32_t aTimeout) {
      Add("connect|" + aId + "|" + std::to_string(aTimeout));
    };
    API->OnPusherError = [this](TComponent*, int32_t aCode, const std::string& aMsg) {
      Add("error|" + std::to_string(aCode) + "|" + aMsg);
    };
    API->OnPusherSubscribe = [this](TComponent*, const std::string& aChannel, const std::string& aData) {
      Add("subscribed|" + aChannel + "|" + aData);
    };
    API->OnPusherEvent = [this](TComponent*, const std::string& aEvent, const std::string& aChannel,
                                const std::string& aData) { Add("event|" + aEvent + "|" + aChannel + "|" + aData); };
    API->OnMessage = [this](const TvrxWSConnectionPtr&, const std::string& aText) { Add("message|" + aText); };
    API->OnDisconnect = [this](const TvrxWSConnectionPtr&, int32_t aCode) {
      Add("disconnect|" + std::to_string(aCode));
    };
    API->SetClient(Probe.Client.get());
    // The endpoint the API wrote is kept for the test to read; the client goes to
    // the fixture with the same path and query.
    Endpoint = Client().Options().GetParameters();
    Client().SetURL(aFixture.URL(Endpoint));
    Client().TLSOptions().RootCertFile = aFixture.CAFile();
  }

  // The client goes first: its last events still find the lines.
  ~TPusherProbe() {
    Client().WatchDog().Enabled = false;
    Client().Disconnect(2000);
  }

  TvrxWebSocketClient& Client() { return *Probe.Client; }
  void Add(const std::string& aLine) {
    Probe.Note([&] { Lines.push_back(aLine); });
  }
  // Waits for a line that starts with aPrefix and returns it ("" after 10 s).
  std::string WaitLine(const std::string& aPrefix, int aTimeoutMs = 10000) {
    std::string found;
    Probe.Wait(
        [&] {
          for (const std::string& l : Lines)
            if (l.rfind(aPrefix, 0) == 0) return !(found = l).empty();
          return false;
        },
        aTimeoutMs);
    return found;
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(Probe.Lock);
    return std::exchange(Lines, {});
  }
  // Connects and waits for the service's greeting.
  bool Connect() { return Client().Connect(10000) && !WaitLine("connect|").empty(); }

  std::string Endpoint;
};

}  // namespace vrx::test
