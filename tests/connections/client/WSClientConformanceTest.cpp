// The conformance cases (tests/conformance) over real sockets: a raw peer
// (raw_peers.py, sockets only) completes the handshake and sends each case's frames;
// the client's events and everything it writes back (pongs, close frames) must be
// what the case lists. The client runs with a close frame on every end
// (CleanDisconnect), as the cases expect.
#include "WSClientTestSupport.h"

#include "../../conformance/ConformanceCases.h"
#include "../../conformance/ConformanceWire.h"
#include "core/wire/extensions/vrxWebSocket_Extensions.h"

#include <filesystem>
#include <fstream>

namespace vrx {
namespace ws_client_conformance_test {
namespace {

using namespace conformance;

struct TReplay {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Events;
  std::vector<std::string> Raised;
  bool Ended = false;
  int32_t Code = 0;
  std::string Reason;

  // How the connection ended: a protocol violation (reported as an exception before
  // the disconnect, which is the connection's last event) or a close; "" while it is
  // open.
  std::string Ending() const {
    if (std::find(Raised.begin(), Raised.end(), "TvrxWSException") != Raised.end())
      return "violation:" + std::to_string(Code);
    return Code != 0 ? "close:" + std::to_string(Code) + ":" + Describe(Reason) : std::string();
  }

  template <class F>
  void Note(F&& aChange) {
    {
      std::lock_guard lock(Lock);
      aChange();
    }
    Changed.notify_all();
  }
  template <class F>
  bool Wait(F&& aDone, int aTimeoutMs) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), aDone);
  }
};

std::string Payload(const TvrxBytesStream& aData) { return std::string(aData.Bytes().begin(), aData.Bytes().end()); }

std::string ReadAll(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> UserEvents(const std::vector<std::string>& aEvents) {
  std::vector<std::string> result;
  for (const auto& e : aEvents)
    if (e.rfind("ping:", 0) != 0 && e.rfind("pong:", 0) != 0) result.push_back(e);
  return result;
}

// The number of whole frames at the start of aBytes.
size_t CompleteFrames(const std::string& aBytes) {
  size_t count = 0, p = 0;
  while (p + 2 <= aBytes.size()) {
    uint64_t length = uint8_t(aBytes[p + 1]) & 0x7F;
    size_t header = 2 + ((uint8_t(aBytes[p + 1]) & 0x80) ? 4 : 0);
    if (length == 126 || length == 127) {
      const size_t bytes = length == 126 ? 2 : 8;
      if (p + 2 + bytes > aBytes.size()) break;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | uint8_t(aBytes[p + 2 + i]);
      header += bytes;
    }
    if (p + header + length > aBytes.size()) break;
    p += header + size_t(length);
    ++count;
  }
  return count;
}

bool IsValidCloseCode(int aCode) {
  return (aCode >= 1000 && aCode <= 1003) || (aCode >= 1007 && aCode <= 1014) || (aCode >= 3000 && aCode <= 4999);
}

TEST(WSClientConformance, EveryCaseOverASocket) {
  test::TPeerProcess raw(test::TPeerProcess::Python("connections/raw_peers.py"));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vrxreplay" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int index = 0, replayed = 0;
  for (const TCase& c : AllCases()) {
    ++index;
    // The client cannot be given a smaller message limit than its default.
    if (c.Side == TSide::ServerOnly || c.Settings.MaxMessageBytes != TSettings{}.MaxMessageBytes) continue;
    SCOPED_TRACE(c.Name);
    ++replayed;
    const std::string file = (dir / std::to_string(index)).string();
    std::ofstream(file, std::ios::binary) << EncodePeerInput(c, false);

    TReplay replay;
    auto client = TComponent::Create<TvrxWebSocketClient>();
    client->SetURL(test::LocalURL("ws", raw.Port("raw"), "/replay?file=" + file +
                                                               (!c.Settings.Compression ? ""
                                                                : c.Settings.PerFrame  ? "&deflate=frame"
                                                                                       : "&deflate=1")));
    client->Options().CleanDisconnect = true;
    client->Options().ValidateUTF8 = c.Settings.ValidateUTF8;
    client->Options().FragmentedMessages = c.Settings.Fragments == TFragments::OnlyBuffer       ? frgOnlyBuffer
                                           : c.Settings.Fragments == TFragments::OnlyFragmented ? frgOnlyFragmented
                                                                                                : frgAll;
    if (c.Settings.PerFrame) {
      client->Extensions().DeflateFrame().SetEnabled(true);
    } else if (c.Settings.Compression) {
      auto& deflate = client->Extensions().PerMessage_Deflate();
      deflate.SetEnabled(true);
      deflate.SetClientNoContextTakeOver(true);
      deflate.SetServerNoContextTakeOver(true);
    }
    client->OnMessage = [&](const TvrxWSConnectionPtr&, const std::string& aText) {
      replay.Note([&] { replay.Events.push_back("text:" + Describe(aText)); });
    };
    client->OnBinary = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData) {
      replay.Note([&] { replay.Events.push_back("binary:" + Describe(Payload(aData))); });
    };
    client->OnFragmented = [&](const TvrxWSConnectionPtr&, const TvrxBytesStream& aData, TOpcode aOpCode,
                               bool aContinuation) {
      replay.Note([&] {
        replay.Events.push_back(std::string("fragment:") + (aOpCode == opText ? "text:" : "binary:") +
                                Describe(Payload(aData)) + (aContinuation ? ":more" : ":fin"));
      });
    };
    client->OnException = [&](const TvrxWSConnectionPtr&, const Exception& E) {
      replay.Note([&] { replay.Raised.push_back(std::string(replay.Ended ? "after the disconnect: " : "") + E.ClassName()); });
    };
    client->OnDisconnect = [&](const TvrxWSConnectionPtr& aConnection, int32_t aCode) {
      const std::string reason = aConnection ? aConnection->CloseReason() : std::string();
      replay.Note([&] {
        replay.Ended = true;
        replay.Code = aCode;
        replay.Reason = reason;
      });
    };
    // Connect's wait could miss a connection that a violation ends at once.
    client->SetActive(true);
    const std::vector<std::string> expected = UserEvents(c.Events);
    const bool ends = !expected.empty() && (expected.back().rfind("violation:", 0) == 0 ||
                                            expected.back().rfind("close:", 0) == 0);
    if (ends) {
      EXPECT_TRUE(replay.Wait([&] { return replay.Ended; }, 30000));
    } else {
      EXPECT_TRUE(replay.Wait([&] { return replay.Events.size() >= expected.size(); }, 30000));
    }
    // The last bytes the client wrote (a pong, a close) reach the file shortly after;
    // a little more time shows that nothing else follows.
    test::WaitUntil([&] { return CompleteFrames(ReadAll(file + ".out")) >= c.Written.size(); }, 15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(replay.Lock);
      std::vector<std::string> events = replay.Events;
      if (!replay.Ending().empty()) events.push_back(replay.Ending());
      EXPECT_EQ(events, expected) << "raised: " << testing::PrintToString(replay.Raised);
    }
    const std::vector<std::string> written = DecodeWritten(ReadAll(file + ".out"), true);
    EXPECT_EQ(written, c.Written);
    for (const std::string& frame : written) {
      if (frame.rfind("close:", 0) == 0 && frame.size() > 6) {
        EXPECT_TRUE(IsValidCloseCode(std::stoi(frame.substr(6)))) << frame;
      }
    }
    client->OnDisconnect = nullptr;
    client.reset();
  }
  EXPECT_GT(replayed, 100);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ws_client_conformance_test
}  // namespace vrx
