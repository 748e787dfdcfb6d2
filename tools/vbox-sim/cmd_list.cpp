// list vms | runningvms | hdds | bridgedifs | ostypes
#include <algorithm>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

void listMachines(CommandContext& ctx, bool onlyRunning, bool sorted) {
  std::vector<const Machine*> machines;
  for (const auto& m : ctx.state().machines) {
    if (onlyRunning && (m.inaccessible || !listedAsRunning(m))) continue;
    machines.push_back(&m);
  }
  if (sorted) {
    std::stable_sort(machines.begin(), machines.end(),
                     [](const Machine* a, const Machine* b) { return a->name < b->name; });
  }
  for (const auto* m : machines) {
    // Names are printed verbatim, blanks and quotes included.
    ctx.io.out(
        fmt::format("\"{}\" {{{}}}\n", m->inaccessible ? "<inaccessible>" : m->name, m->uuid));
  }
}

void listHardDisks(CommandContext& ctx, bool longForm) {
  for (const auto& medium : ctx.state().media) {
    auto state = mediumState(ctx.state(), medium);
    std::string block;
    block += fmt::format("UUID:           {}\n", medium.uuid);
    block += "Parent UUID:    base\n";
    block += fmt::format("State:          {}\n", state);
    block += "Type:           normal (base)\n";
    block += fmt::format("Location:       {}\n", medium.locationShown);
    block += fmt::format("Storage format: {}\n", medium.format);
    if (longForm) block += fmt::format("Format variant: dynamic default\n");
    block += fmt::format("Capacity:       {} MBytes\n", medium.capacityMb);
    if (longForm && state != "inaccessible") {
      std::error_code ec;
      auto bytes = std::filesystem::file_size(medium.locationReal, ec);
      block += fmt::format("Size on disk:   {} MBytes\n", ec ? 0 : bytes >> 20);
    }
    block += "Encryption:     disabled\n";
    if (longForm && state == "inaccessible") {
      block += fmt::format(
          "Access Error:   Could not open the medium '{0}'.\nVD: error VERR_FILE_NOT_FOUND "
          "opening image file '{0}' (VERR_FILE_NOT_FOUND)\n",
          medium.locationShown);
    }
    if (longForm) {
      auto users = machinesUsing(ctx.state(), medium.uuid);
      for (size_t i = 0; i < users.size(); ++i) {
        block += fmt::format("{}{} (UUID: {})\n", i == 0 ? "In use by VMs:  " : "                ",
                             users[i]->name, users[i]->uuid);
      }
    }
    ctx.io.out(block + "\n");
  }
}

void listBridgedInterfaces(CommandContext& ctx) {
  int index = 0;
  auto names =
      knownHostInterfaces(ctx.config(), ctx.host.windows).value_or(std::vector<std::string>{});
  for (const auto& name : names) {
    ctx.io.out(fmt::format(
        "Name:            {0}\nGUID:            00000000-0000-0000-0000-00000000000{1}\n"
        "DHCP:            Disabled\nIPAddress:       0.0.0.0\nNetworkMask:     0.0.0.0\n"
        "IPV6Address:     \nIPV6NetworkMaskPrefixLength: 0\nHardwareAddress: 00:00:00:00:00:0{1}\n"
        "MediumType:      Ethernet\nWireless:        No\nStatus:          Up\n"
        "VBoxNetworkName: HostInterfaceNetworking-{0}\n\n",
        name, index % 10));
    ++index;
  }
}

}  // namespace

int runList(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--long|-l", false}, {"--sorted|-s", false}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.size() != 1) {
    return failSyntax(ctx, parsed->positionals.empty() ? "Missing subcommand for \"list\" command."
                                                       : "Too many parameters");
  }
  bool longForm = parsed->has("--long");
  bool sorted = parsed->has("--sorted");
  const auto& what = parsed->positionals[0];
  if (what == "vms") {
    listMachines(ctx, false, sorted);
  } else if (what == "runningvms") {
    listMachines(ctx, true, sorted);
  } else if (what == "hdds") {
    listHardDisks(ctx, longForm);
  } else if (what == "bridgedifs") {
    listBridgedInterfaces(ctx);
  } else if (what == "ostypes") {
    ctx.io.out(
        "ID:          Ubuntu_64\nDescription: Ubuntu (64-bit)\nFamily ID:   Linux\n"
        "Family Desc: Linux\n64 bit:      true\n\n");
  } else {
    return failSyntax(ctx, fmt::format("Unknown subcommand \"{}\".", what));
  }
  return kExitSuccess;
}

}  // namespace vboxsim
