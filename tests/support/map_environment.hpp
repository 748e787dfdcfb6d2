#pragma once
// Environment variables from a map the test fills in; left empty, no variable is set.

#include <map>
#include <optional>
#include <string>

#include "platform/environment_variables.hpp"

namespace pelira::testing {

class MapEnvironment final : public EnvironmentVariables {
 public:
  std::optional<std::string> lookup(const std::string& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

}  // namespace pelira::testing
