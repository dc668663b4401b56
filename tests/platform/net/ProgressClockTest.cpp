// The record sizes a TLS session writes by its peer's pace: small while the peer takes
// little, so that one record is soon taken whatever its pace; full once it takes much.
#include <gtest/gtest.h>

#include "platform/net/ProgressClock.h"

#include <cstdint>

namespace vrx {
namespace progress_clock_test {
namespace {

TEST(RecordPace, RecordsFollowWhatThePeerTookOverTheLastSecond) {
  const struct {
    const char* Name;
    // The peer's count at each look, one look every StepMs from 0.
    int64_t StepMs;
    int64_t BytesPerStep;
    int Looks;
    size_t Expected;  // the size the last look gives
  } cases[] = {
      // A new session knows nothing of its peer yet.
      {"the first look", 100, 0, 1, TIdRecordPace::kMinBytes},
      // Loopback or a fast link: 64 KiB taken within a second and the records are full.
      {"a fast peer", 1, 8 * 1024, 10, TIdRecordPace::kMaxBytes},
      // 600 B/s: the smallest records, each taken in under a second.
      {"a reader at 600 B/s", 100, 60, 40, TIdRecordPace::kMinBytes},
      // 20 KB/s: a quarter of a second of it.
      {"a reader at 20 KB/s", 100, 2000, 40, 5000},
      // A peer that stopped: its last second took nothing.
      {"a peer that stopped", 100, 0, 40, TIdRecordPace::kMinBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdRecordPace pace;
    size_t bytes = 0;
    for (int i = 0; i < c.Looks; ++i) bytes = pace.Look(1000 + i * c.StepMs, 5000 + i * c.BytesPerStep);
    EXPECT_EQ(bytes, c.Expected);
  }
}

// A peer that read fast and then slows down gets small records again within two
// seconds, and one that speeds up gets full records at once.
TEST(RecordPace, ThePaceOfTheLastSecondCountsNotTheWholeSession) {
  TIdRecordPace pace;
  int64_t now = 0, taken = 0;
  for (; now < 3000; now += 100) pace.Look(now, taken += 100 * 1024);
  EXPECT_EQ(pace.Bytes(), TIdRecordPace::kMaxBytes);
  for (; now < 5100; now += 100) pace.Look(now, taken += 60);
  EXPECT_EQ(pace.Bytes(), TIdRecordPace::kMinBytes);
  pace.Look(now, taken += 1 << 20);
  EXPECT_EQ(pace.Bytes(), TIdRecordPace::kMaxBytes);
}

// Full records cost no look at the peer's count for every record; small ones do, and
// a session that cannot count writes full records.
TEST(RecordPace, LooksAreDueAtFullSizeOnlyNowAndThen) {
  TIdRecordPace pace;
  EXPECT_TRUE(pace.LookDue(0));
  pace.Look(0, 1 << 20);
  pace.Look(10, 2 << 20);
  ASSERT_EQ(pace.Bytes(), TIdRecordPace::kMaxBytes);
  EXPECT_FALSE(pace.LookDue(200));
  EXPECT_TRUE(pace.LookDue(260));
  TIdRecordPace unknown;
  EXPECT_EQ(unknown.Look(0, -1), TIdRecordPace::kMaxBytes);
}

}  // namespace
}  // namespace progress_clock_test
}  // namespace vrx
