// The uninstall's record read on POSIX: whose file it is, who may write it, and what it
// is. Ownership by another account can only be set up as root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "prepare_fixture.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using testing::PrepareTest;

class TrustedRecordTest : public PrepareTest {
 protected:
  void SetUp() override { ASSERT_TRUE(prepare(request())); }
  std::string refusal(const std::string& why) const {
    return "read existing config: " + record() + why;
  }
};

TEST_F(TrustedRecordTest, RecordTheInstallWroteIsRead) {
  auto got = ReadTrustedConfig(app());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->VmDiskPath, disk());
  // The folder given with a trailing separator is the same folder.
  EXPECT_TRUE(ReadTrustedConfig(app() + "/"));
}

TEST_F(TrustedRecordTest, RecordOthersCanWriteIsRefused) {
  struct Case {
    fs::perms mode;
    std::string why;
  };
  const Case cases[] = {
      {fs::perms(0664), " can be written by group or others (mode 0664)"},
      {fs::perms(0646), " can be written by group or others (mode 0646)"},
  };
  for (const auto& c : cases) {
    fs::permissions(record(), c.mode);
    auto got = ReadTrustedConfig(app());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), refusal(c.why));
  }
}

TEST_F(TrustedRecordTest, RecordOwnedByAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another account needs root";
  ASSERT_EQ(::chown(record().c_str(), 65534, 65534), 0);
  auto got = ReadTrustedConfig(app());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), refusal(" is owned by uid 65534, not by the administrators"));
}

TEST_F(TrustedRecordTest, LinksAndSpecialFilesAreNotRead) {
  // A link to a record that would itself pass: the link is not followed.
  const std::string target = tmp.file("target.json");
  fs::rename(record(), target);
  fs::create_symlink(target, record());
  auto linked = ReadTrustedConfig(app());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "read existing config: open " + record() + ": too many levels of symbolic links");

  // A FIFO would hold the read forever.
  fs::remove(record());
  ASSERT_EQ(::mkfifo(record().c_str(), 0644), 0);
  auto fifo = ReadTrustedConfig(app());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), refusal(" is not a regular file"));
}

}  // namespace
}  // namespace pelira
