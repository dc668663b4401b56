// Our WebSocket client with its watchdog against servers that misbehave
// (tests/load/fault_servers.py): one that drops the link, one that stalls after the
// handshake, one that sends bytes that are no frames, one that closes mid-frame and
// one that stalls half-way through its handshake answer. Each time the client must
// notice, report the loss once and reconnect; once it is switched off and freed, no
// thread of it is left (the process's thread count is back where it started) and
// nothing leaks (LeakSanitizer, in the sanitizer build).
#include "../common/NetPeers.h"
#include "../common/PeerProcess.h"
#include "../connections/client/WSClientTestSupport.h"

#include <dirent.h>

#include <fstream>
#include <thread>

namespace vrx {
namespace client_faults_test {
namespace {

using test::LocalURL;
using test::TClientProbe;
using test::TPeerProcess;

int ThreadsOfThisProcess() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

int Upgrades(const TPeerProcess& aPeer, const std::string& aPath) {
  std::ifstream log(aPeer.Text("log"));
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line == aPath;
  return count;
}

struct TFault {
  const char* Path;
  bool HeartBeat;    // the fault is only seen by the heart-beat (no byte ever comes)
  bool Handshakes;   // the opening handshake completes, so each attempt is announced
};

void PrintTo(const TFault& aFault, std::ostream* aOut) { *aOut << aFault.Path; }

class ClientFaults : public ::testing::TestWithParam<TFault> {};

TEST_P(ClientFaults, TheWatchDogReconnectsAndNoThreadIsLeftBehind) {
  const TFault fault = GetParam();
  TPeerProcess peer(TPeerProcess::Python("load/fault_servers.py"));
  // A thread started and joined first: a run-time that starts a helper of its own with
  // the process's first thread (ThreadSanitizer does) has done so before the count.
  std::thread([] {}).join();
  const int before = ThreadsOfThisProcess();
  {
    TClientProbe probe;
    probe.Client->SetURL(LocalURL("ws", peer.Port("faults"), fault.Path));
    probe.Client->WatchDog().Enabled = true;
    probe.Client->WatchDog().Interval = 1;
    probe.Client->Options().HandshakeTimeoutMs = 500;
    if (fault.HeartBeat) {
      probe.Client->HeartBeat().Enabled = true;
      probe.Client->HeartBeat().Interval = 1;
      probe.Client->HeartBeat().Timeout = 1;
    }
    probe.Client->SetActive(true);
    // Three attempts: the first and two reconnects by the watchdog.
    ASSERT_TRUE(test::WaitUntil([&] { return Upgrades(peer, fault.Path) >= 3; }, 20000))
        << Upgrades(peer, fault.Path) << " attempts";
    if (fault.Handshakes) {
      // The third attempt's handshake (and for /drop its message) may still be on the way.
      EXPECT_TRUE(probe.Wait([&] { return probe.Connects >= 3; }));
      if (std::string(fault.Path) == "/drop") {
        EXPECT_TRUE(probe.Wait([&] { return probe.Texts.size() >= 3; })) << "what came before each drop was delivered";
      }
    }
    EXPECT_TRUE(probe.Client->Disconnect(5000));
    const int connects = probe.Get(probe.Connects);
    const size_t disconnects = probe.Get(probe.Disconnects).size();
    if (fault.Handshakes) {
      EXPECT_GE(connects, 3);
      EXPECT_EQ(disconnects, size_t(connects)) << "every lost connection is reported once";
    } else {
      EXPECT_EQ(connects, 0);
    }
  }
  EXPECT_TRUE(test::WaitUntil([&] { return ThreadsOfThisProcess() <= before; }, 5000))
      << ThreadsOfThisProcess() << " threads, " << before << " before the client";
}

INSTANTIATE_TEST_SUITE_P(Faults, ClientFaults,
                         ::testing::Values(TFault{"/drop", false, true}, TFault{"/stall", true, true},
                                           TFault{"/garbage", false, true}, TFault{"/midframe", false, true},
                                           TFault{"/headstall", false, false}),
                         [](const ::testing::TestParamInfo<TFault>& aInfo) {
                           return std::string(aInfo.param.Path + 1);
                         });

}  // namespace
}  // namespace client_faults_test
}  // namespace vrx
