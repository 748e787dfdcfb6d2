// modifyvm <vm> --nic1 nat | --nic1 bridged --bridgeadapter1=<nic>
#include <algorithm>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

// The network card options the installer sends: --nic<n> and --bridgeadapter<n>.
struct IndexedOption {
  std::string key;  // "nic"
  int index = 0;    // 1-based
};

// Splits an option such as "--nic2" into key "nic" and index 2. The whole name has to match, so
// "--nic9" and "--nic12" give nullopt. The match results point into the local copy s, so the
// pieces are copied out as strings before it goes away.
std::optional<IndexedOption> indexedOption(std::string_view name) {
  static const std::regex pattern("--(nic|bridgeadapter)([1-8])");
  std::cmatch m;
  std::string s(name);
  if (!std::regex_match(s.c_str(), m, pattern)) return std::nullopt;
  return IndexedOption{m[1].str(), std::stoi(m[2].str())};
}

// Gives the argument parser the numbered options as ones that take a value, and nullopt for any
// other name.
std::optional<OptionKind> lookupOption(std::string_view name) {
  if (auto indexed = indexedOption(name)) {
    return OptionKind{fmt::format("--{}{}", indexed->key, indexed->index), true};
  }
  return std::nullopt;
}

// Compared exactly, including case, so "NAT" is refused while "nat" is accepted.
const char* const kAttachments[] = {"none",   "null",     "nat",        "bridged",
                                    "intnet", "hostonly", "natnetwork", "generic"};

}  // namespace

int runModifyVm(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, lookupOption);
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.empty()) return failSyntax(ctx, "Missing VM name");
  if (parsed->positionals.size() > 1) {
    return failSyntax(ctx, fmt::format("Invalid parameter '{}'", parsed->positionals[1]));
  }
  const auto& vmArg = parsed->positionals[0];
  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  if (sessionLocked(*machine, ctx.now)) return failSessionLocked(ctx, machine->name);
  if (machine->state == "saved") {
    ctx.io.err(renderComError(ctx.host, {{"The machine is not mutable (state is Saved)"},
                                         hresult::InvalidVmState,
                                         "SessionMachine",
                                         "IMachine"}));
    return kExitFailure;
  }

  // Options are applied to a copy. With "--nic1 nat --nic2 bogus" the second option returns an
  // error and the registered machine keeps its old first card too.
  Machine changed = *machine;
  auto hostInterfaces = knownHostInterfaces(ctx.config(), ctx.host.windows);
  for (const auto& o : parsed->options) {
    if (auto indexed = indexedOption(o.name)) {
      // The index is 1 to 8 by the pattern, so this reads slots 0 to 7.
      auto& nic = changed.nics[static_cast<size_t>(indexed->index - 1)];
      if (indexed->key == "nic") {
        if (std::find(std::begin(kAttachments), std::end(kAttachments), o.value) ==
            std::end(kAttachments)) {
          return failSyntax(
              ctx, fmt::format("Invalid type '{}' specfied for NIC {}", o.value, indexed->index));
        }
        nic.attachment = o.value;
        // A MAC address is assigned once, and later attachment changes keep it.
        if (nic.mac.empty()) nic.mac = newMac();
      } else if (indexed->key == "bridgeadapter") {
        // "none" is stored as an empty adapter name and skips the interface check below. The check
        // is also skipped when no interface list is available.
        nic.bridgeAdapter = o.value == "none" ? "" : o.value;
        // 7.0 checks the name against the host's interfaces but only warns.
        if (o.value != "none" && hostInterfaces &&
            std::find(hostInterfaces->begin(), hostInterfaces->end(), o.value) ==
                hostInterfaces->end()) {
          ctx.io.err(warningLines(ctx.host,
                                  fmt::format("Interface \"{}\" doesn't seem to exist", o.value)));
        }
      }
    }
  }
  *machine = changed;
  // Runs after the copy is written back, so what gets persisted is the updated machine.
  persistMachine(ctx, *machine);
  return kExitSuccess;
}

}  // namespace vboxsim
