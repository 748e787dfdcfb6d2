/*
 * Runs EnsureVmImported against a fake host whose process runner is told which VBoxManage calls to
 * expect and how they end, so no real virtual machine is touched. A test lays out leftover files,
 * scripts the calls, runs the step, and checks the status, log lines, files and mostly that no
 * scripted call is still pending. The full path is: list disks, list machines, inspect a machine
 * of the wanted name if there is one, then import, create the data disk and attach it. Scripted
 * calls change files only through an effect, so other changes on disk are the step's own.
 */
#include "pipeline/steps/4_vm_import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_info.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"
#include "support/utf8_fs.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira {
namespace {

namespace fs = pelira::testing::utf8fs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScriptedCall;
using testing::TempDir;
using testing::VmStepHost;

using Args = std::vector<std::string>;

const std::string kTool = "/opt/vbox/VBoxManage";
const std::string kOva = "/work/vmimage/zrvm1.ova";

std::string machineReadable(const std::string& cfgFile, const std::string& state,
                            const std::string& dataDisk = "none") {
  // Text in the manner of showvminfo, with lines that test the reader: "Encryption:" is not in
  // key=value form, and VMStateChangeTime begins with VMState. The data disk's slot is SATA-1-0,
  // the port 1, device 0 of attachArgs; "none" means it is empty.
  return "name=\"zrvm1\"\nEncryption:     disabled\ngroups=\"/\"\nCfgFile=\"" + cfgFile +
         "\"\nmemory=8192\n\"SATA-0-0\"=\"/vms/zrvm1-disk001.vmdk\"\n\"SATA-1-0\"=\"" + dataDisk +
         "\"\nVMState=\"" + state + "\"\nVMStateChangeTime=\"2024-01-01T00:00:00\"\n";
}

// A scripted call that succeeds and does `effect` while it runs.
ScriptedCall succeedingWith(Args args, std::function<void()> effect) {
  ScriptedCall call;
  call.expectArgs = std::move(args);
  // The request itself is ignored. Expectations placed in the effect see the files as they are at
  // the moment of that call, not after the step.
  call.effect = [effect = std::move(effect)](const ProcessRequest&) { effect(); };
  return call;
}

class VmImportTest : public ::testing::Test {
 protected:
  VmImportTest() {
    options.Logger = log.logger;
    options.VmImagePath = kOva;
    options.VmName = "zrvm1";
    options.VBoxManagePath = kTool;
    options.DataDir = dataDir + "/";  // cleaned by the step
    options.DataDiskSizeGB = 10;
    options.VmDiskVariant = "";
  }

  Status run() {
    auto ctx = host.context();
    return EnsureVmImported(options, ctx);
  }

  std::vector<std::string> messages() const { return log.messages(); }

  void expectListHdds(std::string out = {}) { host.runner.expect(Args{"list", "hdds"}, 0, out); }
  void expectListVms(std::string out) { host.runner.expect(Args{"list", "vms"}, 0, out); }
  void expectShowVmInfo(std::string out) {
    host.runner.expect(Args{"showvminfo", "zrvm1", "--machinereadable"}, 0, out);
  }
  // "--vsys 0" is repeated because it goes before each option it applies to. 4 CPUs and 8192 MB
  // are the sizing for the fake host's default hardware.
  Args importArgs() const {
    return {"import", kOva, "--vsys", "0", "--basefolder", dataDir, "--vsys", "0",
            "--cpus", "4",  "--vsys", "0", "--memory",     "8192"};
  }
  // 10240 MB is the 10 GB of DataDiskSizeGB times 1024, and Standard is what an empty
  // VmDiskVariant comes to.
  Args createArgs(const std::string& variant = "Standard",
                  const std::string& size = "10240") const {
    return {"createmedium", "disk",     "--filename", diskPath, "--variant",
            variant,        "--format", "VDI",        "--size", size};
  }
  Args attachArgs() const {
    return {"storageattach", "zrvm1", "--storagectl", "SATA", "--port",   "1",
            "--device",      "0",     "--type",       "hdd",  "--medium", diskPath};
  }
  void expectFreshImport() {
    host.runner.expect(importArgs());
    host.runner.expect(createArgs());
    host.runner.expect(attachArgs());
  }

  // Each of the next three paths is built from the member before it, and members are initialised
  // in the order they are declared, so these four must keep their order.
  TempDir temp;
  std::string dataDir = temp.file("vmdata");
  std::string machineDir = testing::inDir(dataDir, "zrvm1");
  std::string diskPath = testing::inDir(machineDir, "zrvm1-disk002.vdi");
  testing::CapturedLog log;
  VmStepHost host;
  VmImportOptions options;
};

TEST_F(VmImportTest, FreshImportRunsCleanupImportAndDataDiskInOrder) {
  expectListHdds();
  expectListVms("\"other\" {6ebc2119-de35-467b-a695-047eb2e424f5}\n");
  expectFreshImport();

  ASSERT_TRUE(run()) << "step failed";
  EXPECT_EQ(host.runner.pending(), 0u);
  EXPECT_TRUE(fs::is_directory(dataDir));
  for (const auto& call : host.runner.calls()) {
    EXPECT_EQ(call.program, kTool);
    EXPECT_TRUE(call.hideWindow);
  }
  // The import's output belongs to the installer's own streams (through a sink that makes
  // it UTF-8), not to the run log.
  EXPECT_EQ(host.runner.calls()[2].out.target, OutputTarget::Sink);
  // Index 2 is the import: the calls before it are list hdds and list vms.
  EXPECT_NE(host.runner.calls()[2].out.sink, nullptr);
  EXPECT_THAT(messages(), ElementsAre("[step:vmimport] vm import step started",
                                      "[step:vmimport] vm base dir: " + dataDir +
                                          ", data disk size: 10240MB, variant: RawDisk",
                                      "[step:vmimport] importing OVA " + kOva + " to " + dataDir +
                                          " with 4 CPU / 8192MB memory",
                                      "[step:vmimport] creating data disk " + diskPath +
                                          " (10240MB) format=VDI variant=Standard",
                                      "[step:vmimport] vm zrvm1 imported finished"));
}

TEST_F(VmImportTest, SizingFollowsTheHost) {
  // 12 processors give the machine 8 CPUs and 24 GiB of memory give it 16384 MB; with a size of 0
  // the disk is sized from the free space, 6 GiB giving 5120 MB.
  host.system.processors = 12;
  host.system.memory = std::uint64_t{24} << 30;
  host.system.free = std::uint64_t{6} << 30;
  options.DataDiskSizeGB = 0;
  // Blanks are trimmed; the log shows the setting in its own spelling, "fixed", while the tool
  // gets "Fixed".
  options.VmDiskVariant = "  fixed ";
  expectListHdds();
  expectListVms("");
  host.runner.expect(Args{"import", kOva, "--vsys", "0", "--basefolder", dataDir, "--vsys", "0",
                          "--cpus", "8", "--vsys", "0", "--memory", "16384"});
  host.runner.expect(createArgs("Fixed", "5120"));
  host.runner.expect(attachArgs());

  ASSERT_TRUE(run());
  EXPECT_THAT(host.system.freeQueriedFor, ElementsAre(dataDir));
  EXPECT_THAT(messages(), Contains("[step:vmimport] vm base dir: " + dataDir +
                                   ", data disk size: 5120MB, variant: fixed"));
}

TEST_F(VmImportTest, HealthyMachineWithItsDataDiskIsLeftAlone) {
  std::vector<std::string> settingsFiles = {testing::inDir(machineDir, "zrvm1.vbox")};
  // Windows paths ignore letter case; on POSIX this is another folder (see below).
  if (hostPathRules() == PathRules::Windows) {
    settingsFiles.push_back(testing::inDir(dataDir, "ZRVM1", "zrvm1.vbox"));
  }
  for (const auto& settingsFile : settingsFiles) {
    SCOPED_TRACE(settingsFile);
    log.sink->clear();
    expectListHdds();
    // zrvm10 comes first to show that the whole name is compared: a match by prefix would take it
    // for zrvm1.
    expectListVms("\"zrvm10\" {1}\n\"zrvm1\" {2}\n");
    expectShowVmInfo(machineReadable(settingsFile, "poweroff", diskPath));

    ASSERT_TRUE(run());
    EXPECT_EQ(host.runner.pending(), 0u);
    EXPECT_THAT(messages(), ElementsAre("[step:vmimport] vm import step started",
                                        "[step:vmimport] vm zrvm1 already exists, skip import"));
  }
}

// A run killed between the import and the attachment leaves the machine registered
// without its data disk, and maybe the disk file made but not attached. That file is
// attached by its path (VirtualBox finds its own registration of it); nothing is compared
// with a path read back from `list hdds`, which a Chinese Windows prints in its code page.
TEST_F(VmImportTest, MachineWithoutItsDataDiskGetsOneAttached) {
  struct Case {
    const char* name;
    std::string inSlot;
    bool diskFileLeft;
    bool attachRefused;
  };
  const Case cases[] = {
      {"slot empty, no disk made yet", "none", false, false},
      {"slot empty, disk made but not attached", "none", true, false},
      {"disk made but unusable: closed and made again", "none", true, true},
      {"another medium in the slot", "/elsewhere/spare.vdi", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.sink->clear();
    // The cases share one data folder, so what the last one left has to go before the next file is
    // laid out.
    fs::remove_all(fsPath(machineDir));
    if (c.diskFileLeft) testing::writeFile(diskPath, "disk");
    const std::size_t before = host.runner.calls().size();
    expectListHdds();
    expectListVms("\"zrvm1\" {2}\n");
    expectShowVmInfo(
        machineReadable(testing::inDir(machineDir, "zrvm1.vbox"), "poweroff", c.inSlot));
    // With the file present, attaching is tried first. On exit status 1 the medium is closed, so
    // that its registration does not stand in the way of a new one at the same path, and then it
    // is created and attached as if no file had been there.
    if (c.diskFileLeft) host.runner.expect(attachArgs(), c.attachRefused ? 1 : 0);
    if (c.attachRefused) host.runner.expect(Args{"closemedium", "disk", diskPath});
    if (!c.diskFileLeft || c.attachRefused) {
      host.runner.expect(createArgs());
      host.runner.expect(attachArgs());
    }

    ASSERT_TRUE(run());
    EXPECT_EQ(host.runner.pending(), 0u);
    for (std::size_t i = before; i < host.runner.calls().size(); ++i) {
      EXPECT_NE(host.runner.calls()[i].args.at(0), "import") << "no import";
    }
    std::vector<std::string> want = {
        "[step:vmimport] vm import step started",
        "[step:vmimport] vm zrvm1 already exists without its data disk"};
    if (c.diskFileLeft) want.push_back("[step:vmimport] attaching existing data disk " + diskPath);
    if (c.attachRefused) {
      want.push_back("[step:vmimport] warning: existing data disk " + diskPath +
                     " not attached (exit status 1), creating it again");
    }
    if (!c.diskFileLeft || c.attachRefused) {
      want.push_back("[step:vmimport] creating data disk " + diskPath +
                     " (10240MB) format=VDI variant=Standard");
    }
    want.push_back("[step:vmimport] vm zrvm1 imported finished");
    EXPECT_EQ(messages(), want);
    // An attached file stays; one made again was removed first (the fake tool makes none).
    EXPECT_EQ(fileExists(diskPath), c.diskFileLeft && !c.attachRefused);
  }
}

TEST_F(VmImportTest, FailedAttachOfTheMissingDataDiskDeletesTheMachineForANewImport) {
  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  expectShowVmInfo(machineReadable(testing::inDir(machineDir, "zrvm1.vbox"), "poweroff"));
  host.runner.expect(createArgs());
  host.runner.expect(attachArgs(), 1);
  // A machine that cannot get its disk is deleted, so the next run can import afresh instead of
  // meeting the same half-made one.
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"});

  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "attach data disk failed: exit status 1");
  EXPECT_EQ(host.runner.pending(), 0u);
}

struct UnhealthyCase {
  // Becomes the suffix of the test's name, where GoogleTest does not accept spaces or punctuation.
  std::string name;
  std::string folder;  // where the settings file lies; empty: the right folder
  std::string state;
};

class UnhealthyVmTest : public VmImportTest, public ::testing::WithParamInterface<UnhealthyCase> {};

TEST_P(UnhealthyVmTest, IsDeletedWithItsFolderAndImportedAgain) {
  const auto& c = GetParam();
  const std::string folder = c.folder.empty() ? machineDir : temp.file(c.folder);
  testing::writeFile(testing::inDir(folder, "zrvm1.vbox"), "<VirtualBox/>");
  testing::writeFile(testing::inDir(folder, "Logs", "VBox.log"), "log");
  const std::string cfg = testing::inDir(folder, "zrvm1.vbox");

  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  // The slot is left at "none", so the machine lacks its data disk as well; being unhealthy comes
  // first, and it is deleted instead of repaired.
  expectShowVmInfo(machineReadable(cfg, c.state));
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"});
  expectFreshImport();

  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
  // unregistervm is scripted without an effect, so the folder has been removed by the step itself,
  // even the one that lies outside the data folder.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_THAT(messages(), Contains("[step:vmimport] existing vm zrvm1 at " + cfg + " (state " +
                                   c.state + ") is unhealthy, deleting"));
  EXPECT_THAT(messages(), Contains("[step:vmimport] stale vm zrvm1 removed, re-importing"));
}

std::vector<UnhealthyCase> unhealthyCases() {
  // Letter case in the state does not matter, and a "poweroff" machine is unhealthy too when its
  // state says inaccessible or its settings file lies outside the expected folder.
  std::vector<UnhealthyCase> cases = {
      {"aborted", "", "aborted"},
      {"abortedInCapitals", "", "ABORTED"},
      {"inaccessible", "", "poweroff (inaccessible)"},
      {"elsewhere", "elsewhere/zrvm1", "poweroff"},
  };
  // Another letter case is another folder only where paths are case-sensitive.
  if (hostPathRules() == PathRules::Posix)
    cases.push_back({"otherLetterCase", "vmdata/ZRVM1", "poweroff"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, UnhealthyVmTest, ::testing::ValuesIn(unhealthyCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(VmImportTest, StateThatOnlyBeginsWithAbortedIsHealthy) {
  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  // The state begins with "aborted" but goes on, so it has to be compared whole. The data disk is
  // in its slot, which leaves nothing to do.
  expectShowVmInfo(
      machineReadable(testing::inDir(machineDir, "zrvm1.vbox"), "aborted-saved", diskPath));
  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, SettingsFileInAForeignFolderLeavesThatFolderInPlace) {
  const std::string shared = temp.file("shared");
  testing::writeFile(testing::inDir(shared, "zrvm1.vbox"), "<VirtualBox/>");
  // A file that is not the machine's own. Deleting the settings file's folder unseen would take it
  // along, so the step leaves this folder and says so in the log.
  testing::writeFile(testing::inDir(shared, "precious.txt"), "keep me");
  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  expectShowVmInfo(machineReadable(testing::inDir(shared, "zrvm1.vbox"), "poweroff"));
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"});
  expectFreshImport();

  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::exists(testing::inDir(shared, "precious.txt")));
  EXPECT_THAT(messages(), Contains(HasSubstr("folder " + shared + " left in place")));
}

TEST_F(VmImportTest, UnreadableDescriptionTriesToDeleteAndFails) {
  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  host.runner.expect(Args{"showvminfo", "zrvm1", "--machinereadable"}, 1, "",
                     "VBoxManage: error: The object is not ready\n");
  // The deletion fails too, but the reported error stays the first one, from showvminfo, which
  // tells more about the cause.
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"}, 1);

  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "read vm info failed: showvminfo failed: exit status 1 "
            "(VBoxManage: error: The object is not ready\n)");
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, FailedDeletionOfUnhealthyMachineEndsTheStep) {
  expectListHdds();
  expectListVms("\"zrvm1\" {2}\n");
  expectShowVmInfo(machineReadable(testing::inDir(machineDir, "zrvm1.vbox"), "aborted"));
  // With the old machine still registered, an import could clash with it, so the step ends here.
  // The tool's text goes to the log and the error holds just the exit status.
  host.runner.expect(
      Args{"unregistervm", "zrvm1", "--delete"}, 1, "",
      "VBoxManage: error: Cannot unregister the machine 'zrvm1' while it is locked\n");

  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "delete vm zrvm1 failed: exit status 1");
  // The deletion's output goes to the run log.
  EXPECT_THAT(log.sink->text(), HasSubstr("while it is locked"));
}

TEST_F(VmImportTest, ListVmsFailureEndsTheStep) {
  expectListHdds();
  host.runner.expect(Args{"list", "vms"}, 1, "", "VBoxManage: error: no service\n");
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "list vms failed: exit status 1 (VBoxManage: error: no service\n)");
}

TEST_F(VmImportTest, DiskCleanupFailureIsOnlyAWarning) {
  // The list of disks is needed just for clearing up; the import can go on without it, unlike the
  // list of machines, whose failure ends the step.
  host.runner.expect(Args{"list", "hdds"}, 1);
  expectListVms("");
  expectFreshImport();
  ASSERT_TRUE(run());
  EXPECT_THAT(messages(), Contains("[step:vmimport] warning: cleanup inaccessible disks failed: "
                                   "failed to list disks: exit status 1"));
}

TEST_F(VmImportTest, InaccessibleDisksAreClosedBeforeTheMachineIsLookedFor) {
  expectListHdds(
      "UUID:           4eca716c-8c73-42da-97fd-cfd34d266d4d\nState:          inaccessible\n"
      "Location:       " +
      temp.file("gone.vdi") + "\n\n");
  // Closed by UUID between the two lists, and the scripted failure does not stop the import.
  host.runner.expect(
      Args{"closemedium", "disk", "4eca716c-8c73-42da-97fd-cfd34d266d4d", "--delete"}, 1);
  expectListVms("");
  expectFreshImport();
  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
  // A disk that cannot be closed is reported in the process-wide log only.
  EXPECT_THAT(host.processLog.messages(), Contains(HasSubstr("failed to delete disk")));
  EXPECT_THAT(messages(), Not(Contains(HasSubstr("failed to delete disk"))));
}

TEST_F(VmImportTest, LeftoverMachineFolderIsRemovedBeforeImport) {
  // No machine is registered, yet its folder is there, as an interrupted run could leave it. The
  // import could meet old files of the same names, so the folder goes first.
  testing::writeFile(testing::inDir(machineDir, "zrvm1-disk001.vmdk"), "old");
  expectListHdds();
  expectListVms("");
  host.runner.expect(succeedingWith(importArgs(), [&] {
    EXPECT_FALSE(fs::exists(machineDir));
    // An import that leaves a file where the data disk goes.
    testing::writeFile(diskPath, "stale");
  }));
  // The stale file written during the import must be gone by the time createmedium runs for the
  // same path.
  host.runner.expect(succeedingWith(createArgs(), [&] { EXPECT_FALSE(fs::exists(diskPath)); }));
  host.runner.expect(attachArgs());
  ASSERT_TRUE(run());
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, ImportFailureStopsBeforeTheDisk) {
  expectListHdds();
  expectListVms("");
  // No unregistervm is scripted: a failed import is not followed by a deletion.
  host.runner.expect(importArgs(), 1);
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "import vm failed: exit status 1");
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, DiskCreationFailureDeletesTheMachine) {
  expectListHdds();
  expectListVms("");
  host.runner.expect(importArgs());
  host.runner.expect(createArgs(), 1, "", "VBoxManage: error: Failed to create medium\n");
  // This deletion fails as well; the step still reports the failed disk creation.
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"}, 1);
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "create data disk failed: exit status 1");
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, DiskAttachFailureDeletesTheMachineAndTheDiskFile) {
  expectListHdds();
  expectListVms("");
  host.runner.expect(importArgs());
  // The effect leaves a real file, and the scripted unregistervm removes nothing, so the check at
  // the end shows the step deleting the disk file itself.
  host.runner.expect(succeedingWith(createArgs(), [&] { testing::writeFile(diskPath, "disk"); }));
  host.runner.expect(attachArgs(), 1, "", "VBoxManage: error: Could not find a controller\n");
  host.runner.expect(Args{"unregistervm", "zrvm1", "--delete"});
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "attach data disk failed: exit status 1");
  EXPECT_FALSE(fs::exists(diskPath));
  EXPECT_EQ(host.runner.pending(), 0u);
}

TEST_F(VmImportTest, FreeSpaceFailureEndsTheStepUnchanged) {
  // Size 0 is what makes the step ask for the free space. The error is passed on without a prefix,
  // and no import is scripted to follow.
  options.DataDiskSizeGB = 0;
  host.system.free = std::unexpected(Error("statvfs /x: Input/output error"));
  expectListHdds();
  expectListVms("");
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "statvfs /x: Input/output error");
}

TEST_F(VmImportTest, DataDirThatCannotBeCreatedEndsTheStep) {
  testing::writeFile(temp.file("file"), "x");
  // The parent is a plain file, so no folder can be created under it. The rest of the message is
  // left open below, and just its beginning is compared.
  options.DataDir = testing::inDir(temp.file("file"), "vmdata");
  expectListHdds();
  expectListVms("");
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), ::testing::StartsWith("create preferred dir failed: "));
}

TEST(VmImportOptionsTest, RequiredSettingsAndSizeAreCheckedBeforeAnyToolCall) {
  struct Case {
    std::string name;
    std::function<void(VmImportOptions&)> change;
    std::string message;
    // True when the check comes after the start line: logger and image path are checked before it,
    // the other settings after.
    bool startLogged;
  };
  const std::vector<Case> cases = {
      {"no logger", [](auto& o) { o.Logger = nullptr; }, "logger is required", false},
      {"no image", [](auto& o) { o.VmImagePath.clear(); }, "vm image path is required", false},
      {"no name", [](auto& o) { o.VmName.clear(); }, "vm name is required", true},
      {"no tool", [](auto& o) { o.VBoxManagePath.clear(); }, "vbox manage path is required", true},
      {"no data dir", [](auto& o) { o.DataDir.clear(); }, "data dir is required", true},
      {"negative size", [](auto& o) { o.DataDiskSizeGB = -1; }, "invalid data disk size: -1GB",
       true},
      {"size 4", [](auto& o) { o.DataDiskSizeGB = 4; },
       "invalid data disk size: 4GB, must be larger than 5GB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh log and host per case, so that no call or line of an earlier one can be counted.
    testing::CapturedLog log;
    VmStepHost host;
    // Usable settings in the order of the struct's fields; the case then spoils one of them, so
    // the message can have just one cause.
    VmImportOptions options{log.logger, kOva, "zrvm1", kTool, "/data", 10, ""};
    c.change(options);
    auto ctx = host.context();
    auto status = EnsureVmImported(options, ctx);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_THAT(host.runner.calls(), IsEmpty());
    if (c.startLogged) {
      EXPECT_THAT(log.messages(), ElementsAre("[step:vmimport] vm import step started"));
    } else {
      EXPECT_THAT(log.messages(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace pelira
