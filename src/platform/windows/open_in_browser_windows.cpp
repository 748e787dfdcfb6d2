#include <windows.h>

#include <shellapi.h>

#include "platform/open_in_browser.hpp"
#include "platform/windows/com_apartment.hpp"
#include "platform/windows/desktop_shell_launch.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

// The shell's "open" on an address starts the user's default browser; no program of ours
// is run, so the runner is not needed here.
Status openInBrowser(ProcessRunner&, const std::string& url) {
  // From an elevated process the browser would run elevated too: the desktop's shell
  // starts it as the user is signed in. Without one to ask, as before.
  if (runningElevated() && launchThroughDesktopShell(toWide(url), L"")) return {};
  // Some shell extensions that ShellExecuteEx may load need COM on the calling thread.
  ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring target = toWide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    return failf("open {}: {}", url, windowsErrorText(::GetLastError()));
  }
  return {};
}

}  // namespace pelira
