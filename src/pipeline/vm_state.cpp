#include "pipeline/vm_state.hpp"

#include <fmt/format.h>

namespace pelira {

VBoxResult runShowVmInfo(const VBoxManage& tool, const std::string& vm) {
  return tool.run({"showvminfo", vm, "--machinereadable"}, Output::all());
}

Result<std::string> showVmInfo(const VBoxManage& tool, const std::string& vm) {
  auto shown = runShowVmInfo(tool, vm);
  if (!shown.ok()) return failf("showvminfo failed: {} ({})", shown.error().message(), shown.text);
  return std::move(shown.text);
}

std::string_view reportedVmState(std::string_view description,
                                 std::initializer_list<std::string_view> states) {
  for (std::string_view state : states) {
    // A plain search, not a parse: the key is found wherever the tool prints it.
    if (description.find(fmt::format("VMState=\"{}\"", state)) != std::string_view::npos) {
      return state;
    }
  }
  return {};
}

}  // namespace pelira
