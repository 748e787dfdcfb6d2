#pragma once
// The prepare step in a fresh working directory, with the context every step takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pipeline/steps/1_prepare.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

class PrepareTest : public ::testing::Test {
 protected:
  // A roomy volume, unless a case says otherwise.
  PrepareTest() { host.system.free = std::uint64_t{1} << 40; }

  std::string app() const { return tmp.file("app"); }
  std::string disk() const { return testing::inDir(tmp.file("app"), "vmdata"); }
  std::string record() const { return testing::inDir(tmp.file("app"), "config.json"); }

  // The step with the context every step takes; it asks only for the free space.
  Result<PrepareResult> prepare(const PrepareOptions& options) {
    auto ctx = host.context();
    return Prepare(options, ctx);
  }

  PrepareOptions request(std::string uid = "1001", std::string size = "120",
                         std::string variant = "RawDisk") {
    return PrepareOptions{log.logger, std::move(uid),  app(),
                          disk(),     std::move(size), std::move(variant)};
  }
  // A path as a JSON text: Windows paths hold backslashes.
  static std::string jsonText(const std::string& path) { return nlohmann::json(path).dump(); }
  std::string recordFor(std::int64_t uid, std::int64_t size, const std::string& variant) const {
    return fmt::format(
        R"({{"Uid":{},"AppPath":{},"VmDiskPath":{},"VmDiskSizeGB":{},"VmDiskVariant":"{}","NeedReinstall":false}})",
        uid, jsonText(app()), jsonText(disk()), size, variant);
  }
  // Names in the working directory besides the data-disk folder.
  std::vector<std::string> appEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fsPath(app())))
      names.push_back(pathUtf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp;
  CapturedLog log;
  VmStepHost host;
};

}  // namespace pelira::testing
