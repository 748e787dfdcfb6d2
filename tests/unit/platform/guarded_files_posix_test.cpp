#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/guarded_files.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(GuardedDir, EveryCreatedLevelIsWritableByItsOwnerOnlyWhateverTheUmask) {
  TempDir tmp;
  UmaskGuard open(0);
  const std::string leaf = tmp.file("a/b/c");
  ASSERT_TRUE(ensureGuardedDir(leaf).has_value());
  for (const char* level : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(modeOf(tmp.file(level)), 0755u) << level;
  // An existing folder of ours is taken as it is.
  EXPECT_TRUE(ensureGuardedDir(leaf).has_value());
}

TEST(GuardedDir, RefusesAFolderOthersCanWriteTo) {
  TempDir tmp;
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;  // 0: ours
    gid_t group;  // 0: ours
    const char* who;
  };
  const Case cases[] = {
      {"world-writable", 0777, 0, 0, "every user"},
      {"sticky but world-writable", 01777, 0, 0, "every user"},
      {"another user's", 0755, 65534, 0, "its owner (uid 65534)"},
      {"writable by a foreign group", 0775, 0, 65534, "the members of group 65534"},
  };
  for (const auto& c : cases) {
    const std::string dir = tmp.file(c.name);
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.owner != 0 || c.group != 0) {
      if (::geteuid() != 0) continue;  // handing a folder away needs root
      ASSERT_EQ(::chown(dir.c_str(), c.owner == 0 ? -1 : c.owner, c.group == 0 ? -1 : c.group), 0);
    }
    auto checked = ensureGuardedDir(dir);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().message(),
              "folder " + dir + " can be written by " + c.who +
                  ", not only by the administrators and you; choose another folder or take "
                  "away their right to write there");
  }
}

TEST(GuardedDir, AFileInTheWayIsNotAFolder) {
  TempDir tmp;
  writeFile(tmp.file("f"), "x");
  auto made = ensureGuardedDir(tmp.file("f"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "create dir " + tmp.file("f") + ": not a directory");
  EXPECT_EQ(ensureGuardedDir("").error().message(), "dir path is empty");
}

TEST(GuardedFile, NeverWritesThroughALink) {
  TempDir tmp;
  writeFile(tmp.file("victim"), "precious");
  fs::create_symlink(tmp.file("victim"), tmp.file("link"));
  for (const char* mode : {"rb", "wb", "ab", "wbx"}) {
    auto opened = openGuardedFile(tmp.file("link"), mode);
    ASSERT_FALSE(opened.has_value()) << mode;
    const std::string expected = std::string(mode) == "wbx" ? "file exists" : "is a symbolic link";
    EXPECT_EQ(opened.error().message(), "open " + tmp.file("link") + ": " + expected) << mode;
  }
  // A dangling link must not create its target either.
  fs::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  EXPECT_FALSE(openGuardedFile(tmp.file("dangling"), "wb").has_value());
  EXPECT_FALSE(fs::exists(tmp.file("nowhere")));
  EXPECT_EQ(readFile(tmp.file("victim")), "precious");
}

TEST(HeldFile, TakesOnlyAPlainFileNoOtherAccountCanChange) {
  TempDir tmp;
  writeFile(tmp.file("setup"), "x");
  ASSERT_EQ(::chmod(tmp.file("setup").c_str(), 0755), 0);
  EXPECT_TRUE(HeldFile::hold(tmp.file("setup")).has_value());

  ASSERT_EQ(::chmod(tmp.file("setup").c_str(), 0775), 0);
  auto groupWritable = HeldFile::hold(tmp.file("setup"));
  ASSERT_FALSE(groupWritable.has_value());
  EXPECT_EQ(groupWritable.error().message(),
            "hold " + tmp.file("setup") + ": other accounts can change it");

  fs::create_symlink(tmp.file("setup"), tmp.file("link"));
  EXPECT_EQ(HeldFile::hold(tmp.file("link")).error().message(),
            "hold " + tmp.file("link") + ": is a symbolic link");
}

}  // namespace
}  // namespace pelira
