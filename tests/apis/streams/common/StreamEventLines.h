// A streaming API's events written down as text lines ("subscribed|ticker|X") under
// the probe's lock, so a test waits for the line it expects instead of sleeping.
#pragma once

#include "../../../connections/client/WSClientTestSupport.h"

#include <string>
#include <vector>

namespace vrx::test {

struct TStreamEventLines {
  explicit TStreamEventLines(TClientProbe& aProbe) : Probe(aProbe) {}

  void Add(const std::string& aLine) {
    Probe.Note([&] { Lines.push_back(aLine); });
  }
  // The first line that begins with aPrefix, waited for up to aTimeoutMs; "" when none came.
  std::string WaitLine(const std::string& aPrefix, int aTimeoutMs = 10000) {
    std::string found;
    Probe.Wait([&] { return Find(aPrefix, found); }, aTimeoutMs);
    return found;
  }
  // Whether a line beginning with aPrefix has come, without waiting.
  bool Has(const std::string& aPrefix) {
    std::string found;
    bool has = false;
    Probe.Note([&] { has = Find(aPrefix, found); });
    return has;
  }

  TClientProbe& Probe;
  std::vector<std::string> Lines;  // under Probe.Lock

private:
  bool Find(const std::string& aPrefix, std::string& aFound) const {
    for (const auto& l : Lines)
      if (l.rfind(aPrefix, 0) == 0) {
        aFound = l;
        return true;
      }
    return false;
  }
};

}  // namespace vrx::test
