/*
 * Checks the random helpers: GUID text format and uniqueness across calls, threads and a forked
 * child, index range and spread, and byte counts. Uniqueness is checked by collecting results in
 * sets, where a repeat would shrink the set below the number of draws.
 */
#include "core/base/vrxBase_Random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vrx {
namespace random_test {
namespace {

TEST(vrxNewGuidTextTest, Has32UpperCaseHexDigitsAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string g = vrxNewGuidText();
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g.find_first_not_of("0123456789ABCDEF"), std::string::npos) << g;
    // The 32 digits run without dashes, so index 12 is the first digit of the third group (8 + 4),
    // which holds the version nibble.
    EXPECT_EQ(g[12], '4') << "version 4 GUID";
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// GUIDs come from a block shared by all threads: many threads at once still never get
// the same one, and a forked child does not hand out what its parent will.
TEST(vrxNewGuidTextTest, ThreadsAndAForkedChildNeverShareOne) {
  std::vector<std::set<std::string>> perThread(8);
  std::vector<std::thread> threads;
  for (auto& seen : perThread)
    threads.emplace_back([&seen] {
      for (int i = 0; i < 500; ++i) seen.insert(vrxNewGuidText());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& seen : perThread) all.insert(seen.begin(), seen.end());
  EXPECT_EQ(all.size(), 8u * 500u);

  // The child inherits a block already partly handed out, the case where a copied block would give
  // parent and child the same next GUID.
  vrxNewGuidText();  // the block is under way
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  if (child == 0) {
    const std::string g = vrxNewGuidText();
    (void)!write(pipeEnds[1], g.data(), g.size());
    // _exit keeps the child from running the parent's exit handlers and test teardown.
    _exit(0);
  }
  // With its own write end closed, the parent's read sees end of file if the child dies without
  // writing, and the 32-byte assertion fails.
  close(pipeEnds[1]);
  const std::string parent = vrxNewGuidText();
  char got[32];
  ASSERT_EQ(read(pipeEnds[0], got, sizeof got), 32);
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_NE(std::string(got, sizeof got), parent);
}

TEST(vrxRandomIndexTest, StaysInRangeAndReachesEveryIndex) {
  EXPECT_EQ(vrxRandomIndex(1), 0u);
  std::vector<int> counts(5);
  for (int i = 0; i < 1000; ++i) {
    const size_t k = vrxRandomIndex(counts.size());
    ASSERT_LT(k, counts.size());
    ++counts[k];
  }
  // 1000 draws over 5 slots give about 200 each, so 100 leaves wide room for chance.
  for (int c : counts) EXPECT_GT(c, 100) << "far from uniform";
}

TEST(vrxRandomBytesTest, GivesTheCountAskedForAndNotAllZero) {
  EXPECT_TRUE(vrxRandomBytes(0).empty());
  TBytes b = vrxRandomBytes(64);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_NE(std::count(b.begin(), b.end(), 0), 64);
}

}  // namespace
}  // namespace random_test
}  // namespace vrx
