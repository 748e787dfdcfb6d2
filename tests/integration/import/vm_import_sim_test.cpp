// The import step against vbox-sim: a real import with a data disk, a re-run that
// changes nothing, and machines that are replaced because of their state or place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "pipeline/steps/4_vm_import.hpp"
#include "support/sim_harness.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using testing::Args;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class VmImportSimTest : public testing::SimHarness {
 protected:
  Status importInto(const std::string& dataDir) {
    VmImportOptions options{log.logger, testing::kTestOva, "zrvm1", testing::kSim, dataDir,
                            5,          "RawDisk"};
    auto ctx = context();
    return EnsureVmImported(options, ctx);
  }

  testing::TempDir work;
  // On Linux names are bytes: a Chinese folder with a blank works as any other.
  std::string dataDir = work.file("边缘 节点 ✓/vmdata");
  std::string diskPath = dataDir + "/zrvm1/zrvm1-disk002.vdi";
  testing::CapturedLog log;
};

TEST_F(VmImportSimTest, ImportsWithDataDiskAndRerunChangesNothing) {
  auto first = importInto(dataDir);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(showValue("CfgFile"), dataDir + "/zrvm1/zrvm1.vbox");
  EXPECT_EQ(showValue("\"SATA-1-0\""), diskPath);
  EXPECT_EQ(showValue("VMState"), "poweroff");
  EXPECT_TRUE(fs::is_regular_file(diskPath));

  const auto before = machineSnapshot();
  const auto mark = calls().size();
  auto second = importInto(dataDir);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_THAT(callsSince(mark), ElementsAre(Args{"list", "hdds"}, Args{"list", "vms"},
                                            Args{"showvminfo", "zrvm1", "--machinereadable"}));
  EXPECT_EQ(machineSnapshot(), before);
  EXPECT_THAT(log.messages(), Contains("[step:vmimport] vm zrvm1 already exists, skip import"));
}

TEST_F(VmImportSimTest, AbortedMachineIsReplaced) {
  ASSERT_TRUE(importInto(dataDir));
  const auto oldUuid = showValue("UUID");
  sim({"fault", "set-state", "zrvm1", "aborted"});

  const auto mark = calls().size();
  auto rerun = importInto(dataDir);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_THAT(commandsSince(mark), ElementsAre("list", "list", "showvminfo", "unregistervm",
                                               "import", "createmedium", "storageattach"));
  EXPECT_NE(showValue("UUID"), oldUuid);
  EXPECT_EQ(showValue("VMState"), "poweroff");
  EXPECT_EQ(showValue("\"SATA-1-0\""), diskPath);
}

TEST_F(VmImportSimTest, MachineUnderAnotherFolderIsReplaced) {
  const std::string oldDir = work.file("elsewhere");
  ASSERT_TRUE(importInto(oldDir));
  ASSERT_TRUE(fs::exists(oldDir + "/zrvm1"));

  auto moved = importInto(dataDir);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(fs::exists(oldDir + "/zrvm1"));
  EXPECT_EQ(showValue("CfgFile"), dataDir + "/zrvm1/zrvm1.vbox");
  EXPECT_EQ(showValue("\"SATA-1-0\""), diskPath);
  // The old machine's disks left the registry with it.
  EXPECT_THAT(sim({"list", "hdds"}), Not(::testing::HasSubstr(oldDir)));
}

TEST_F(VmImportSimTest, MachineLeftWithoutItsDataDiskGetsItOnTheNextRun) {
  struct Case {
    const char* name;
    bool diskCreated;  // the interrupted run got as far as creating the disk
  };
  for (const Case c : {Case{"nothing made", false}, Case{"disk made, not attached", true}}) {
    SCOPED_TRACE(c.name);
    if (sim({"list", "vms"}).find("\"zrvm1\"") != std::string::npos) {
      sim({"unregistervm", "zrvm1", "--delete"});
    }
    ASSERT_TRUE(importInto(dataDir));
    // What an interrupted run leaves: the disk detached (and for the first case gone).
    sim({"storageattach", "zrvm1", "--storagectl", "SATA", "--port", "1", "--device", "0", "--type",
         "hdd", "--medium", "none"});
    if (!c.diskCreated) sim({"closemedium", "disk", diskPath, "--delete"});
    ASSERT_EQ(showValue("\"SATA-1-0\""), "none");
    const auto uuid = showValue("UUID");

    const auto mark = calls().size();
    auto rerun = importInto(dataDir);
    ASSERT_TRUE(rerun) << rerun.error().message();
    EXPECT_EQ(showValue("UUID"), uuid) << "the machine is kept";
    EXPECT_EQ(showValue("\"SATA-1-0\""), diskPath);
    EXPECT_TRUE(fs::is_regular_file(diskPath));
    const auto commands = commandsSince(mark);
    EXPECT_THAT(commands, Not(Contains("import")));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "createmedium"), c.diskCreated ? 0 : 1);
  }
}

TEST_F(VmImportSimTest, FailedAttachIsCleanedUpByTheNextRun) {
  injectFault({"--command", "storageattach", "--kind", "fail"});
  auto failed = importInto(dataDir);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "attach data disk failed: exit status 1");
  EXPECT_FALSE(fs::exists(diskPath));
  EXPECT_EQ(sim({"list", "vms"}), "");
  // The created disk stays registered with its file gone, until the next run closes it.
  EXPECT_THAT(sim({"list", "hdds"}), ::testing::HasSubstr("inaccessible"));

  auto rerun = importInto(dataDir);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_THAT(sim({"list", "hdds"}), Not(::testing::HasSubstr("inaccessible")));
  EXPECT_EQ(showValue("\"SATA-1-0\""), diskPath);
}

}  // namespace
}  // namespace pelira
