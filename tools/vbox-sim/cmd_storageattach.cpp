// storageattach <vm> --storagectl SATA --port 1 --device 0 --type hdd --medium <path|uuid|none>
#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

// Puts a medium into a controller slot of a machine, or empties the slot. The checks run from
// syntax to machine, controller, slot range and medium, and the attachment list changes only after
// they pass. A slot is identified by controller name, port and device together. Both successful
// paths persist the machine, and --type is accepted without being used.
int runStorageAttach(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--storagectl", true},
                                                  {"--port", true},
                                                  {"--device", true},
                                                  {"--type", true},
                                                  {"--medium", true}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.size() != 1) {
    return failSyntax(ctx, parsed->positionals.empty()
                               ? "Missing VM name"
                               : fmt::format("Invalid parameter '{}'", parsed->positionals[1]));
  }
  auto controllerName = parsed->last("--storagectl");
  if (!controllerName) return failSyntax(ctx, "Storage controller name not specified");
  int port = 0;
  int device = 0;
  try {
    // Port and device default to 0 when left out. Text that is not a number, or a number too large
    // for int, throws and ends in the syntax error below.
    port = std::stoi(parsed->last("--port").value_or("0"));
    device = std::stoi(parsed->last("--device").value_or("0"));
  } catch (...) {
    return failSyntax(ctx, "Invalid port or device number");
  }
  auto mediumArg = parsed->last("--medium");
  if (!mediumArg) return failSyntax(ctx, "Medium not specified");

  const auto& vmArg = parsed->positionals[0];
  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  // A shared lock still fails while the session is being unlocked after a poweroff.
  if (!hasVmProcess(*machine) && sessionLocked(*machine, ctx.now)) {
    return failSessionLocked(ctx, machine->name);
  }
  // Points into the machine's own controller list, so the port count update at the end changes the
  // machine itself.
  StorageController* controller = nullptr;
  for (auto& c : machine->controllers) {
    if (c.name == *controllerName) controller = &c;
  }
  if (controller == nullptr) {
    ctx.io.err(renderComError(
        ctx.host, {{fmt::format("Could not find a storage controller named '{}'", *controllerName)},
                   hresult::ObjectNotFound,
                   "SessionMachine",
                   "IMachine"}));
    ctx.io.err(errorLines(ctx.host,
                          fmt::format("Could not find a controller named '{}'", *controllerName)));
    return kExitFailure;
  }
  // An IDE port takes devices 0 and 1, other buses only device 0.
  int maxDevices = controller->bus == "IDE" ? 2 : 1;
  // Ports count from 0, so a controller with a maxPortCount of 4 accepts 0 to 3. The error text
  // prints the same inclusive limits by subtracting 1.
  if (port < 0 || port >= controller->maxPortCount || device < 0 || device >= maxDevices) {
    ctx.io.err(renderComError(
        ctx.host,
        {{fmt::format("The port and/or device parameter are out of range: port={} (must be in "
                      "range [0, {}]), device={} (must be in range [0, {}])",
                      port, controller->maxPortCount - 1, device, maxDevices - 1)},
         hresult::InvalidArg,
         "SessionMachine",
         "IMachine"}));
    return kExitFailure;
  }
  // Shared by detaching, the duplicate check and replacing, so these agree on what the same slot
  // means.
  auto slotMatches = [&](const Attachment& a) {
    return a.controller == controller->name && a.port == port && a.device == device;
  };

  // Both words remove the attachment and leave the slot without an entry. Emptying a slot that is
  // already empty still succeeds. A machine with a live process is refused with the session lock
  // error, unlike the hot-plug error used for attaching.
  if (*mediumArg == "none" || *mediumArg == "emptydrive") {
    if (hasVmProcess(*machine)) return failSessionLocked(ctx, machine->name);
    std::erase_if(machine->attachments, slotMatches);
    persistMachine(ctx, *machine);
    return kExitSuccess;
  }

  Medium* medium = openMedium(ctx, *mediumArg);
  if (medium == nullptr) return failMediumNotFound(ctx, ctx.resolve(*mediumArg));
  for (const auto& a : machine->attachments) {
    // The medium may already sit in the requested slot, in which case it is simply attached again;
    // any other slot of this machine is a conflict.
    if (a.mediumUuid == medium->uuid && !slotMatches(a)) {
      ctx.io.err(renderComError(
          ctx.host,
          {{fmt::format("Medium '{}' is already attached to port {}, device {} of controller '{}' "
                        "of this virtual machine",
                        medium->locationShown, a.port, a.device, a.controller)},
           hresult::ObjectInUse,
           "SessionMachine",
           "IMachine"}));
      return kExitFailure;
    }
  }
  // Tested after the medium checks, so on a live machine an unknown or already attached medium is
  // reported first.
  if (hasVmProcess(*machine)) {
    ctx.io.err(renderComError(
        ctx.host, {{fmt::format("Controller '{}' does not support hot-plugging", controller->name)},
                   hresult::InvalidVmState,
                   "SessionMachine",
                   "IMachine"}));
    return kExitFailure;
  }
  // Removing the old entry before adding the new one replaces the medium and keeps a single
  // attachment per slot.
  std::erase_if(machine->attachments, slotMatches);
  machine->attachments.push_back({controller->name, port, device, medium->uuid});
  // The port count grows to cover the highest port used: attaching to port 3 raises it from 1 to
  // 4, while port 0 leaves it alone. Detaching does not lower it.
  controller->portCount = std::max(controller->portCount, port + 1);
  persistMachine(ctx, *machine);
  return kExitSuccess;
}

}  // namespace vboxsim
