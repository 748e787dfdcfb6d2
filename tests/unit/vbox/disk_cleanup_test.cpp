#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/captured_log.hpp"
#include "support/fake_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"
#include "vbox/disk_cleanup.hpp"

namespace pelira {
namespace {

using Args = std::vector<std::string>;
using testing::CapturedLog;
using testing::FakeProcessRunner;
using testing::TempDir;
namespace fs = pelira::testing::utf8fs;

const std::string kTool = "/opt/vbox/VBoxManage";

std::string record(const std::string& uuid, const std::string& state, const std::string& location) {
  return "UUID:           " + uuid +
         "\n"
         "Parent UUID:    base\n"
         "State:          " +
         state +
         "\n"
         "Type:           normal (base)\n"
         "Location:       " +
         location +
         "\n"
         "Storage format: VDI\n"
         "Capacity:       5120 MBytes\n"
         "Encryption:     disabled\n\n";
}

VMDisk diskWithUuid(std::string uuid) {
  VMDisk d;
  d.UUID = std::move(uuid);
  return d;
}

testing::ScriptedCall listHdds(int exitCode, std::string out, bool failToStart = false) {
  testing::ScriptedCall call;
  call.expectArgs = {"list", "hdds"};
  call.exitCode = exitCode;
  call.out = std::move(out);
  call.failToStart = failToStart;
  return call;
}

class DiskCleanupTest : public ::testing::Test {
 protected:
  std::string diskFile(const std::string& name) {
    auto path = dir.file(name);
    testing::writeFile(path, "disk");
    return path;
  }

  TempDir dir;
  FakeProcessRunner runner;
  VBoxManage tool{runner, kTool};
  CapturedLog log;
};

TEST_F(DiskCleanupTest, DeletesOnlyTheInaccessibleDiskAndItsFile) {
  auto kept = diskFile("kept.vdi");
  auto gone = diskFile("gone.vdi");
  runner.expect({"list", "hdds"}, 0,
                record("u-1", "created", kept) + record("u-2", "inaccessible", gone),
                "0%...100%\n");
  runner.expect({"closemedium", "disk", "u-2", "--delete"}, 0, "", "0%...100%\n");

  ASSERT_TRUE(VBoxDeleteInaccessibleDisks(tool, log.logger.get()));

  EXPECT_EQ(runner.pending(), 0u);
  for (const auto& request : runner.calls()) {
    EXPECT_EQ(request.program, kTool);
    EXPECT_TRUE(request.hideWindow);
    EXPECT_EQ(request.out.target, OutputTarget::Capture);
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(log.text(), "");
}

TEST_F(DiskCleanupTest, OtherStatesAndSpellingsAreLeftAlone) {
  auto a = diskFile("a.vdi");
  auto b = diskFile("b.vdi");
  auto c = diskFile("c.vdi");
  runner.expect({"list", "hdds"}, 0,
                record("u-1", "Inaccessible", a) + record("u-2", "locked write", b) +
                    record("u-3", "inaccessible (stale)", c));

  ASSERT_TRUE(VBoxDeleteInaccessibleDisks(tool, log.logger.get()));

  EXPECT_EQ(runner.argsOfCalls(), (std::vector<Args>{{"list", "hdds"}}));
  EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c));
}

TEST_F(DiskCleanupTest, FailedCloseIsLoggedAndTheNextDiskStillHandled) {
  auto first = diskFile("first.vdi");
  auto second = diskFile("second.vdi");
  runner.expect({"list", "hdds"}, 0,
                record("u-1", "inaccessible", first) + record("u-2", "inaccessible", second) +
                    record("u-3", "inaccessible", ""));
  runner.expect({"closemedium", "disk", "u-1", "--delete"}, 1, "",
                "VBoxManage: error: Cannot close medium\n");
  runner.expect({"closemedium", "disk", "u-2", "--delete"});
  runner.expect({"closemedium", "disk", "u-3", "--delete"}, 1);

  ASSERT_TRUE(VBoxDeleteInaccessibleDisks(tool, log.logger.get()));

  EXPECT_EQ(runner.pending(), 0u);
  // A refused close may be another machine's disk that is only out of reach: kept.
  EXPECT_TRUE(fs::exists(first)) << "file removed although the close was refused";
  EXPECT_FALSE(fs::exists(second));
  auto text = log.text();
  EXPECT_NE(text.find("|error|failed to delete disk: exit status 1\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("|warn |kept disk file " + first +
                      ": closing medium u-1 was refused: Cannot close medium\r\n"),
            std::string::npos)
      << text;
  // Per failed disk the failure, and the kept file where there is one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST_F(DiskCleanupTest, DeleteVMDiskReturnsTheToolError) {
  runner.expect({"closemedium", "disk", "u-9", "--delete"}, 2);
  auto status = deleteVMDisk(tool, diskWithUuid("u-9"), nullptr);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "exit status 2");
}

TEST_F(DiskCleanupTest, EmptyListingRunsNothingElse) {
  runner.expect({"list", "hdds"}, 0, "");
  ASSERT_TRUE(VBoxDeleteInaccessibleDisks(tool, log.logger.get()));
  EXPECT_EQ(runner.calls().size(), 1u);
}

TEST_F(DiskCleanupTest, ListingAndParseFailures) {
  struct Case {
    const char* name;
    testing::ScriptedCall call;
    std::string want;
  };
  const Case cases[] = {
      {"list fails", listHdds(1, ""), "failed to list disks: exit status 1"},
      {"tool missing", listHdds(0, "", true),
       "failed to list disks: fork/exec /opt/vbox/VBoxManage: no such file or directory"},
      {"line too long", listHdds(0, "UUID: a\n" + std::string(70000, 'x') + "\n"),
       "failed to parse VM HDD output: error reading HDD output: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessRunner fake;
    fake.expect(c.call);
    auto status = VBoxDeleteInaccessibleDisks(VBoxManage(fake, kTool), log.logger.get());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with(c.want)) << status.error().message();
    EXPECT_EQ(fake.calls().size(), 1u);
  }
}

}  // namespace
}  // namespace pelira
