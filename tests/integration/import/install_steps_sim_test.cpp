// The install steps from Prepare through the network step, as the install driver runs
// them, against vbox-sim and a loopback image server: twice in a row, and after each
// fault the simulator can inject, followed by a clean run that must reach the same end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/steps/1_prepare.hpp"
#include "pipeline/steps/2_virtualbox.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "pipeline/steps/4_vm_import.hpp"
#include "pipeline/steps/5_network.hpp"
#include "support/loopback_server.hpp"
#include "support/sim_harness.hpp"
#include "support/split_image.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Args;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Runs five install steps in order against one simulator and one local server, then repeats them
// on the same state. install() hands the paths and disk settings returned by earlier steps to
// later ones and stops at the first error. The work folder, simulator state, log and clock last
// for the whole test, so runs can be compared by snapshot. The fault cases set up a fault, check
// one run's result, pauses and log, clear the faults, and require the next run to end installed
// and the one after it to leave the machine unchanged.
constexpr const char* kManifest = "zrvm1.ova.md5";
constexpr const char* kImage = "zrvm1.ova";
constexpr int kParts = 3;

// Every file under root with its size, as a comparable listing.
std::map<std::string, std::uintmax_t> fileTree(const fs::path& root) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = entry.file_size();
    }
  }
  return files;
}

class InstallStepsSimTest : public testing::SimHarness {
 protected:
  void SetUp() override {
    SimHarness::SetUp();
    // The appliance served in parts, as the service's file server does.
    const std::string ova = testing::readFile(testing::kTestOva);
    // Stops on an absent or empty appliance before it is split and served.
    ASSERT_FALSE(ova.empty());
    auto split = testing::splitImage(ova, kImage, kParts, "  ");
    // Parts and manifest go under /iso/, the base address install() gives to the image step; both
    // sides must keep the same prefix and names.
    for (const auto& [name, bytes] : split.parts) server.serveBytes("/iso/" + name, bytes);
    server.serveBytes(std::string("/iso/") + kManifest, split.manifest, "text/plain");
  }

  // Runs the steps in the install order; the first error ends the run.
  Status install() {
    auto logger = log.logger;
    auto ctx = context();
    auto prepared =
        Prepare(PrepareOptions{logger, "1001", appPath, vmDiskPath, "5", "RawDisk"}, ctx);
    // The steps return different result types, so the error is wrapped again for Status. Steps
    // that already return a Status are passed on as they are.
    if (!prepared) return std::unexpected(prepared.error());

    // The simulator's path is given as the VBoxManage to look for. Only /iso/ paths are served, so
    // a download attempted in this step would find nothing at its addresses.
    if (auto vbox = EnsureVirtualBoxInstalled(
            VirtualBoxOptions{logger, testing::kSim, "VirtualBox-7.0.18-162988-Win.exe",
                              server.url("/vbox/VirtualBox-7.0.18-162988-Win.exe"),
                              "00000000000000000000000000000000",
                              server.url("/vbox/vc_redist.x64.exe"), appPath + "/vbox", Seconds(0),
                              appPath},
            ctx);
        !vbox) {
      return vbox;
    }

    auto image = EnsureVmImageReady(VmImageOptions{logger, appPath + "/vmimage", server.url("/iso"),
                                                   kManifest, kImage, Seconds(0)},
                                    ctx);
    if (!image) return std::unexpected(image.error());

    // Needs the image path from the image step and the disk folder, size and variant from Prepare,
    // so it cannot move ahead of either.
    if (auto imported = EnsureVmImported(
            VmImportOptions{logger, image->ImagePath, "zrvm1", testing::kSim, prepared->VmDiskPath,
                            prepared->VmDiskSizeGB, prepared->VmDiskVariant},
            ctx);
        !imported) {
      return imported;
    }

    auto network = ConfigureVmNetwork(VmNetworkOptions{logger, "zrvm1", testing::kSim}, ctx);
    if (!network) return std::unexpected(network.error());
    // Reached only when every step has succeeded; after a failed run the value of an earlier run,
    // if any, remains.
    lastNetwork = *network;
    return {};
  }

  // What every finished install leaves: the machine in the data folder with its data
  // disk, bridged to the host's wired adapter, and no stale disk registrations.
  void expectInstalled() {
    const std::string machineDir = vmDiskPath + "/zrvm1";
    EXPECT_EQ(showValue("CfgFile"), machineDir + "/zrvm1.vbox");
    // The key is passed with its quotes as part of the name, unlike the plain keys around it.
    EXPECT_EQ(showValue("\"SATA-1-0\""), machineDir + "/zrvm1-disk002.vdi");
    EXPECT_EQ(showValue("nic1"), "bridged");
    EXPECT_EQ(showValue("bridgeadapter1"), testing::kHostNic);
    EXPECT_THAT(sim({"list", "hdds"}), Not(HasSubstr("inaccessible")));
    // Position 0 means that the listing begins with this machine, which a plain search for the
    // name would not show.
    EXPECT_EQ(sim({"list", "vms"}).find("\"zrvm1\""), 0u);
    EXPECT_TRUE(fs::is_regular_file(appPath + "/vmimage/" + kImage));
    EXPECT_TRUE(fs::is_regular_file(appPath + "/config.json"));
  }

  std::vector<std::string> stepLines(std::string_view tag) const {
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
      if (m.starts_with(tag)) out.push_back(m);
    }
    return out;
  }

  testing::TempDir work;
  // Built from work, and vmDiskPath from appPath, so these three members must stay in this order.
  std::string appPath = work.file("PeliraCloud");
  std::string vmDiskPath = appPath + "/vmdata";
  testing::LoopbackServer server;
  testing::CapturedLog log;
  std::optional<NetworkResult> lastNetwork;
};

TEST_F(InstallStepsSimTest, SecondRunChangesNothing) {
  auto first = install();
  ASSERT_TRUE(first) << first.error().message();
  expectInstalled();
  ASSERT_TRUE(lastNetwork);
  EXPECT_EQ(lastNetwork->SelectedNIC, testing::kHostNic);
  EXPECT_EQ(lastNetwork->Mode, "bridged");

  const auto machine = machineSnapshot();
  const auto files = fileTree(work.path());
  // Counted after machineSnapshot(), so that any simulator calls it makes are not taken for the
  // second run's.
  const auto mark = calls().size();
  server.clearRequests();

  auto second = install();
  ASSERT_TRUE(second) << second.error().message();
  // Only looks, and the network setting that is applied on every run. (Read before the
  // checks below, which call the simulator too.)
  EXPECT_THAT(commandsSince(mark),
              ElementsAre("list", "list", "showvminfo", "showvminfo", "modifyvm"));
  expectInstalled();
  EXPECT_EQ(machineSnapshot(), machine);
  EXPECT_EQ(fileTree(work.path()), files);
  // One request in all, and it is for the manifest: no part is fetched again.
  EXPECT_EQ(server.requestCount(std::string("/iso/") + kManifest), 1);
  EXPECT_EQ(server.requests().size(), 1u);
  // The clock is not reset between the runs, so this holds for the first one as well.
  EXPECT_THAT(clock.sleeps(), IsEmpty());
}

struct FaultCase {
  // Also becomes the test's name suffix, which the test framework limits to letters, digits and
  // underscores.
  std::string name;
  bool installFirst;            // the fault meets an installed machine
  // Run in order after the optional clean install, each entry being one full argument list.
  std::vector<Args> simBefore;  // simulator commands that set the fault up
  // Compared as a prefix, so details of the tool's output after it may vary.
  std::string errorStart;       // empty: the faulty run still succeeds
  // The exact pauses expected, in order; an empty list means that no pause may occur.
  std::vector<std::chrono::seconds> sleeps;
  // Searched for as part of a message; when empty, nothing is checked.
  std::string logged;  // a step line the faulty run writes
};

// Found by the test framework through the argument's type, so that a failure shows the case name
// instead of the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallFaultTest : public InstallStepsSimTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InstallFaultTest, RunAfterTheFaultEndsInstalled) {
  const auto& c = GetParam();
  if (c.installFirst) {
    auto clean = install();
    ASSERT_TRUE(clean) << clean.error().message();
  }
  // The fault is set up only after the clean install, whose own simulator calls could otherwise
  // use it up.
  for (const auto& args : c.simBefore) sim(args);

  auto faulty = install();
  if (c.errorStart.empty()) {
    EXPECT_TRUE(faulty) << faulty.error().message();
  } else {
    ASSERT_FALSE(faulty);
    EXPECT_THAT(faulty.error().message(), StartsWith(c.errorStart));
  }
  // The case lists whole seconds, while the clock records Duration values, so the list is
  // converted to compare like with like.
  std::vector<Duration> expectedSleeps(c.sleeps.begin(), c.sleeps.end());
  // Includes the pauses of the clean install where there was one, so that run must not have paused
  // either.
  EXPECT_EQ(clock.sleeps(), expectedSleeps);
  if (!c.logged.empty()) {
    EXPECT_THAT(log.messages(), Contains(HasSubstr(c.logged)));
  }

  // Drops faults that the faulty run did not use up, so they cannot strike the recovery run.
  sim({"fault", "clear"});
  auto next = install();
  ASSERT_TRUE(next) << next.error().message();
  expectInstalled();

  // And the run after that changes nothing.
  const auto machine = machineSnapshot();
  // This run may still issue commands; what has to stay the same is the machine's state.
  ASSERT_TRUE(install());
  EXPECT_EQ(machineSnapshot(), machine);
}

// Builds the simulator command that makes the next count calls of a command fail in the given way.
// For example, fault("list", "fail", 1, "vms") becomes fault add --command list --kind fail
// --count 1 --match vms.
Args fault(std::string command, std::string kind, int count = 1, std::string match = {}) {
  Args args = {"fault",  "add",           "--command", std::move(command),
               "--kind", std::move(kind), "--count",   std::to_string(count)};
  // The match tells apart calls of one command, such as list vms and list hdds. Left empty, the
  // option is omitted and the command name alone selects the calls.
  if (!match.empty()) {
    args.push_back("--match");
    args.push_back(std::move(match));
  }
  return args;
}

// The same fault can strike different steps. With a machine installed, the first showvminfo
// belongs to the import step and its failure ends the run; without one, it is first called in the
// network step, which only logs the failure. One modifyvm lock costs one 5 s pause before the
// retry succeeds, while five locks cost five pauses, after which the step gives up on the setting
// and the install still succeeds. An aborted machine has to be deleted first, so a lock on
// unregistervm stops that run.
INSTANTIATE_TEST_SUITE_P(
    SimFaults, InstallFaultTest,
    ::testing::Values(FaultCase{"ImportFails",
                                false,
                                {fault("import", "fail")},
                                "import vm failed: exit status 1",
                                {},
                                ""},
                      FaultCase{"DiskCreationFails",
                                false,
                                {fault("createmedium", "fail")},
                                "create data disk failed: exit status 1",
                                {},
                                ""},
                      FaultCase{"DiskAttachFails",
                                false,
                                {fault("storageattach", "fail")},
                                "attach data disk failed: exit status 1",
                                {},
                                ""},
                      FaultCase{"ListVmsFails",
                                false,
                                {fault("list", "fail", 1, "vms")},
                                "list vms failed: exit status 1 (VBoxManage: error: ",
                                {},
                                ""},
                      FaultCase{"ListHddsFailsIsOnlyAWarning",
                                false,
                                {fault("list", "fail", 1, "hdds")},
                                "",
                                {},
                                "warning: cleanup inaccessible disks failed: failed to list disks"},
                      FaultCase{"InstalledMachineUnreadable",
                                true,
                                {fault("showvminfo", "notready")},
                                "read vm info failed: showvminfo failed: exit status 1 (",
                                {},
                                ""},
                      FaultCase{"AbortedMachineLockedAgainstDeletion",
                                true,
                                {{"fault", "set-state", "zrvm1", "aborted"},
                                 fault("unregistervm", "lock")},
                                "delete vm zrvm1 failed: exit status 1",
                                {},
                                ""},
                      FaultCase{"StateQueryFailsInNetworkStep",
                                false,
                                {fault("showvminfo", "fail")},
                                "",
                                {},
                                "failed to check vm state: showvminfo failed: "},
                      FaultCase{"NetworkLockedOnce",
                                false,
                                {fault("modifyvm", "lock")},
                                "",
                                {5s},
                                "VM locked, waiting before retry"},
                      FaultCase{"NetworkLockedThroughout",
                                true,
                                {fault("modifyvm", "lock", 5)},
                                "",
                                {5s, 5s, 5s, 5s, 5s},
                                "VM remained locked, skipping network reconfiguration"},
                      FaultCase{"NetworkSettingRefused",
                                false,
                                {fault("modifyvm", "fail")},
                                "configure vm network failed: exit status 1",
                                {},
                                ""},
                      FaultCase{"MachineRunning",
                                true,
                                {{"fault", "set-state", "zrvm1", "running"}},
                                "",
                                {},
                                "vm zrvm1 already running, skip network reconfiguration"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelira
