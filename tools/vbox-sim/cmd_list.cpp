// list vms | runningvms | hdds
#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

// Prints the registry as text for three subcommands: all machines, the running ones, or the hard
// disks. runList checks the arguments and picks a helper, and the helpers read the state through
// ctx and write to ctx.io without changing the registry. An inaccessible machine appears in the
// full list under a placeholder name but is left out of the running list.
void listMachines(CommandContext& ctx, bool onlyRunning) {
  std::vector<const Machine*> machines;
  for (const auto& m : ctx.state().machines) {
    if (onlyRunning && (m.inaccessible || !listedAsRunning(m))) continue;
    machines.push_back(&m);
  }
  for (const auto* m : machines) {
    // Names are printed verbatim, blanks and quotes included.
    ctx.io.out(
        fmt::format("\"{}\" {{{}}}\n", m->inaccessible ? "<inaccessible>" : m->name, m->uuid));
  }
}

// Builds one text block per medium and ends it with an extra newline, so a blank line separates
// entries. The state is worked out at listing time by mediumState; parent, type and encryption are
// fixed text.
void listHardDisks(CommandContext& ctx) {
  for (const auto& medium : ctx.state().media) {
    auto state = mediumState(ctx.state(), medium);
    std::string block;
    block += fmt::format("UUID:           {}\n", medium.uuid);
    block += "Parent UUID:    base\n";
    block += fmt::format("State:          {}\n", state);
    block += "Type:           normal (base)\n";
    block += fmt::format("Location:       {}\n", medium.locationShown);
    block += fmt::format("Storage format: {}\n", medium.format);
    block += fmt::format("Capacity:       {} MBytes\n", medium.capacityMb);
    block += "Encryption:     disabled\n";
    ctx.io.out(block + "\n");
  }
}

}  // namespace

int runList(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  // Exactly one positional is accepted, so zero and two or more get different messages from the
  // same test.
  if (parsed->positionals.size() != 1) {
    return failSyntax(ctx, parsed->positionals.empty() ? "Missing subcommand for \"list\" command."
                                                       : "Too many parameters");
  }
  const auto& what = parsed->positionals[0];
  if (what == "vms") {
    listMachines(ctx, false);
  } else if (what == "runningvms") {
    listMachines(ctx, true);
  } else if (what == "hdds") {
    listHardDisks(ctx);
  } else {
    return failSyntax(ctx, fmt::format("Unknown subcommand \"{}\".", what));
  }
  return kExitSuccess;
}

}  // namespace vboxsim
