// unregistervm <vm> [--delete]
#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

// Removes a machine from the registry together with the media that no other machine uses, and with
// --delete also cleans up its files. The machine must be found and unlocked first. The machine
// entry goes first, then its media, then the files, all working from a copy taken beforehand.
int runUnregisterVm(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--delete", false}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.size() != 1) {
    return failSyntax(ctx, parsed->positionals.empty()
                               ? "VM name required"
                               : fmt::format("Invalid parameter '{}'", parsed->positionals[1]));
  }
  const auto& vmArg = parsed->positionals[0];
  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  if (sessionLocked(*machine, ctx.now)) return failSessionLocked(ctx, machine->name);

  bool deleteFiles = parsed->has("--delete");
  // Erasing the entry below invalidates the machine pointer, so everything needed later comes from
  // this copy.
  Machine gone = *machine;
  std::vector<std::string> attached;
  for (const auto& a : gone.attachments) attached.push_back(a.mediumUuid);
  std::erase_if(ctx.state().machines, [&](const Machine& m) { return m.uuid == gone.uuid; });

  // Hard disks live in the machine's media registry and leave with it; --delete also
  // removes their files, the settings and the logs, then the folder once it is empty.
  std::error_code ec;
  for (const auto& uuid : attached) {
    // The machine is already out of the registry, so any user found here is another machine, and a
    // shared medium keeps both its entry and its file.
    if (!machinesUsing(ctx.state(), uuid).empty()) continue;
    for (const auto& medium : ctx.state().media) {
      if (medium.uuid == uuid && deleteFiles) std::filesystem::remove(medium.locationReal, ec);
    }
    std::erase_if(ctx.state().media, [&](const Medium& m) { return m.uuid == uuid; });
  }
  // This per-machine directory is removed with or without --delete.
  removeTreeForcefully(ctx.session.files().machineDir(gone.uuid));
  if (deleteFiles) {
    // Besides having nothing to delete, an empty path would make size() - 5 wrap around below.
    if (!gone.settingsReal.empty()) {
      std::filesystem::remove(gone.settingsReal, ec);
      std::filesystem::remove(gone.settingsReal + "-prev", ec);
      // Swaps the last five characters for the new suffix, so "a/b.vbox" gives "a/b.nvram".
      auto nvram = gone.settingsReal.substr(0, gone.settingsReal.size() - 5) + ".nvram";
      std::filesystem::remove(nvram, ec);
    }
    if (!gone.folderReal.empty()) {
      std::filesystem::remove_all(std::filesystem::path(gone.folderReal) / "Logs", ec);
      // Unlike Logs, which goes with its contents, this folder is removed only if empty; otherwise
      // it stays and keeps the machine folder in place as well.
      std::filesystem::remove(std::filesystem::path(gone.folderReal) / "Snapshots", ec);
      std::filesystem::remove(gone.folderReal, ec);  // only when empty
    }
    ctx.io.err(progressSucceeded());
  }
  return kExitSuccess;
}

}  // namespace vboxsim
