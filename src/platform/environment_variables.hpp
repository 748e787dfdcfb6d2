#pragma once
// Reading this process's environment variables.

#include <memory>
#include <optional>
#include <string>

namespace pelira {

class EnvironmentVariables {
 public:
  virtual ~EnvironmentVariables() = default;
  // The variable's value (possibly empty), or nullopt when it is not set.
  virtual std::optional<std::string> lookup(const std::string& name) = 0;
};

// This process's own environment.
std::unique_ptr<EnvironmentVariables> makeHostEnvironmentVariables();

}  // namespace pelira
