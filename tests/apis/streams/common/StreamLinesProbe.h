// A WebSocket client with one streaming API attached, the API's events written down
// as text lines ("subscribed|trade:XBTUSD") in the order they came, and waits for a
// line with a deadline. For tests of a service's stream against its fixture.
#pragma once

#include "../../../common/ServiceFixtures.h"
#include "../../../connections/client/WSClientTestSupport.h"

#include <string>
#include <vector>

namespace vrx::test {

template <class TAPI>
struct TStreamLinesProbe {
  TClientProbe Probe;
  TAPI* API = TComponent::CreateOwned<TAPI>(Probe.Client.get());
  std::vector<std::string> Lines;

  // The client trusts the fixture's CA; the caller assigns the API's events (Add) and
  // attaches it with Attach.
  explicit TStreamLinesProbe(TWSFixture& aFixture) { Probe.Client->TLSOptions().RootCertFile = aFixture.CAFile(); }
  ~TStreamLinesProbe() {
    Probe.Client->WatchDog().Enabled = false;
    Probe.Client->Disconnect(2000);
  }
  void Attach() { API->SetClient(Probe.Client.get()); }
  void Add(const std::string& aLine) {
    Probe.Note([&] { Lines.push_back(aLine); });
  }
  // The first line that begins with aPrefix, waited for up to 10 s; "" when none came.
  std::string WaitLine(const std::string& aPrefix) {
    std::string found;
    Probe.Wait(
        [&] {
          for (const auto& l : Lines)
            if (l.rfind(aPrefix, 0) == 0) {
              found = l;
              return true;
            }
          return false;
        },
        10000);
    return found;
  }
  // How many lines begin with aPrefix now.
  size_t Count(const std::string& aPrefix) {
    size_t n = 0;
    Probe.Note([&] {
      for (const auto& l : Lines) n += l.rfind(aPrefix, 0) == 0;
    });
    return n;
  }
};

}  // namespace vrx::test
