/*
 * Checks that regQueryShowsOne finds the number 1 in `reg query` output, with or without leading
 * zeros, and answers false for empty text.
 */
#include "platform/registry_query.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(RegQueryShowsOne, LooksForTheValueOneAnywhereIgnoringCase) {
  EXPECT_TRUE(regQueryShowsOne("    Installed    REG_DWORD    0x1\r\n"));
  EXPECT_TRUE(regQueryShowsOne("INSTALLED REG_DWORD 0X1"));
  EXPECT_TRUE(regQueryShowsOne("Installed REG_DWORD 0x00000001"));
  EXPECT_FALSE(regQueryShowsOne("    Installed    REG_DWORD    0x0\r\n"));
  EXPECT_FALSE(regQueryShowsOne(""));
}

}  // namespace
}  // namespace pelira
