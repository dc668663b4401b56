// The rule every peer-backed test follows (tests/common/PeerCheck.h): a missing peer
// skips outside CI and fails under CI.
#include "../../common/PeerCheck.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vrx::test {
namespace peer_check_test {
namespace {

// Sets CI for the scope and puts back what was there.
class TScopedCI {
public:
  explicit TScopedCI(const char* aValue) {
    if (const char* old = std::getenv("CI")) FOld = old;
    if (aValue) ::setenv("CI", aValue, 1);
    else ::unsetenv("CI");
  }
  ~TScopedCI() {
    if (FOld) ::setenv("CI", FOld->c_str(), 1);
    else ::unsetenv("CI");
  }

private:
  std::optional<std::string> FOld;
};

TEST(PeerPresent, AMissingPeerFailsOnlyUnderCI) {
  struct Case { const char* ci; bool inCI; };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"true", true}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci ? c.ci : "(unset)");
    TScopedCI ci(c.ci);
    EXPECT_EQ(RunningInCI(), c.inCI);
    EXPECT_TRUE(PeerPresent(true, "npm peer"));
    if (c.inCI) {
      EXPECT_FATAL_FAILURE(PeerPresent(false, "npm peer"), "npm peer is missing");
    } else {
      EXPECT_FALSE(PeerPresent(false, "npm peer"));
    }
  }
}

}  // namespace
}  // namespace peer_check_test
}  // namespace vrx::test
