#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

std::string encode(std::string_view text) {
  return base64Encode(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(Base64Encode, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.plain), c.encoded) << '"' << c.plain << '"';
}

TEST(Base64Encode, HighBitsUseTheLastTwoLetters) {
  EXPECT_EQ(encode("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(encode(std::string("\0\0\0", 3)), "AAAA");
}

}  // namespace
}  // namespace pelira
