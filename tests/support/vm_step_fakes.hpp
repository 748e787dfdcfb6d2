#pragma once
// Fakes for the machine steps: a host with settable processors, memory and disk space,
// scripted network adapters, and a StepContext over them and a scripted process runner.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/step_context.hpp"
#include "platform/network_adapters.hpp"
#include "platform/nic_names.hpp"
#include "support/captured_log.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_process_runner.hpp"
#include "support/map_environment.hpp"
#include "support/scripted_signatures.hpp"

namespace pelira::testing {

class FakeSystemInfo final : public SystemInfo {
 public:
  int logicalProcessors() override { return processors; }
  Result<std::uint64_t> availableMemoryBytes() override { return memory; }
  Result<std::uint64_t> freeBytes(const std::string& path) override {
    freeQueriedFor.push_back(path);
    return free;
  }
  Result<std::uint64_t> totalBytes(const std::string&) override { return total; }
  Result<bool> processElevated() override { return true; }

  int processors = 4;
  Result<std::uint64_t> memory = std::uint64_t{8192} << 20;
  Result<std::uint64_t> free = std::uint64_t{100} << 30;
  Result<std::uint64_t> total = std::uint64_t{500} << 30;
  std::vector<std::string> freeQueriedFor;
};

class FakeAdapters final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    ++queries;
    return lists;
  }
  Result<std::string> detectNicFallback() override {
    ++fallbacks;
    return fallback;
  }
  bool isWirelessAdapter(const std::string& name) override {
    return isWirelessName(name) || (wirelessByHost && wirelessByHost(name));
  }

  Result<AdapterLists> lists = AdapterLists{{"Realtek PCIe GbE Family Controller"}, {}};
  Result<std::string> fallback = std::unexpected(Error("no connected interface"));
  std::function<bool(const std::string&)> wirelessByHost;
  int queries = 0;
  int fallbacks = 0;
};

struct VmStepHost {
  FakeProcessRunner runner;
  FakeClock clock;
  FakeSystemInfo system;
  FakeAdapters adapters;
  ScriptedSignatures signatures;
  MapEnvironment environment;
  CapturedLog processLog;

  StepContext context() {
    return StepContext{runner,     clock,       system, adapters,
                       signatures, environment, {},     processLog.logger.get()};
  }
};

}  // namespace pelira::testing
