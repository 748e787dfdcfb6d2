// The inaccessible-disk clean-up against the VirtualBox stand-in: real child processes,
// real disk files, the stand-in as the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"
#include "vbox/disk_cleanup.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::kSim;

class DiskCleanupSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSim)) << kSim << " is missing: build the vbox-sim target first";
    ::setenv("VBOXSIM_HOME", home.str().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VBOXSIM_HOME"); }

  // Runs the stand-in directly; fails the test unless it exits 0.
  std::string sim(const std::vector<std::string>& args) {
    return testing::simOutput(*runner, args);
  }

  // Creates a registered disk and returns its UUID.
  std::string createDisk(const std::string& path) {
    auto out = sim({"createmedium", "disk", "--filename", path, "--size", "8"});
    auto pos = out.find("UUID: ");
    EXPECT_NE(pos, std::string::npos) << out;
    // EXPECT_NE does not leave the function. Without this return, npos + 6 would wrap round to 5
    // and cut a bogus UUID out of the output.
    if (pos == std::string::npos) return {};
    auto uuid = out.substr(pos + 6);
    return uuid.substr(0, uuid.find_first_of("\r\n"));
  }

  std::vector<VMDisk> registered() {
    auto disks = parseVMHDDOutput(sim({"list", "hdds"}));
    EXPECT_TRUE(disks.has_value());
    return disks ? *disks : std::vector<VMDisk>{};
  }

  // Argument lists the stand-in received, in order.
  std::vector<std::vector<std::string>> callsReceived() {
    return testing::readSimCalls(home.path());
  }

  Status cleanUp() {
    return VBoxDeleteInaccessibleDisks(VBoxManage(*runner, kSim), log.logger.get());
  }

  TempDir home;
  TempDir disks;
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
  testing::CapturedLog log;
};

TEST_F(DiskCleanupSimTest, ClosesTheDiskWhoseFileIsGoneAndKeepsTheHealthyOne) {
  const auto healthyPath = disks.file("healthy.vdi");
  const auto gonePath = disks.file("gone.vdi");
  const auto healthy = createDisk(healthyPath);
  const auto gone = createDisk(gonePath);
  ASSERT_TRUE(fs::remove(gonePath));

  auto before = registered();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].State, "created");
  EXPECT_EQ(before[1].State, "inaccessible");
  EXPECT_EQ(before[1].UUID, gone);
  // Taken after the listing above, so this index is the clean-up's own first call: two creations
  // and one listing come before it, which makes it 3.
  const auto callsBefore = callsReceived().size();

  ASSERT_TRUE(cleanUp());

  auto calls = callsReceived();
  ASSERT_EQ(calls.size(), callsBefore + 2);
  EXPECT_EQ(calls[callsBefore], (std::vector<std::string>{"list", "hdds"}));
  EXPECT_EQ(calls[callsBefore + 1],
            (std::vector<std::string>{"closemedium", "disk", gone, "--delete"}));
  auto after = registered();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].UUID, healthy);
  EXPECT_EQ(after[0].Location, healthyPath);
  EXPECT_TRUE(fs::exists(healthyPath));
  // A disk that closes without trouble leaves no trace in the log.
  EXPECT_EQ(log.text(), "");

  // Nothing left to do: only the listing runs.
  const auto callsThen = callsReceived().size();
  ASSERT_TRUE(cleanUp());
  EXPECT_EQ(callsReceived().size(), callsThen + 1);
}

TEST_F(DiskCleanupSimTest, AFailedCloseIsLoggedAndTheNextDiskStillClosed) {
  const auto first = createDisk(disks.file("first.vdi"));
  const auto second = createDisk(disks.file("second.vdi"));
  ASSERT_TRUE(fs::remove(disks.file("first.vdi")));
  ASSERT_TRUE(fs::remove(disks.file("second.vdi")));
  // The fault matches on the first disk's UUID, so closing the second one still works.
  sim({"fault", "add", "--command", "closemedium", "--kind", "fail", "--match", first, "--message",
       "Medium is busy"});

  // The clean-up reports success even though one of its closes was refused.
  ASSERT_TRUE(cleanUp());

  auto logged = log.text();
  EXPECT_NE(logged.find("|error|failed to delete disk: exit status 1\r\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("|warn |kept disk file " + disks.file("first.vdi") + ": closing medium " +
                        first + " was refused: Medium is busy\r\n"),
            std::string::npos)
      << logged;
  auto after = registered();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].UUID, first);
  EXPECT_EQ(after[0].State, "inaccessible");
}

}  // namespace
}  // namespace pelira
