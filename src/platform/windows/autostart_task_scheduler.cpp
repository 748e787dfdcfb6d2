// The start at boot on Windows: a Task Scheduler task, registered with schtasks.
#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/guarded_files.hpp"
#include "platform/guarded_text_file.hpp"
#include "platform/host_defaults.hpp"
#include "platform/scheduled_task.hpp"
#include "platform/scheduler_command.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"
#include "support/windows_path.hpp"

namespace pelira {
namespace {

std::string windowsDir() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "C:\\Windows";
  return fromWide(std::wstring_view(buffer, length));
}

bool taskRegistered(const AutostartTarget& target) {
  std::error_code ec;
  return std::filesystem::exists(toWide(scheduledTaskFile(target, windowsDir())), ec);
}

// schtasks reads a definition declared UTF-16 only as UTF-16 with its byte order mark.
std::string utf16FileBytes(const std::string& utf8) {
  const std::wstring wide = toWide(utf8);
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

}  // namespace

Result<AutostartAccount> currentAutostartAccount(EnvironmentVariables& environment) {
  auto sid = tokenUserSid();
  if (!sid) return wrap("read the account", sid.error());
  LocalMemory text;
  if (!::ConvertSidToStringSidW(sid->data(), reinterpret_cast<LPWSTR*>(text.out()))) {
    return wrap("read the account", Error(windowsErrorText(::GetLastError())));
  }
  AutostartAccount account;
  account.name = fromWide(static_cast<const wchar_t*>(text.get()));
  auto home = environment.lookup("VBOX_USER_HOME");
  if (home && !home->empty()) account.vboxUserHome = *home;
  return account;
}

Status registerAutostart(const AutostartTarget& target, ProcessRunner& runner) {
  auto xml = scheduledTaskXml(target);
  if (!xml) return std::unexpected(xml.error());
  // The task runs this program with the highest rights at every boot, long after this
  // check: whoever could change it or its folders would own the machine.
  if (auto trusted = checkTrustedProgram(target.vboxManagePath); !trusted) return trusted;
  // The scheduler cannot be pointed at another tree: a private root gets the definition
  // where the scheduler would keep it, and the host's scheduler is left alone.
  if (!target.root.empty()) {
    const std::string stored = scheduledTaskFile(target, windowsDir());
    if (auto dir = ensureGuardedDir(windowspath::dir(stored)); !dir) return dir;
    return writeGuardedFile(stored, utf16FileBytes(*xml));
  }
  const std::string path = scheduledTaskXmlPath(target);
  if (auto written = writeGuardedFile(path, utf16FileBytes(*xml)); !written) return written;
  // /F replaces a task of the same name, so a second install leaves one task.
  auto created =
      runSchedulerCommandOk(runner, systemToolPath("schtasks"), schtasksCreateArgs(target));
  std::error_code ec;
  std::filesystem::remove(toWide(path), ec);
  return created;
}

Status unregisterAutostart(const AutostartTarget& target, ProcessRunner& runner) {
  if (!taskRegistered(target)) return {};
  if (!target.root.empty()) {
    const std::string stored = scheduledTaskFile(target, windowsDir());
    std::error_code ec;
    std::filesystem::remove(toWide(stored), ec);
    if (ec) return failf("remove {}: {}", stored, systemErrorText(ec));
    return {};
  }
  return runSchedulerCommandOk(runner, systemToolPath("schtasks"), schtasksDeleteArgs(target));
}

Result<bool> autostartEnabled(const AutostartTarget& target, ProcessRunner& runner) {
  if (!taskRegistered(target)) return false;
  if (!target.root.empty()) return true;
  auto outcome = runSchedulerCommand(runner, systemToolPath("schtasks"), schtasksQueryArgs(target));
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->exitCode == 0;
}

}  // namespace pelira
