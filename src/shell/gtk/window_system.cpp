#include "shell/shell.hpp"

namespace pelira {
namespace {

bool named(EnvironmentVariables& environment, const char* variable) {
  auto value = environment.lookup(variable);
  return value && !value->empty();
}

}  // namespace

bool windowSystemPresent(EnvironmentVariables& environment) {
  return named(environment, "DISPLAY") || named(environment, "WAYLAND_DISPLAY");
}

}  // namespace pelira
