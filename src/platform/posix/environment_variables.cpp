#include "platform/environment_variables.hpp"

#include <cstdlib>

namespace pelira {

namespace {

class ProcessEnvironment final : public EnvironmentVariables {
 public:
  std::optional<std::string> lookup(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

std::unique_ptr<EnvironmentVariables> makeHostEnvironmentVariables() {
  return std::make_unique<ProcessEnvironment>();
}

}  // namespace pelira
