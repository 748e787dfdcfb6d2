/*
 * These tests run the guard functions for folders, files and programs against real entries in a
 * temporary folder, changing modes, owners and links with system calls. Each test builds a layout,
 * calls a function and mostly compares the whole error text, so a refusal for the wrong reason
 * fails too. Cases that hand an entry to another account need root, and without it they are
 * skipped or the test ends early. The umask is process-wide state, changed only through a guard
 * that puts it back.
 */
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

// Follows links, since it uses stat and not lstat. A failed stat gives 0, so a folder that was
// never made fails a comparison with 0755.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_mode also holds the file type: a folder's 040755 becomes 0755 here, while the sticky,
  // setuid and setgid bits stay.
  return st.st_mode & 07777;
}

// Restores the mask from the destructor, so a failing ASSERT, which returns from the test at once,
// does not leave the changed mask to later tests.
class UmaskGuard {
 public:
  // umask() sets the new mask and returns the old one, so this one call does both.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(GuardedDir, EveryCreatedLevelIsWritableByItsOwnerOnlyWhateverTheUmask) {
  TempDir tmp;
  // With the usual mask 022, a folder asked for with 0777 would also end up as 0755. A mask of 0
  // removes nothing, so the modes below come from the function alone.
  UmaskGuard open(0);
  const std::string leaf = tmp.file("a/b/c");
  ASSERT_TRUE(ensureGuardedDir(leaf).has_value());
  // The levels in between are checked as well as the leaf, because a writable parent would let
  // others replace what is below it.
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
  // The sticky bit limits who may remove or rename entries but still lets everyone add new ones,
  // so 01777 is refused for the folder itself just like 0777.
  const Case cases[] = {
      {"world-writable", 0777, 0, 0, "every user"},
      {"sticky but world-writable", 01777, 0, 0, "every user"},
      {"another user's", 0755, 65534, 0, "its owner (uid 65534)"},
      {"writable by a foreign group", 0775, 0, 65534, "the members of group 65534"},
  };
  for (const auto& c : cases) {
    const std::string dir = tmp.file(c.name);
    fs::create_directory(dir);
    // The mode is set after creation because mkdir is subject to the umask: 0777 under 022 would
    // give 0755 and the case would test nothing.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.owner != 0 || c.group != 0) {
      // Skips only this row; the mode-only rows still run without root.
      if (::geteuid() != 0) continue;  // handing a folder away needs root
      // An id of -1 leaves that side unchanged, so the row with owner 65534 and group 0 calls
      // chown(dir, 65534, -1).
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
  // An empty path is refused with its own text, without the "create dir" prefix.
  EXPECT_EQ(ensureGuardedDir("").error().message(), "dir path is empty");
}

TEST(GuardedDir, RefusesALinkAtAnyLevelAndAFolderInsideOneOthersCanWrite) {
  TempDir tmp;
  fs::create_directory(tmp.file("real"));
  fs::create_symlink(tmp.file("real"), tmp.file("link"));
  // Reading through a linked folder is refused as well as writing. The record is there in each
  // round, so "rb" cannot fail merely because the file is missing.
  for (const char* mode : {"wb", "rb"}) {
    writeFile(tmp.file("real/record"), "x");
    auto through = openGuardedFile(tmp.file("link/record"), mode);
    ASSERT_FALSE(through.has_value()) << mode;
    EXPECT_EQ(through.error().message(),
              "open " + tmp.file("link/record") + ": " + tmp.file("link") + " is a symbolic link");
  }
  // Two levels are missing behind the link, so the walk has to notice the link before it makes the
  // first of them.
  auto made = ensureGuardedDir(tmp.file("link/app/vmdata"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "create dir " + tmp.file("link/app/vmdata") + ": " +
                                        tmp.file("link") + " is a symbolic link");
  EXPECT_FALSE(fs::exists(tmp.file("real/app"))) << "a level was made behind the link";

  // Another account's folder, in which that account linked "app" to a folder of ours.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another account needs root";
  // Without root the test ends above as skipped, after the link checks have already run.
  const std::string theirs = tmp.file("theirs");
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::create_symlink(tmp.file("real"), theirs + "/app");
  auto linked = ensureGuardedDir(theirs + "/app");
  ASSERT_FALSE(linked.has_value());
  // Here the link is the last level of the path, so the message does not name it again. For a link
  // further up, as above, the message names that level.
  EXPECT_EQ(linked.error().message(), "create dir " + theirs + "/app: is a symbolic link");
  EXPECT_FALSE(openGuardedFile(theirs + "/app/config.json", "wb").has_value());
  // Looks at the target by its real path: a refusal alone would not show that nothing was created
  // behind the link.
  EXPECT_FALSE(fs::exists(tmp.file("real/config.json")));

  // A real folder of ours in there is no better: its owner can swap it for a link.
  fs::remove(theirs + "/app");
  // The new folder belongs to root, who runs this part, but its parent still belongs to 65534, so
  // only the parent can be the reason to refuse.
  fs::create_directory(theirs + "/app");
  const std::string refusal = "folder " + theirs + "/app is inside " + theirs +
                              ", which can be written by its owner (uid 65534), not only by the "
                              "administrators and you; choose another folder or take away "
                              "their right to write there";
  auto inside = ensureGuardedDir(theirs + "/app");
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().message(), refusal);
  auto file = openGuardedFile(theirs + "/app/config.json", "wb");
  ASSERT_FALSE(file.has_value());
  // For a file the message names the parent alone and leaves out the advice that ensureGuardedDir
  // adds.
  EXPECT_EQ(file.error().message(), "open " + theirs + "/app/config.json: folder " + theirs +
                                        " can be written by its owner (uid 65534)");

  // A sticky folder that everyone writes shelters what its trusted owners put in it.
  ASSERT_EQ(::chown(theirs.c_str(), 0, 0), 0);
  // In a sticky folder only root, the folder's owner or an entry's owner may rename or remove the
  // entry, so others cannot swap root's "app". The same 01777 is refused when it is the folder
  // asked for, but accepted here as a parent.
  ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
  EXPECT_TRUE(ensureGuardedDir(theirs + "/app/sub").has_value());
  // The sticky bit now protects "app" on behalf of 65534, who can change what is inside it.
  ASSERT_EQ(::chown((theirs + "/app").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensureGuardedDir(theirs + "/app/sub").has_value())
      << "a folder in a sticky one belongs to whoever made it";
}

TEST(GuardedFile, NeverWritesThroughALink) {
  TempDir tmp;
  writeFile(tmp.file("victim"), "precious");
  fs::create_symlink(tmp.file("victim"), tmp.file("link"));
  for (const char* mode : {"rb", "wb", "ab", "wbx"}) {
    auto opened = openGuardedFile(tmp.file("link"), mode);
    ASSERT_FALSE(opened.has_value()) << mode;
    // Exclusive creation counts the link itself as an existing name, so "wbx" reports that instead
    // of the link.
    const std::string expected = std::string(mode) == "wbx" ? "file exists" : "is a symbolic link";
    EXPECT_EQ(opened.error().message(), "open " + tmp.file("link") + ": " + expected) << mode;
  }
  // A dangling link must not create its target either.
  fs::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  // A plain open for writing would follow the link and create "nowhere", so both the refusal and
  // the absent target are checked.
  EXPECT_FALSE(openGuardedFile(tmp.file("dangling"), "wb").has_value());
  EXPECT_FALSE(fs::exists(tmp.file("nowhere")));
  // Read after all four modes: "wb" through the link would have emptied the file.
  EXPECT_EQ(readFile(tmp.file("victim")), "precious");
}

TEST(TrustedProgram, OnlyAProgramNoOtherAccountCanChangeOrRedirectPasses) {
  TempDir tmp;
  // Sets the mode after writing, so the umask has no say in it, and makes the parent folders as
  // needed.
  auto program = [&](const std::string& at, unsigned mode) {
    fs::create_directories(fs::path(tmp.file(at)).parent_path());
    writeFile(tmp.file(at), "#!/bin/sh\n");
    EXPECT_EQ(::chmod(tmp.file(at).c_str(), mode), 0);
  };
  program("bin/VBoxManage", 0755);
  program("bin/world-writable", 0757);
  program("open/VBoxManage", 0755);
  // The program inside stays 0755, so its two rows can be refused only because of the folder.
  ASSERT_EQ(::chmod(tmp.file("open").c_str(), 0777), 0);
  fs::create_symlink(tmp.file("bin/VBoxManage"), tmp.file("bin/alias"));
  fs::create_symlink(tmp.file("open/VBoxManage"), tmp.file("bin/alias-to-open"));
  fs::create_symlink(tmp.file("bin"), tmp.file("linked-bin"));
  fs::create_directory(tmp.file("bin/folder"));
  struct Case {
    const char* at;
    std::string error;  // "" passes
  };
  // A link as the last part is followed and its target judged by the target's own folder: "alias"
  // passes and "alias-to-open" fails. A link in the middle, "linked-bin", is refused even though
  // the program behind it would pass.
  const Case cases[] = {
      {"bin/VBoxManage", ""},
      {"bin/alias", ""},
      {"bin/world-writable", ": other accounts can change it"},
      {"open/VBoxManage", ": folder " + tmp.file("open") + " can be written by every user"},
      {"bin/alias-to-open", ": folder " + tmp.file("open") + " can be written by every user"},
      {"linked-bin/VBoxManage", ": " + tmp.file("linked-bin") + " is a symbolic link"},
      {"bin/folder", ": not a regular file"},
      {"bin/missing", ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto checked = checkTrustedProgram(tmp.file(c.at));
    if (c.error.empty()) {
      // The streamed operands are evaluated only when the check fails, so error() is not called on
      // a successful result.
      EXPECT_TRUE(checked.has_value()) << c.at << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.at;
      EXPECT_EQ(checked.error().message(), "program " + tmp.file(c.at) + c.error);
    }
  }
  // Returns instead of skipping, so without root the test still counts as passed on the table
  // above.
  if (::geteuid() != 0) return;  // handing a file away needs root
  ASSERT_EQ(::chmod(tmp.file("bin/VBoxManage").c_str(), 0775), 0);
  // The owner stays root and only the group is foreign, which together with the group write bit of
  // 0775 is enough to refuse.
  ASSERT_EQ(::chown(tmp.file("bin/VBoxManage").c_str(), 0, 65534), 0);
  auto group = checkTrustedProgram(tmp.file("bin/VBoxManage"));
  ASSERT_FALSE(group.has_value());
  EXPECT_EQ(group.error().message(),
            "program " + tmp.file("bin/VBoxManage") + ": other accounts can change it");
  ASSERT_EQ(::chown(tmp.file("bin/VBoxManage").c_str(), 65534, 65534), 0);
  auto theirs = checkTrustedProgram(tmp.file("bin/VBoxManage"));
  ASSERT_FALSE(theirs.has_value());
  // The file is still writable by group 65534, yet the message names the owner, so the owner is
  // reported ahead of the mode.
  EXPECT_EQ(theirs.error().message(),
            "program " + tmp.file("bin/VBoxManage") + ": its owner (uid 65534) can change it");
}

TEST(HeldFile, TakesOnlyAPlainFileNoOtherAccountCanChange) {
  TempDir tmp;
  writeFile(tmp.file("setup"), "x");
  ASSERT_EQ(::chmod(tmp.file("setup").c_str(), 0755), 0);
  EXPECT_TRUE(HeldFile::hold(tmp.file("setup")).has_value());

  // The group write bit alone is enough to refuse; the file is not handed to another group first.
  ASSERT_EQ(::chmod(tmp.file("setup").c_str(), 0775), 0);
  auto groupWritable = HeldFile::hold(tmp.file("setup"));
  ASSERT_FALSE(groupWritable.has_value());
  EXPECT_EQ(groupWritable.error().message(),
            "hold " + tmp.file("setup") + ": other accounts can change it");

  fs::create_symlink(tmp.file("setup"), tmp.file("link"));
  // The target is still 0775 and would be refused for that too, so this text shows that the link
  // is reported first.
  EXPECT_EQ(HeldFile::hold(tmp.file("link")).error().message(),
            "hold " + tmp.file("link") + ": is a symbolic link");
}

}  // namespace
}  // namespace pelira
