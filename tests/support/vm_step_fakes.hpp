#pragma once
// Fakes for the machine steps: a host with settable processors, memory and disk space,
// scripted network adapters, and a StepContext over them and a scripted process runner.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "pipeline/step_context.hpp"
#include "platform/environment_variables.hpp"
#include "platform/network_adapters.hpp"
#include "platform/nic_names.hpp"
#include "platform/signature_verifier.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_process_runner.hpp"

namespace pelira::testing {

class FakeSystemInfo final : public SystemInfo {
 public:
  int logicalProcessors() override { return processors; }
  Result<std::uint64_t> availableMemoryBytes() override { return memory; }
  Result<std::uint64_t> freeBytes(const std::string& path) override {
    freeQueriedFor.push_back(path);
    return free;
  }
  Result<bool> processElevated() override { return true; }

  int processors = 4;
  Result<std::uint64_t> memory = std::uint64_t{8192} << 20;
  Result<std::uint64_t> free = std::uint64_t{100} << 30;
  std::vector<std::string> freeQueriedFor;
};

class FakeAdapters final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    ++queries;
    return lists;
  }
  Result<std::string> detectNicFromNetsh() override {
    ++fallbacks;
    return netsh;
  }
  bool isWirelessAdapter(const std::string& name) override {
    return isWirelessName(name) || (wirelessByHost && wirelessByHost(name));
  }

  Result<AdapterLists> lists = AdapterLists{{"Realtek PCIe GbE Family Controller"}, {}};
  Result<std::string> netsh = std::unexpected(Error("no connected interface from netsh"));
  std::function<bool(const std::string&)> wirelessByHost;
  int queries = 0;
  int fallbacks = 0;
};

class RefusingSignatures final : public SignatureVerifier {
 public:
  Result<std::string> trustedSigner(const std::string&) override { return fail("not checked"); }
};

class NoEnvironment final : public EnvironmentVariables {
 public:
  std::optional<std::string> lookup(const std::string&) override { return std::nullopt; }
};

class StringSink final : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_ += bytes;
    return bytes.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A logger whose lines the test reads back as messages without time and level.
struct CapturedLog {
  std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
  std::shared_ptr<Logger> logger = Logger::create("debug", {}, 0, 0, sink);

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    const std::string bytes = sink->text();
    std::size_t start = 0;
    while (start < bytes.size()) {
      auto end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      auto first = line.find('|');
      auto second = first == std::string::npos ? first : line.find('|', first + 1);
      if (second != std::string::npos) out.push_back(line.substr(second + 1));
      start = end + 2;
    }
    return out;
  }
};

struct VmStepHost {
  FakeProcessRunner runner;
  FakeClock clock;
  FakeSystemInfo system;
  FakeAdapters adapters;
  RefusingSignatures signatures;
  NoEnvironment environment;
  CapturedLog processLog;

  StepContext context() {
    return StepContext{runner,     clock,       system, adapters,
                       signatures, environment, {},     processLog.logger.get()};
  }
};

}  // namespace pelira::testing
