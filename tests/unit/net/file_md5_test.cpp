#include <string>

#include <gtest/gtest.h>

#include "net/download.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(FileMD5, KnownDigestsAcrossBufferBoundaries) {
  TempDir dir;
  const struct {
    std::string content;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      // Longer than three 32 KiB buffers and not a multiple of one.
      {std::string(100000, 'a'), "1af6d6f2f682f76f80e606aeaaee1680"},
  };
  for (const auto& c : cases) {
    writeFile(dir.path() / "f", c.content);
    auto md5 = fileMD5(dir.file("f"));
    ASSERT_TRUE(md5.has_value()) << md5.error().message();
    EXPECT_EQ(*md5, c.md5) << c.content.size() << " bytes";
  }
}

TEST(FileMD5, MissingFileIsAnOpenError) {
  TempDir dir;
  auto md5 = fileMD5(dir.file("absent"));
  ASSERT_FALSE(md5.has_value());
  EXPECT_EQ(md5.error().message(), "open " + dir.file("absent") + ": no such file or directory");
}

TEST(MD5Matches, LetterCaseIgnoredLengthNot) {
  EXPECT_TRUE(md5Matches("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(md5Matches(" 900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(md5Matches("900150983cd24fb0d6963f7d28e17f73", "900150983cd24fb0d6963f7d28e17f72"));
}

}  // namespace
}  // namespace pelira
