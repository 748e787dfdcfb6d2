#include <gtest/gtest.h>

#include <string>

#include "platform/host.hpp"
#include "platform/registry_query.hpp"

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

}  // namespace
}  // namespace pelira
