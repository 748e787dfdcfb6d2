// guestproperty get <vm> <name> [--verbose] | set <vm> <name> [value] | delete <vm> <name>
#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"

namespace vboxsim {

namespace {

// Properties the additions publish. Version and revision are stored with the settings
// and survive power-off; the rest exist only while the guest runs.
std::optional<std::string> additionsProperty(const CommandContext& ctx, const Machine& m,
                                             const std::string& name) {
  bool guestUp = guestRunLevel(m, ctx.now, ctx.config()) >= 2;
  if (name == "/VirtualBox/GuestAdd/Version" && m.additionsReported) {
    return ctx.config().guestAdditionsVersion;
  }
  if (name == "/VirtualBox/GuestAdd/Revision" && m.additionsReported) {
    return std::string(kVBoxRevision);
  }
  if (!guestUp) return std::nullopt;
  if (name == "/VirtualBox/GuestInfo/OS/Product") return std::string("Linux");
  if (name == "/VirtualBox/GuestInfo/Net/Count") return std::string("1");
  if (name == "/VirtualBox/GuestInfo/Net/0/V4/IP") return std::string("10.0.2.15");
  if (name == "/VirtualBox/GuestInfo/Net/0/Status") return std::string("Up");
  if (name == "/VirtualBox/GuestAdd/HostVerLastChecked") return std::string(kVBoxVersion);
  return std::nullopt;
}

}  // namespace

int runGuestProperty(CommandContext& ctx) {
  if (ctx.args.empty()) return failSyntax(ctx, "Missing subcommand");
  const auto& sub = ctx.args[0];
  std::vector<std::string> rest(ctx.args.begin() + 1, ctx.args.end());
  auto parsed = parseArgs(rest, fixedOptions({{"--verbose", false}, {"--flags", true}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  const auto& pos = parsed->positionals;
  if (sub != "get" && sub != "set" && sub != "delete" && sub != "unset") {
    return failSyntax(ctx, fmt::format("Invalid parameter '{}'", sub));
  }
  if (pos.size() < 2 || (sub == "get" && pos.size() > 2) || pos.size() > 3) {
    return failSyntax(ctx, "Incorrect parameters");
  }
  Machine* machine = findMachine(ctx.state(), pos[0]);
  if (machine == nullptr) return failMachineNotFound(ctx, pos[0]);
  const auto& name = pos[1];

  if (sub == "get") {
    std::optional<std::string> value;
    if (auto it = machine->guestProperties.find(name); it != machine->guestProperties.end()) {
      value = it->second;
    } else {
      value = additionsProperty(ctx, *machine, name);
    }
    if (!value) {
      ctx.io.out("No value set!\n");
      return kExitSuccess;
    }
    ctx.io.out(fmt::format("Value: {}\n", *value));
    if (parsed->has("--verbose")) {
      ctx.io.out(fmt::format("Timestamp: {}000000\nFlags: \n", machine->startedAtMs));
    }
    return kExitSuccess;
  }
  if (sub == "set" && pos.size() == 3) {
    machine->guestProperties[name] = pos[2];
  } else {
    machine->guestProperties.erase(name);
  }
  persistMachine(ctx, *machine);
  return kExitSuccess;
}

}  // namespace vboxsim
