#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/environment_variables.hpp"
#include "platform/host.hpp"
#include "platform/process_self.hpp"
#include "platform/registry_query.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

constexpr char kKey[] = R"(HKCU\Software\PeliraConsoleTest)";

Status reg(ProcessRunner& runner, std::vector<std::string> args) {
  ProcessRequest request;
  request.program = "reg";
  request.args = std::move(args);
  auto outcome = runner.run(request);
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->status();
}

// The real `reg` tool, through the real runner.
TEST(RegistryQueryWindows, ReadsTheValueTheRegToolShows) {
  auto runner = makeHostProcessRunner();
  (void)reg(*runner, {"delete", kKey, "/f"});

  auto absent = registryDwordIsOne(*runner, kKey, "Installed");
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(*absent);

  for (const char* data : {"1", "0"}) {
    SCOPED_TRACE(data);
    ASSERT_TRUE(
        reg(*runner, {"add", kKey, "/v", "Installed", "/t", "REG_DWORD", "/d", data, "/f"}));
    auto value = registryDwordIsOne(*runner, kKey, "Installed");
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(*value, std::string(data) == "1");
  }
  EXPECT_TRUE(reg(*runner, {"delete", kKey, "/f"}));
}

// A `reg.exe` in a folder early in PATH (one a user could write to) is not what runs: a copy
// of this test program, which as the runner tests' child ends with 99 for an unknown part.
TEST(RegistryQueryWindows, ARegProgramEarlierInPathIsNotRun) {
  testing::TempDir planted;
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self.has_value());
  std::filesystem::copy_file(fsPath(*self), fsPath(planted.file("reg.exe")));
  auto runner = makeHostProcessRunner();
  ASSERT_TRUE(reg(*runner, {"add", kKey, "/v", "Installed", "/t", "REG_DWORD", "/d", "1", "/f"}));
  {
    testing::EnvGuard env;
    env.set("PATH",
            planted.str() + ";" + makeHostEnvironmentVariables()->lookup("PATH").value_or(""));
    env.set("PELIRA_RUNNER_TEST_CHILD", "1");
    // By name, the planted copy is what runs.
    EXPECT_FALSE(reg(*runner, {"query", kKey}));

    auto value = registryDwordIsOne(*runner, kKey, "Installed");

    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_TRUE(*value);
  }
  EXPECT_TRUE(reg(*runner, {"delete", kKey, "/f"}));
}

}  // namespace
}  // namespace pelira
