#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "vbox/vboxmanage_path.hpp"

namespace pelira {
namespace {

class MapEnvironment final : public EnvironmentVariables {
 public:
  std::map<std::string, std::string> values;
  std::optional<std::string> lookup(const std::string& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

TEST(DefaultVBoxManagePath, OverrideWhenSetAndNotEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/usr/bin/VBoxManage"},
      {"empty", "", "/usr/bin/VBoxManage"},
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
