// showvminfo <vm> [--machinereadable]
#include "arg_parser.hpp"
#include "commands.hpp"
#include "registry.hpp"
#include "vm_info.hpp"

namespace vboxsim {

// Finds one machine and prints its details, either machine-readable or for people, from a single
// view of the state, the machine, the configuration and the current time. Nothing is modified
// here, and no session lock is checked, so a locked machine can be queried too.
int runShowVmInfo(CommandContext& ctx) {
  // Only --machinereadable changes the result; the other options are accepted and then ignored.
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--machinereadable", false},
                                                  {"--details", false},
                                                  {"--log", true},
                                                  {"--password-id", true},
                                                  {"--password", true}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.empty()) return failSyntax(ctx, "VM name or UUID required");
  if (parsed->positionals.size() > 1) {
    return failSyntax(ctx, fmt::format("Invalid parameter '{}'", parsed->positionals[1]));
  }
  const auto& vmArg = parsed->positionals[0];
  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  VmInfoView view{ctx.state(), *machine, ctx.config(), ctx.now};
  if (parsed->has("--machinereadable")) {
    ctx.io.outMachineReadable(renderMachineReadable(view));
  } else {
    ctx.io.out(renderHumanReadable(view));
  }
  return kExitSuccess;
}

}  // namespace vboxsim
