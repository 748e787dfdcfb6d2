#include "platform/systemd_unit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/posix_path.hpp"

namespace pelira {
namespace {

constexpr std::string_view kUnitDir = "/etc/systemd/system";

bool hasControlCharacter(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One word of a command line or one quoted value: double quotes with C-style escapes,
// '%' doubled (specifiers) and, where the manager expands variables, '$' doubled.
std::string quoted(std::string_view text, bool expandsVariables) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && expandsVariables) out += '$';
    out += c;
  }
  out += '"';
  return out;
}

// What systemd accepts for User= without looking it up: a portable user name.
bool isPlainUserName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return std::ranges::all_of(
      name, [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; });
}

}  // namespace

std::string systemdUnitName(std::string_view vmName) {
  std::string name = "pelira-";
  for (char c : vmName) {
    if (isAsciiAlnum(c) || c == '_' || c == '-' || c == ':' || c == '.') {
      name += c;
    } else {
      name += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return name + ".service";
}

std::string systemdUnitPath(const AutostartTarget& target) {
  return posixpath::join(target.root, std::string(kUnitDir), systemdUnitName(target.vmName));
}

Result<std::string> systemdUnitText(const AutostartTarget& target) {
  if (target.vmName.empty()) return fail("vm name is required");
  if (!target.vboxManagePath.starts_with('/')) {
    return failf("vbox manage path must be absolute: {}", target.vboxManagePath);
  }
  if (!isPlainUserName(target.account)) {
    return failf("account name not usable in a unit: {}", target.account);
  }
  if (hasControlCharacter(target.vmName + target.vboxManagePath + target.vboxUserHome)) {
    return fail("control character in the vm name or a path");
  }

  const std::string tool = quoted(target.vboxManagePath, true);
  const std::string vm = quoted(target.vmName, true);
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=Pelira node machine\n";
  unit += "Wants=network-online.target\n";
  unit += "After=network-online.target vboxdrv.service\n";
  // A start that fails early in the boot (VirtualBox's service not up yet) is tried again
  // every 30 s, at most 10 times in 10 minutes.
  unit += "StartLimitIntervalSec=600\n";
  unit += "StartLimitBurst=10\n";
  unit += "\n[Service]\n";
  // startvm returns once the machine runs; the unit stays active until the stop.
  unit += "Type=oneshot\n";
  unit += "RemainAfterExit=yes\n";
  unit += "Restart=on-failure\n";
  unit += "RestartSec=30\n";
  unit += fmt::format("User={}\n", target.account);
  if (!target.vboxUserHome.empty()) {
    unit += fmt::format("Environment={}\n", quoted("VBOX_USER_HOME=" + target.vboxUserHome, false));
  }
  unit += fmt::format("ExecStart={} startvm {} --type headless\n", tool, vm);
  // savestate returns only once the state is on disk, so nothing is cut short when the
  // manager ends what is left of the unit.
  unit += fmt::format("ExecStop={} controlvm {} savestate\n", tool, vm);
  unit += "TimeoutStopSec=300\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

std::vector<std::string> systemctlArgs(const AutostartTarget& target, std::string_view verb) {
  std::vector<std::string> args;
  if (!target.root.empty()) args.push_back("--root=" + target.root);
  args.emplace_back(verb);
  args.push_back(systemdUnitName(target.vmName));
  return args;
}

bool systemctlReloads(const AutostartTarget& target) {
  return target.root.empty();
}

std::vector<std::vector<std::string>> systemctlRegisterCommands(const AutostartTarget& target) {
  std::vector<std::vector<std::string>> commands;
  if (systemctlReloads(target)) commands.push_back({"daemon-reload"});
  commands.push_back(systemctlArgs(target, "enable"));
  return commands;
}

}  // namespace pelira
