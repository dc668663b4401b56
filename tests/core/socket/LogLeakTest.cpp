// Secrets in every shape and framing the log meets never reach it, however the reads
// cut the bytes: each case goes through the log's unit reader whole, cut in two at
// every byte and fed a byte at a time, and no redacted unit may show its marker.
// This is how the leaks were found: by driving the log with unusual but readable
// framings and shapes, each cut at every byte.
#include "core/socket/vrxSocket_Classes_Indy.h"
#include "core/socket/vrxSocket_LogUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vrx {
namespace log_leak_test {
namespace {

constexpr const char* kMarker = "M4RK3R";

struct TLeakCase {
  const char* Name;
  std::string Bytes;
};

// A chunked body of the pieces, each a chunk.
std::string Chunked(const std::vector<std::string>& aChunks, const std::string& aExtension = "") {
  std::string body;
  for (const std::string& chunk : aChunks) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    body += size + aExtension + "\r\n" + chunk + "\r\n";
  }
  return body + "0\r\n\r\n";
}

// The redacted units of aBytes read with reads ending at aCuts; the first unit that
// shows the marker, or nothing.
std::string LeakedUnit(std::string_view aBytes, const std::vector<size_t>& aCuts) {
  TvrxLogUnitReader reader;
  std::vector<std::string> units;
  size_t from = 0;
  auto feed = [&](size_t aTo) {
    for (std::string& unit : reader.Feed(aBytes.substr(from, aTo - from))) units.push_back(std::move(unit));
    from = aTo;
  };
  for (size_t cut : aCuts) feed(cut);
  feed(aBytes.size());
  for (std::string& unit : reader.Finish()) units.push_back(std::move(unit));
  for (const std::string& unit : units) {
    const std::string written = vrxRedactLogSecrets(unit);
    if (written.find(kMarker) != std::string::npos) return written;
  }
  return {};
}

void CheckNoLeak(const TLeakCase& aCase) {
  SCOPED_TRACE(aCase.Name);
  ASSERT_NE(aCase.Bytes.find(kMarker), std::string::npos);
  std::vector<std::vector<size_t>> plans{{}};
  std::vector<size_t> everyByte;
  for (size_t at = 1; at < aCase.Bytes.size(); ++at) {
    plans.push_back({at});
    everyByte.push_back(at);
  }
  plans.push_back(std::move(everyByte));
  for (const std::vector<size_t>& plan : plans) {
    const std::string leaked = LeakedUnit(aCase.Bytes, plan);
    if (!leaked.empty()) {
      ADD_FAILURE() << "reads cut at " << ::testing::PrintToString(plan).substr(0, 200)
                    << "\n  written: " << ::testing::PrintToString(leaked.substr(0, 300));
      return;
    }
  }
}

// Field lines and framings every reader of the bytes reads alike: folded lines, a
// folded transfer coding, chunk lines longer than the log keeps of a line.
TEST(LogLeaks, FoldedFieldsAndChunkFramingKeepEverySecretWithItsName) {
  const std::string token = std::string("\"") + kMarker + "\"}";
  const TLeakCase cases[] = {
      {"a folded cookie", std::string("HTTP/1.1 200 OK\r\nSet-Cookie:\r\n sid=") + kMarker +
                              "\r\nContent-Length: 0\r\n\r\n"},
      {"a cookie folded twice", std::string("HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n\tb=2;\r\n sid=") + kMarker +
                                    "\r\nContent-Length: 0\r\n\r\n"},
      {"a folded Authorization on a request",
       std::string("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer\r\n ") + kMarker + "\r\n\r\n"},
      {"a folded API key line", std::string("GET / HTTP/1.1\r\nX-MBX-APIKEY:\r\n\t") + kMarker + "\r\nHost: h\r\n\r\n"},
      {"a folded transfer coding, a token across chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked({"{\"access_token\":", token})},
      {"a chunk extension over a KiB, a token across chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked({"{\"access_token\":", token}, ";e=" + std::string(1100, 'e'))},
  };
  for (const TLeakCase& c : cases) CheckNoLeak(c);
}

// A stretch of a body without a cut point longer than a unit may be is cut where its
// length says, and what follows the cut is hidden: a member across the cut never
// shows its value without its name, whatever the reads.
TEST(LogLeaks, ABodyLongerThanAUnitIsNeverCutBetweenANameAndItsValue) {
  std::string body = "{\"d\":\"" + std::string(kMaxLogUnitBytes - 20, 'a') + "\",";
  const std::string member = std::string("\"access_token\":\"") + kMarker + "\",";
  // Members across the cut at kMaxLogUnitBytes and across the ends of 1 MiB reads.
  while (body.size() < kMaxLogUnitBytes + (2 << 20)) body += member;
  body += "\"e\":1}";
  const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t read : {size_t(1) << 20, size_t(1000003)}) {
    SCOPED_TRACE(read);
    std::vector<size_t> cuts;
    for (size_t at = read; at < bytes.size(); at += read) cuts.push_back(at);
    EXPECT_EQ(LeakedUnit(bytes, cuts).substr(0, 100), "");
  }
}

}  // namespace
}  // namespace log_leak_test
}  // namespace vrx
