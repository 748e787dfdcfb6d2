/*
 * Checks the one-call digest against the standard's published samples, and the piecewise digest
 * against a known value for a long text. The second matters because input that does not fill a
 * block has to be carried from one update to the next.
 */
#include "platform/md5_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

// The span only views the caller's characters, so nothing is copied and the text must live through
// the call.
Result<std::string> md5Of(std::string_view text) {
  return md5Hex(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(Md5Digest, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    auto md5 = md5Of(c.text);
    ASSERT_TRUE(md5) << md5.error().message();
    EXPECT_EQ(*md5, c.md5) << '"' << c.text << '"';
  }
}

TEST(Md5Digest, PiecesGiveTheDigestOfTheWhole) {
  // 100000 bytes are 1562 full blocks of 64 and 32 bytes more, so the padding of a partial last
  // block is covered too.
  const std::string whole(100000, 'a');
  Md5Digest digest;
  // Uneven pieces, an empty one among them, across the 64-byte block boundaries.
  for (std::size_t at = 0, step = 1; at < whole.size(); at += step, step = step * 3 % 1001) {
    // The steps run 1, 3, 9, 27, 81, 243, 729, then 2187 % 1001 = 185. As 1001 has no factor 3,
    // the step never becomes 0 and the loop always advances; min() cuts the last piece to what is
    // left.
    digest.update(whole.data() + at, std::min(step, whole.size() - at));
    digest.update(whole.data(), 0);
  }
  auto md5 = digest.finishHex();
  ASSERT_TRUE(md5) << md5.error().message();
  EXPECT_EQ(*md5, "1af6d6f2f682f76f80e606aeaaee1680");
}

}  // namespace
}  // namespace pelira
