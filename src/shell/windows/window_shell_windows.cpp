// The Windows window: the page in a Microsoft Edge app window (no tabs, no address bar)
// served by the browser shell. Edge ships with every supported Windows and, started from
// this elevated program, drops the administrator rights itself, so the page never runs
// elevated. The token reaches it through an owner-only launch file, never its command
// line. Without Edge the user's default browser shows the page.
#include <chrono>
#include <cstdio>

#include "pipeline/step_helpers.hpp"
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

Status openAppWindow(ProcessRunner& runner, const std::string& pageUrl) {
  if (auto edge = edgePath()) {
    return runner.launchDetached(*edge, {"--app=" + pageUrl, "--window-size=888,654"});
  }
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
