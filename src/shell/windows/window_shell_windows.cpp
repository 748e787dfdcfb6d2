// The Windows window: the page in a Microsoft Edge app window (no tabs, no address bar)
// served by the browser shell. Edge ships with every supported Windows; it is started
// through the desktop's shell, so it runs without this program's elevation (and Edge
// drops administrator rights itself where that is not possible). It is given a launch
// file with a one-time code, never the token, that only it (and the administrators) can
// read. Without Edge the user's default browser shows the page.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/step_helpers.hpp"
#include "platform/desktop_user.hpp"
#include "platform/environment_variables.hpp"
#include "platform/host_path.hpp"
#include "platform/native_dialogs.hpp"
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

// The local application data of the user Edge runs as: ours, or, when we were elevated
// with another account's password, the desktop user's (in its profile's standard place).
std::optional<std::string> edgeUserLocalData() {
  auto env = makeHostEnvironmentVariables();
  if (auto user = desktopUser(*env)) {
    if (user->home.empty()) return std::nullopt;
    return hostpath::join(user->home, R"(AppData\Local)");
  }
  auto local = env->lookup("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  return local;
}

// A profile of the window's own: an Edge already running (startup boost keeps one) would
// otherwise open the window itself and ignore its size, and the user's profile would bring
// sign-in prompts and extensions into it. Under the user's local application data, which
// the user (Edge drops our elevation) can write.
std::vector<std::string> appWindowArgs(const std::string& pageUrl) {
  std::vector<std::string> args = {"--app=" + pageUrl, "--window-size=888,654", "--no-first-run",
                                   "--no-default-browser-check"};
  if (auto local = edgeUserLocalData()) {
    args.push_back("--user-data-dir=" + hostpath::join(*local, R"(PeliraCloud\EdgeWindow)"));
  }
  return args;
}

Status openAppWindow(ProcessRunner& runner, const std::string& pageUrl) {
  if (auto edge = edgePath()) return launchForDesktopUser(runner, *edge, appWindowArgs(pageUrl));
  return openInBrowser(runner, pageUrl);
}

// Nothing else shows the address: the program has no console.
void tellNoPage(const std::string& address) {
  showNativeMessageBox("Pelira",
                       "安装程序的窗口没有打开。\n\n请在浏览器中打开下面的地址（按 Ctrl+C "
                       "可复制本提示的全部文字），页面出现后再点“确定”；页面没有打开时点“确定”"
                       "会退出程序。\n\n" +
                           address);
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
                                      .noPage = tellNoPage,
                                  });
}

}  // namespace pelira
