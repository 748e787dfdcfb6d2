// The start at boot on Linux: a systemd unit, enabled with systemctl.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/guarded_files.hpp"
#include "platform/guarded_text_file.hpp"
#include "platform/scheduler_command.hpp"
#include "platform/systemd_unit.hpp"
#include "support/posix_path.hpp"
#include "support/text.hpp"

namespace pelira {
namespace {

constexpr const char* kSystemctl = "systemctl";

Result<ProcessOutcome> systemctl(ProcessRunner& runner, const std::vector<std::string>& args) {
  return runSchedulerCommand(runner, kSystemctl, args);
}

Status systemctlOk(ProcessRunner& runner, const std::vector<std::string>& args) {
  return runSchedulerCommandOk(runner, kSystemctl, args);
}

Status reloadIfNeeded(const AutostartTarget& target, ProcessRunner& runner) {
  if (!systemctlReloads(target)) return {};
  return systemctlOk(runner, {"daemon-reload"});
}

// The manager reads units as root; a unit others could change would run their commands.
Status writeUnit(const std::string& path, const std::string& text) {
  auto existing = readGuardedFile(path);
  if (!existing) return std::unexpected(existing.error());
  if (existing->has_value() && **existing == text) return {};
  if (auto dir = ensureGuardedDir(posixpath::dir(path)); !dir) return dir;
  if (auto written = writeGuardedFile(path, text); !written) return written;
  if (::chmod(path.c_str(), 0644) != 0) return failf("chmod {}: {}", path, systemErrorText(errno));
  return {};
}

bool unitFileExists(const AutostartTarget& target) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(systemdUnitPath(target), ec));
}

}  // namespace

Result<AutostartAccount> currentAutostartAccount(EnvironmentVariables& environment) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  const uid_t uid = ::geteuid();
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return failf("no user database entry for uid {}", uid);
  }
  AutostartAccount account;
  account.name = found->pw_name;
  auto home = environment.lookup("VBOX_USER_HOME");
  if (home && !home->empty()) {
    account.vboxUserHome = *home;
  } else if (found->pw_dir != nullptr && *found->pw_dir != '\0') {
    account.vboxUserHome = posixpath::join(std::string(found->pw_dir), ".VirtualBox");
  }
  return account;
}

Status registerAutostart(const AutostartTarget& target, ProcessRunner& runner) {
  auto text = systemdUnitText(target);
  if (!text) return std::unexpected(text.error());
  // The boot runs this program as root, every time, long after this check: whoever could
  // change it or its folders would own the machine.
  if (auto trusted = checkTrustedProgram(target.vboxManagePath); !trusted) return trusted;
  if (auto written = writeUnit(systemdUnitPath(target), *text); !written) return written;
  for (const auto& args : systemctlRegisterCommands(target)) {
    if (auto ran = systemctlOk(runner, args); !ran) return ran;
  }
  return {};
}

Status unregisterAutostart(const AutostartTarget& target, ProcessRunner& runner) {
  if (!unitFileExists(target)) return {};
  if (auto disabled = systemctlOk(runner, systemctlArgs(target, "disable")); !disabled) {
    return disabled;
  }
  const std::string path = systemdUnitPath(target);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return failf("remove {}: {}", path, systemErrorText(ec));
  return reloadIfNeeded(target, runner);
}

Result<bool> autostartEnabled(const AutostartTarget& target, ProcessRunner& runner) {
  if (!unitFileExists(target)) return false;
  // is-enabled exits non-zero for every state but enabled; only a failed start is an error.
  auto outcome = systemctl(runner, systemctlArgs(target, "is-enabled"));
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->exitCode == 0 && trimSpace(outcome->out) == "enabled";
}

}  // namespace pelira
