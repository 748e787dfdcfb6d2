#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/host_expectations.hpp"
#include "support/map_environment.hpp"
#include "vbox/vboxmanage_path.hpp"

namespace pelira {
namespace {

using testing::MapEnvironment;

TEST(DefaultVBoxManagePath, OverrideWhenSetAndNotEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, testing::kBuiltInVBoxManagePath},
      {"empty", "", testing::kBuiltInVBoxManagePath},
      {"set", "/opt/sim/vbox-sim", "/opt/sim/vbox-sim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnvironment env;
    if (c.value) env.values["PELIRA_VBOXMANAGE"] = *c.value;
    EXPECT_EQ(defaultVBoxManagePath(env), c.want);
  }
}

}  // namespace
}  // namespace pelira
