#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/secret_file.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SecretFile, OwnerOnlyFileWithExactContentRemovedAtEnd) {
  testing::TempDir tmp;
  testing::EnvGuard env{{"TMPDIR", tmp.str()}};
  const std::string secret("line one\r\nbinary\0byte", 21);
  std::string path;
  {
    auto file = SecretFile::create(secret);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    path = file->path();
    EXPECT_EQ(fs::path(path).parent_path(), tmp.path());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(testing::readFile(path), secret);

    auto other = SecretFile::create("");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->path(), path);
    EXPECT_EQ(testing::readFile(other->path()), "");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(SecretFile, MoveHandsOverTheRemoval) {
  auto file = SecretFile::create("x");
  ASSERT_TRUE(file.has_value());
  const std::string path = file->path();
  std::optional<SecretFile> moved;
  {
    SecretFile temp = std::move(*file);
    moved.emplace(std::move(temp));
  }
  EXPECT_TRUE(fs::exists(path)) << "a moved-from file must not remove the file";
  auto second = SecretFile::create("y");
  ASSERT_TRUE(second.has_value());
  const std::string secondPath = second->path();
  *moved = std::move(*second);
  EXPECT_FALSE(fs::exists(path)) << "assignment removes the file it replaces";
  EXPECT_TRUE(fs::exists(secondPath));
  moved.reset();
  EXPECT_FALSE(fs::exists(secondPath));
}

TEST(SecretFile, UnusableTempDirectoryFails) {
  testing::TempDir tmp;
  testing::EnvGuard env{{"TMPDIR", tmp.file("missing")}};
  auto file = SecretFile::create("x");
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().message().starts_with("create secret file: ")) << file.error().message();
}

}  // namespace
}  // namespace pelira
