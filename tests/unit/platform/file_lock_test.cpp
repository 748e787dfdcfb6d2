#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

using testing::TempDir;

// Each holder opens the file on its own, as another process would.
TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  TempDir dir;
  const std::string path = dir.file("run.lock");
  auto first = tryLockFile(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(std::filesystem::exists(fsPath(path)));

  auto second = tryLockFile(path);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr) << "held by the first";

  first->reset();
  auto third = tryLockFile(path);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_NE(*third, nullptr) << "the first let go";
}

TEST(FileLock, AFolderThatIsNotThereIsAnError) {
  TempDir dir;
  const std::string path = dir.file("missing") + "/run.lock";
  auto held = tryLockFile(path);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().message().starts_with("open lock file " + path + ": "))
      << held.error().message();
}

}  // namespace
}  // namespace pelira
