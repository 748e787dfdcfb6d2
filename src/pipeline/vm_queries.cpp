#include "pipeline/vm_queries.hpp"

#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

namespace pelira {

namespace {

// Each line of a `list` reads `"<name>" {<uuid>}`: the quotes keep zrvm10 from passing
// for zrvm1.
bool listNames(std::string_view listing, const std::string& vm) {
  return listing.find("\"" + vm + "\"") != std::string_view::npos;
}

VBoxResult runShowVmInfo(const VBoxManage& tool, const std::string& vm) {
  return tool.run({"showvminfo", vm, "--machinereadable"}, Output::all());
}

// The first of `states` that the description holds as `VMState="<state>"` (exact case),
// or empty when it holds none of them.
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

}  // namespace

bool IsVmRunning(ProcessRunner& runner, const std::string& vboxManagePath, const std::string& vm) {
  if (vm.empty()) return false;
  auto listed = VBoxManage(runner, vboxManagePath).run({"list", "runningvms"}, Output::out());
  return listed.ok() && listNames(listed.text, vm);
}

Result<bool> isVmRegistered(const VBoxManage& tool, const std::string& vm) {
  auto listed = tool.run({"list", "vms"}, Output::all());
  if (!listed.ok()) return failf("list vms failed: {} ({})", listed.error().message(), listed.text);
  return listNames(listed.text, vm);
}

Result<std::string> showVmInfo(const VBoxManage& tool, const std::string& vm) {
  auto shown = runShowVmInfo(tool, vm);
  if (!shown.ok()) return failf("showvminfo failed: {} ({})", shown.error().message(), shown.text);
  return std::move(shown.text);
}

Result<std::string> vmActiveState(const VBoxManage& tool, const std::string& vm) {
  auto shown = showVmInfo(tool, vm);
  if (!shown) return std::unexpected(shown.error());
  return std::string(reportedVmState(*shown, {"running", "paused", "starting"}));
}

Result<bool> isVmActive(const VBoxManage& tool, const std::string& vm) {
  auto state = vmActiveState(tool, vm);
  if (!state) return std::unexpected(state.error());
  return !state->empty();
}

Result<bool> isVmStateRunning(const VBoxManage& tool, const std::string& vm) {
  auto shown = runShowVmInfo(tool, vm);
  // Only the output: the network step logs this failure and goes on.
  if (!shown.ok()) return failf("showvminfo failed: {}", shown.text);
  return !reportedVmState(shown.text, {"running"}).empty();
}

}  // namespace pelira
