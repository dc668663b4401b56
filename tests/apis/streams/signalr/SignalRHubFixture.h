// The classic SignalR hub fixture (tests/interop/services/signalr_fixture.py, or the
// Bittrex hub on it) from C++: a WebSocket fixture program with the hub's commands,
// and a real WebSocket client with an API of the hub family attached and aimed at it
// over TLS, its events written down as lines.
#pragma once

#include "SignalRTestSupport.h"

#include "../../../common/ServiceFixtures.h"

#include <string>
#include <vector>

namespace vrx::test {

// One recorded request of the hub's routes.
struct THubRequest {
  std::string Verb, Method, Path, Cookie;
  IvrxObjectJSON Record;
  // A decoded query value (first of its name); empty when missing.
  std::string Query(const std::string& aName) const {
    IvrxObjectJSON query = Record->GetNode("query");
    IvrxObjectJSON value = query ? query->GetNode(aName) : nullptr;
    return value ? value->GetValue().AsString() : std::string();
  }
  std::string Header(const std::string& aName) const {
    IvrxObjectJSON headers = Record->GetNode("headers");
    for (int i = 0; headers && i < headers->GetCount(); ++i) {
      IvrxObjectJSON pair = headers->GetItem(i);
      if (SameText(pair->GetItem(0)->GetValue().AsString(), aName)) return pair->GetItem(1)->GetValue().AsString();
    }
    return {};
  }
};

class THubFixture : public TWSFixture {
public:
  explicit THubFixture(const std::string& aScript = "interop/services/signalr_fixture.py",
                       const std::string& aArgs = "--keepalive 0.3")
      : TWSFixture(true, aScript, aArgs) {}

  void Config(const std::string& aMembers) { Command(R"({"cmd": "hub_config", )" + aMembers + "}"); }
  int Push(const std::string& aMethod, const std::string& aArgsJSON) {
    const std::string answer = Command(R"({"cmd": "hub_push", "hub": "chat", "method": )" + JSONText(aMethod) +
                                       R"(, "args": )" + aArgsJSON + "}");
    return Count(answer, "connections");
  }
  // The requests of aVerb ("" for all), once there are aAtLeast (or 5 s passed).
  std::vector<THubRequest> Requests(const std::string& aVerb, size_t aAtLeast = 0) {
    const std::string verb = aVerb.empty() ? std::string() : R"(, "verb": )" + JSONText(aVerb);
    FAnswer = vrxCreateJSON();
    FAnswer->Read(Command(R"({"cmd": "hub_requests", "wait": )" + std::to_string(aAtLeast) + verb + "}", 15000));
    std::vector<THubRequest> out;
    IvrxObjectJSON list = FAnswer->GetNode("requests");
    for (int i = 0; list && i < list->GetCount(); ++i) {
      IvrxObjectJSON r = list->GetItem(i);
      auto text = [&](const char* aName) { return r->GetNode(aName)->GetValue().AsString(); };
      out.push_back({text("verb"), text("method"), text("path"), text("cookie"), r});
    }
    return out;
  }

protected:
  static int Count(const std::string& aAnswer, const std::string& aName) {
    const size_t at = aAnswer.find("\"" + aName + "\": ");
    return at == std::string::npos ? -1 : std::stoi(aAnswer.substr(at + aName.size() + 4));
  }

private:
  IvrxJSON FAnswer;
};

// A real client with the API attached, aimed at the fixture (TLS verified against
// the kit's CA); the client's exceptions are lines "exception:<text>".
template <class TAPI>
struct THubClient {
  TComponentPtr<TvrxWebSocketClient> Client = TComponent::Create<TvrxWebSocketClient>();
  TAPI* API = TComponent::CreateOwned<TAPI>(Client.get());
  TEventLines Events;

  explicit THubClient(THubFixture& aFixture) {
    API->SetClient(Client.get());
    Client->SetURL(aFixture.URL("/"));
    Client->TLSOptions().RootCertFile = aFixture.CAFile();
    Client->OnException = [this](const TvrxWSConnectionPtr&, const Exception& E) { Events.Add("exception:" + E.Message()); };
  }
  ~THubClient() {
    Client->Disconnect(3000);
    Client.reset();
  }
};

}  // namespace vrx::test
