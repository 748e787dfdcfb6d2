// Checked against OpenSSL's encoder, which only the Linux build links.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/guest_payload.hpp"

namespace pelira {
namespace {

// Every length around the line boundary, every byte value: the same characters as
// OpenSSL's encoder, cut into lines of 80, each ending in a line feed.
TEST(Base64Lines, MatchesOpenSslCutIntoEightyCharacterLines) {
  for (std::size_t length : {1u, 59u, 60u, 61u, 119u, 120u, 121u, 256u, 1000u}) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    std::vector<unsigned char> reference(4 * ((length + 2) / 3) + 1);
    const int n =
        EVP_EncodeBlock(reference.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(length));
    const std::string flat(reinterpret_cast<const char*>(reference.data()), n);

    const std::string lines = base64Lines(bytes);
    std::string joined;
    std::size_t start = 0;
    while (start < lines.size()) {
      const auto end = lines.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "last line without a line feed, length " << length;
      const std::string line = lines.substr(start, end - start);
      if (end + 1 < lines.size()) {
        EXPECT_EQ(line.size(), 80u) << "length " << length;
      } else {
        EXPECT_GE(line.size(), 1u);
        EXPECT_LE(line.size(), 80u);
      }
      joined += line;
      start = end + 1;
    }
    EXPECT_EQ(joined, flat) << "length " << length;
  }
}

}  // namespace
}  // namespace pelira
