// The Windows window: the page in a Microsoft Edge app window (no tabs, no address bar)
// served by the browser shell. Edge ships with every supported Windows; it is started
// through the desktop's shell, so it runs without this program's elevation (and Edge
// drops administrator rights itself where that is not possible). It is given an
// owner-only launch file with a one-time code, never the token. Without Edge the user's
// default browser shows the page.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/step_helpers.hpp"
#include "platform/desktop_user.hpp"
#include "platform/environment_variables.hpp"
#include "platform/host_path.hpp"
#include "platform/open_in_browser.hpp"
#include "shell/shell.hpp"

namespace pelira {
namespace {

// Closing the window ends the page's event stream; a reload reconnects well within this.
constexpr std::chrono::seconds kPageGoneGrace{10};

std::optional<std::string> edgePath() {
  auto env = makeHostEnvironmentVariables();
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto dir = env->lookup(base);
    if (!dir || dir->empty()) continue;
    std::string candidate = hostpath::join(*dir, R"(Microsoft\Edge\Application\msedge.exe)");
    if (fileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

// A profile of the window's own: an Edge already running (startup boost keeps one) would
// otherwise open the window itself and ignore its size, and the user's profile would bring
// sign-in prompts and extensions into it. Under the user's local application data, which
// the user (Edge drops our elevation) can write.
std::vector<std::string> appWindowArgs(const std::string& pageUrl) {
  std::vector<std::string> args = {"--app=" + pageUrl, "--window-size=888,654", "--no-first-run",
                                   "--no-default-browser-check"};
  auto local = makeHostEnvironmentVariables()->lookup("LOCALAPPDATA");
  if (local && !local->empty()) {
    args.push_back("--user-data-dir=" + hostpath::join(*local, R"(PeliraCloud\EdgeWindow)"));
  }
  return args;
}

Status openAppWindow(ProcessRunner& runner, const std::string& pageUrl) {
  if (auto edge = edgePath()) return launchForDesktopUser(runner, *edge, appWindowArgs(pageUrl));
  return openInBrowser(runner, pageUrl);
}

}  // namespace

bool windowSystemPresent(EnvironmentVariables&) {
  return true;
}

Status initWindowSystem(int&, char**&) {
  return {};
}

Result<ShellEnd> runWindowShell(const ShellBinding& binding) {
  return runBrowserShell(binding, BrowserShellOptions{
                                      .openBrowser = true,
                                      .openPage = openAppWindow,
                                      .endWhenPageGoneFor = kPageGoneGrace,
                                      .nativeDialogs = true,
                                  });
}

}  // namespace pelira
