#include <windows.h>

#include "platform/desktop_user.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/desktop_shell_launch.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {
namespace {

// The token of the process that shows the desktop (explorer), where there is one and this
// process may look at it.
Handle desktopShellToken() {
  HWND shell = ::GetShellWindow();
  DWORD processId = 0;
  if (shell == nullptr || ::GetWindowThreadProcessId(shell, &processId) == 0 || processId == 0) {
    return {};
  }
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  HANDLE token = nullptr;
  if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return {};
  return Handle(token);
}

std::string accountName(PSID sid) {
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return {};
  return fromWide(name);
}

// The account's profile folder as the system records it for every account that signed in.
std::string profileFolder(const std::string& sid) {
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + toWide(sid);
  wchar_t value[MAX_PATH + 1] = {};
  DWORD size = sizeof(value);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return fromWide(value);
}

}  // namespace

// Elevated with another account's password, this program runs as that administrator while
// the desktop, and whatever its shell starts, belongs to the signed-in user.
std::optional<DesktopUser> desktopUser(EnvironmentVariables&) {
  Handle token = desktopShellToken();
  if (!token) return std::nullopt;
  auto shellSid = tokenUserSid(token.get());
  auto ownSid = tokenUserSid();
  if (!shellSid || !ownSid || *shellSid == *ownSid) return std::nullopt;
  PSID sid = shellSid->data();
  DesktopUser user;
  user.sid = sidText(sid);
  if (user.sid == "?") return std::nullopt;
  user.name = accountName(sid);
  user.home = profileFolder(user.sid);
  return user;
}

Status launchDetachedAs(const DesktopUser&, const std::string& program,
                        const std::vector<std::string>&) {
  return failf("start {} as another user: not done on Windows", program);
}

Status launchForDesktopUser(ProcessRunner& runner, const std::string& program,
                            const std::vector<std::string>& args) {
  // What the user asked for comes to the front: Windows lets a started program take the
  // foreground only when the one that started it passes its right on.
  ::AllowSetForegroundWindow(ASFW_ANY);
  if (runningElevated()) {
    std::string parameters;
    for (const auto& arg : args) {
      if (!parameters.empty()) parameters += ' ';
      parameters += quoteWindowsArgument(arg);
    }
    if (launchThroughDesktopShell(toWide(program), toWide(parameters))) return {};
    // No desktop shell to ask (none running, or under Wine): started as before.
  }
  return runner.launchDetached(program, args);
}

}  // namespace pelira
