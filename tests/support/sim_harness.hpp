#pragma once
// The machine steps against vbox-sim: real child processes, the simulator's state in a
// private directory, its call log read back, and a fake sysfs tree for the adapters.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/step_context.hpp"
#include "platform/host.hpp"
#include "platform/posix/sysfs_network_adapters.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

// The host's one wired adapter in the fake sysfs tree.
inline const std::string kHostNic = "enp3s0";

class SimHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kSim)) << kSim << " is missing: build vbox-sim first";
    ASSERT_TRUE(std::filesystem::exists(kTestOva))
        << kTestOva << " is missing: build vbox_sim_test_ova first";
    ::setenv("VBOXSIM_HOME", simHome.str().c_str(), 1);
    auto nic = sysfs.path() / kHostNic;
    std::filesystem::create_directories(nic / "device");
    writeFile(nic / "flags", "0x1003\n");
    writeFile(nic / "operstate", "up\n");
    writeFile(nic / "type", "1\n");
    sim({"config", "set", "hostInterfaces", kHostNic});
  }
  void TearDown() override { ::unsetenv("VBOXSIM_HOME"); }

  StepContext context() {
    return StepContext{*runner,    clock,       *system, *adapters,
                       signatures, environment, {},      processLog.logger.get()};
  }

  // Runs the simulator directly (its own commands or VBoxManage ones).
  SimOutcome simRun(const Args& args) { return runSim(*runner, args); }
  // The same; the test fails unless it exits 0.
  std::string sim(const Args& args) { return simOutput(*runner, args); }
  void injectFault(const Args& args) {
    Args all = {"fault", "add"};
    all.insert(all.end(), args.begin(), args.end());
    sim(all);
  }

  // Every VBoxManage call the simulator has seen, in order.
  std::vector<Args> calls() const { return readSimCalls(simHome.path()); }
  std::vector<Args> callsSince(std::size_t mark) const {
    auto all = calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  // Subcommands (first argument) of calls since mark.
  std::vector<std::string> commandsSince(std::size_t mark) const {
    std::vector<std::string> out;
    for (const auto& c : callsSince(mark)) out.push_back(c.empty() ? "" : c[0]);
    return out;
  }

  // The machine's description without the lines that change by themselves: the state's
  // time stamp and what a running guest reports while it boots.
  std::string machineSnapshot() {
    auto shown = simRun({"showvminfo", "zrvm1", "--machinereadable"});
    if (shown.exitCode != 0) return "absent";
    std::string kept;
    std::size_t pos = 0;
    while (pos < shown.out.size()) {
      auto end = shown.out.find('\n', pos);
      if (end == std::string::npos) end = shown.out.size();
      auto line = shown.out.substr(pos, end - pos);
      if (!line.starts_with("VMStateChangeTime=") && !line.starts_with("Guest")) {
        kept += line + "\n";
      }
      pos = end + 1;
    }
    return kept + sim({"list", "hdds"});
  }
  std::string showValue(const std::string& key) {
    auto shown = simRun({"showvminfo", "zrvm1", "--machinereadable"});
    auto pos = shown.out.find("\n" + key + "=");
    if (pos == std::string::npos) return {};
    auto start = pos + key.size() + 2;
    auto value = shown.out.substr(start, shown.out.find('\n', start) - start);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }

  TempDir simHome;
  TempDir sysfs;
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
  std::unique_ptr<SystemInfo> system = makeHostSystemInfo();
  std::unique_ptr<NetworkAdapterSource> adapters = makeSysfsNetworkAdapterSource(sysfs.str());
  FakeClock clock;
  ScriptedSignatures signatures;
  MapEnvironment environment;
  CapturedLog processLog;
};

}  // namespace pelira::testing
