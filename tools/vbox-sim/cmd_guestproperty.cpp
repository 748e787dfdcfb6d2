// guestproperty get <vm> <name>
#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

int runGuestProperty(CommandContext& ctx) {
  if (ctx.args.empty()) return failSyntax(ctx, "Missing subcommand");
  const auto& sub = ctx.args[0];
  std::vector<std::string> rest(ctx.args.begin() + 1, ctx.args.end());
  auto parsed = parseArgs(rest, fixedOptions({}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  const auto& pos = parsed->positionals;
  if (sub != "get") return failSyntax(ctx, fmt::format("Invalid parameter '{}'", sub));
  if (pos.size() != 2) return failSyntax(ctx, "Incorrect parameters");
  Machine* machine = findMachine(ctx.state(), pos[0]);
  if (machine == nullptr) return failMachineNotFound(ctx, pos[0]);

  // The additions publish their version at the end of the first boot; it is stored with
  // the settings and survives power-off.
  if (pos[1] == "/VirtualBox/GuestAdd/Version" && machine->additionsReported) {
    ctx.io.out(ctx.host.tr(fmt::format("Value: {}", ctx.config().guestAdditionsVersion)) + "\n");
  } else {
    ctx.io.out(ctx.host.tr("No value set!") + "\n");
  }
  return kExitSuccess;
}

}  // namespace vboxsim
