#include "platform/random_bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace pelira {
namespace {

TEST(FillRandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
  std::array<std::uint8_t, 64> first{};
  std::array<std::uint8_t, 64> second{};
  ASSERT_TRUE(fillRandomBytes(first));
  ASSERT_TRUE(fillRandomBytes(second));
  // 512 random bits equal by chance, or a last byte left zero 2^-8 of the time per try
  // across ten tries, would be a fault rather than luck.
  EXPECT_NE(first, second);
  bool lastTouched = false;
  for (int i = 0; i < 10 && !lastTouched; ++i) {
    std::array<std::uint8_t, 64> more{};
    ASSERT_TRUE(fillRandomBytes(more));
    lastTouched = more.back() != 0;
  }
  EXPECT_TRUE(lastTouched);
  std::span<std::uint8_t> none;
  EXPECT_TRUE(fillRandomBytes(none));
}

}  // namespace
}  // namespace pelira
