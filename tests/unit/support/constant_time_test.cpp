#include "support/constant_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

TEST(ConstantTimeEquals, EqualOnlyWhenEveryByteAndTheLengthAgree) {
  const std::string token = "0123456789abcdef";
  EXPECT_TRUE(constantTimeEquals(token, "0123456789abcdef"));
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_FALSE(constantTimeEquals(token, "x123456789abcdef")) << "first byte";
  EXPECT_FALSE(constantTimeEquals(token, "0123456789abcdeF")) << "last byte, letter case";
  EXPECT_FALSE(constantTimeEquals(token, "0123456789abcde")) << "prefix";
  EXPECT_FALSE(constantTimeEquals(token, token + "0")) << "longer";
  EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace pelira
