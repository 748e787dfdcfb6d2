#include "pipeline/image_parts.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ImageFileURL, TrailingSlashesGoBeforeOneIsAdded) {
  EXPECT_EQ(imageFileURL("https://h/iso/v1", "a.md5"), "https://h/iso/v1/a.md5");
  EXPECT_EQ(imageFileURL("https://h/iso/v1//", "a.md5"), "https://h/iso/v1/a.md5");
  EXPECT_EQ(imageFileURL("", "a.md5"), "/a.md5");
}

TEST(MergeParts, ConcatenatesInTheGivenOrderOverAnOldImage) {
  TempDir dir;
  std::string big(100 * 1024 + 7, 'b');  // spans several copy buffers
  writeFile(dir.path() / "p1", "first-");
  writeFile(dir.path() / "p2", big);
  writeFile(dir.path() / "p3", "");
  writeFile(dir.path() / "image", "an old and longer image that must not show through");
  ASSERT_TRUE(mergeParts({dir.file("p2"), dir.file("p1"), dir.file("p3")}, dir.file("image")));
  EXPECT_EQ(readFile(dir.path() / "image"), big + "first-");
}

TEST(MergeParts, UnreadablePartLeavesThePartialImage) {
  TempDir dir;
  writeFile(dir.path() / "p1", "first");
  auto result = mergeParts({dir.file("p1"), dir.file("gone")}, dir.file("image"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "open part " + dir.file("gone") + ": open " +
                                          dir.file("gone") + ": no such file or directory");
  EXPECT_EQ(readFile(dir.path() / "image"), "first");
}

}  // namespace
}  // namespace pelira
