// startvm <vm> [--type headless]; controlvm <vm> acpipowerbutton | poweroff
#include <algorithm>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

// Why the VM process would fail to power on, or "" when it starts.
std::vector<std::string> powerOnProblem(CommandContext& ctx, const Machine& m, HResult& code,
                                        std::string& component, std::string& interface) {
  std::error_code ec;
  // Looks up each attachment by UUID and tests whether its file exists. An attachment with no
  // matching medium is passed over, and the first missing file ends the search.
  for (const auto& a : m.attachments) {
    for (const auto& medium : ctx.state().media) {
      if (medium.uuid != a.mediumUuid) continue;
      if (!std::filesystem::exists(medium.locationReal, ec)) {
        code = hresult::FileError;
        component = "MediumWrap";
        interface = "IMedium";
        return {fmt::format("Could not open the medium '{}'.", medium.locationShown),
                fmt::format("VD: error VERR_FILE_NOT_FOUND opening image file '{}' "
                            "(VERR_FILE_NOT_FOUND)",
                            medium.locationShown)};
      }
    }
  }
  if (ctx.config().strictBridgedAdapters) {
    auto known = knownHostInterfaces(ctx.config(), ctx.host.windows);
    for (const auto& nic : m.nics) {
      // Without a known interface list a bridged card cannot be judged, so it is let through.
      if (nic.attachment != "bridged" || !known) continue;
      if (std::find(known->begin(), known->end(), nic.bridgeAdapter) == known->end()) {
        code = hresult::Failure;
        component = "ConsoleWrap";
        interface = "IConsole";
        return {
            fmt::format("Nonexistent host networking interface, name '{}' (VERR_INTERNAL_ERROR)",
                        nic.bridgeAdapter)};
      }
    }
  }
  // An empty vector means no problem was found; code, component and interface are then left as the
  // caller set them.
  return {};
}

}  // namespace

// Handles several machines in one call. A failure for one is reported and the loop goes on to the
// next, and rc keeps the code of the latest failure because a later success does not reset it.
int runStartVm(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--type", true}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.empty()) return failSyntax(ctx, "at least one VM name or uuid required");
  auto type = parsed->last("--type").value_or("gui");
  // The session type is only validated; it has no influence on how the machine is started below.
  if (type != "gui" && type != "headless" && type != "sdl" && type != "separate") {
    return failSyntax(ctx, fmt::format("Invalid session type '{}'", type));
  }
  int rc = kExitSuccess;
  for (const auto& vmArg : parsed->positionals) {
    Machine* machine = findMachine(ctx.state(), vmArg);
    if (machine == nullptr) {
      rc = failMachineNotFound(ctx, vmArg);
      continue;
    }
    if (sessionLocked(*machine, ctx.now)) {
      rc = failSessionLocked(ctx, machine->name);
      continue;
    }
    // The message repeats the argument as typed, so a machine addressed by UUID is shown by its
    // UUID. It is printed before the power-on check and therefore also precedes a failure.
    ctx.io.out(ctx.host.tr(fmt::format("Waiting for VM \"{}\" to power on...", vmArg)) + "\n");
    HResult code{};
    std::string component;
    std::string interface;
    auto problem = powerOnProblem(ctx, *machine, code, component, interface);
    if (!problem.empty()) {
      ctx.io.err(renderComError(ctx.host, {problem, code, component, interface}));
      rc = kExitFailure;
      continue;
    }
    machine->startedAtMs = 0;
    enterState(*machine, "running", ctx.now, ctx.config());
    machine->unlockUntilMs = 0;
    ctx.io.out(ctx.host.tr(fmt::format("VM \"{}\" has been successfully started.", vmArg)) + "\n");
  }
  return rc;
}

// Reads the arguments by position without the option parser, so anything after the action is
// ignored. The machine and its process are checked before the action, which means an unknown
// action on a stopped machine is reported as not running.
int runControlVm(CommandContext& ctx) {
  if (ctx.args.size() < 2) return failSyntax(ctx, "Not enough parameters");
  const auto& vmArg = ctx.args[0];
  const auto& action = ctx.args[1];
  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  if (!hasVmProcess(*machine)) {
    // A machine without a process can still be locked, and that case gets the lock error instead
    // of the "not running" one.
    if (sessionLocked(*machine, ctx.now)) return failSessionLocked(ctx, machine->name);
    ctx.io.err(errorLines(ctx.host, fmt::format("Machine '{}' is not currently running.", vmArg)));
    return kExitFailure;
  }
  // Prints the error and returns the exit code, so each branch can return the call directly.
  auto invalidState = [&](const std::string& message) {
    ctx.io.err(
        renderComError(ctx.host, {{message}, hresult::InvalidVmState, "ConsoleWrap", "IConsole"}));
    return kExitFailure;
  };
  if (action == "acpipowerbutton") {
    if (machine->state != "running") {
      return invalidState(fmt::format("Invalid machine state: {}", stateEnumName(machine->state)));
    }
    // Only the first press sets the time. Pressing again while the machine is still running does
    // not move it, so repeated calls do not restart the wait.
    if (machine->acpiPressedAtMs == 0) machine->acpiPressedAtMs = ctx.now;
    // Brings the machine up to date at the current time right after the press; the command itself
    // does not wait for a shutdown.
    settleMachine(*machine, ctx.now, ctx.config());
    return kExitSuccess;
  }
  if (action == "poweroff") {
    const auto& s = machine->state;
    // Power off is accepted from three states, whereas the ACPI button above needs a running
    // machine.
    if (s != "running" && s != "paused" && s != "gurumeditation") {
      return invalidState(fmt::format(
          "Invalid machine state: {} (must be Running, Paused or Stuck)", stateEnumName(s)));
    }
    enterState(*machine, "poweroff", ctx.now, ctx.config());
    ctx.io.err(progressSucceeded());
    return kExitSuccess;
  }
  return failSyntax(ctx, fmt::format("Invalid parameter '{}'", action));
}

}  // namespace vboxsim
