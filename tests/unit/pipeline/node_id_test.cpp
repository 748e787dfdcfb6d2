/*
 * Pins the node id format, "ruv" followed by 29 lower-case hex digits, by passing in a byte source
 * with known output, then one that fails, and finally by sampling the default source.
 */
#include "pipeline/node_id.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "support/std_regex_matchers.hpp"

namespace pelira {
namespace {

using pelira::testing::MatchesStdRegex;

TEST(GenRandomNodeId, HexOfTheRandomBytesAfterThePrefix) {
  auto counting = [](std::span<unsigned char> out) -> Status {
    std::iota(out.begin(), out.end(), static_cast<unsigned char>(0xf0));
    return {};
  };
  auto id = genRandomNodeId(counting);
  ASSERT_TRUE(id) << id.error().message();
  // Bytes f0 f1 ... fe; the first of the 30 digits is dropped.
  EXPECT_EQ(*id, "ruv0f1f2f3f4f5f6f7f8f9fafbfcfdfe");
  EXPECT_EQ(id->size(), 32u);
}

// The source's error comes back unchanged, with no prefix and no partial id.
TEST(GenRandomNodeId, RandomSourceFailureIsReturned) {
  auto broken = [](std::span<unsigned char>) -> Status { return fail("no entropy"); };
  auto id = genRandomNodeId(broken);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "no entropy");
}

// 29 hex digits hold 116 bits, so a repeat among 50 ids points to a broken source rather than
// chance.
TEST(GenRandomNodeId, SystemSourceGivesDistinctWellFormedIds) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = genRandomNodeId();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_THAT(*id, MatchesStdRegex("ruv[0-9a-f]{29}"));
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace pelira
