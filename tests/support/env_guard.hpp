#pragma once
// Sets or clears environment variables for one test and restores them afterwards.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/environment_variables.hpp"
#include "platform/process_self.hpp"

namespace pelira::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets each of these at once.
  EnvGuard(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)setEnvironmentVariable(name, *value);
      } else {
        (void)unsetEnvironmentVariable(name);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    (void)setEnvironmentVariable(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    (void)unsetEnvironmentVariable(name);
  }

 private:
  void remember(const std::string& name) {
    if (!saved_.contains(name)) saved_[name] = makeHostEnvironmentVariables()->lookup(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace pelira::testing
