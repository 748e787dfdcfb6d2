#pragma once
// The two front ends that carry the page's method table: a native window with a web view,
// and a loopback HTTP server for the user's own browser. Both give the page the same API.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/method_table.hpp"
#include "app/shell_context.hpp"
#include "platform/clock.hpp"
#include "platform/environment_variables.hpp"
#include "platform/host_defaults.hpp"
#include "platform/process_runner.hpp"
#include "shell/page_defaults.hpp"
#include "shell/program_options.hpp"
#include "support/error.hpp"

namespace pelira {

// What a shell serves: the page's methods, the start-up hook that receives the
// shell's context before the page can call anything, and the defaults the page falls
// back on (the service's own, e.g. its settings' working directory).
struct ShellBinding {
  const MethodTable& methods;
  std::function<void(std::shared_ptr<ShellContext>)> startup;
  PageDefaults pageDefaults{.appPath = hostDefaultAppPath()};
};

// How a shell ended after the user quit.
struct ShellEnd {
  // Page calls still working (a run, which nothing cancels). Their threads still use the
  // method table, so the caller must end the process without tearing it down.
  int callsInFlight = 0;
};

// Whether this session has a desktop for the window: on Linux a display named in the
// environment (DISPLAY or WAYLAND_DISPLAY); on Windows always.
bool windowSystemPresent(EnvironmentVariables& environment);

// Opens the window system. Fails with "cannot open display <name>" when it cannot.
Status initWindowSystem(int& argc, char**& argv);

// The 888 x 654 window showing the embedded page, until the user quits or closes it.
// initWindowSystem must have succeeded. Fails when the window cannot be created.
Result<ShellEnd> runWindowShell(const ShellBinding& binding);

struct BrowserShellOptions {
  int port = 0;             // 0: a free port chosen by the system
  bool openBrowser = true;  // start the user's browser on the address
  std::FILE* out = stdout;  // receives the address line
  std::FILE* err = stderr;  // notes (a browser that could not be started)
  // How the browser is started on a page address (a file:// URL that forwards to the
  // page); unset: the user's default browser.
  std::function<Status(ProcessRunner&, const std::string&)> openPage = {};
  // Also end once the page has been closed for this long (a window of the page's own).
  std::optional<std::chrono::milliseconds> endWhenPageGoneFor = std::nullopt;
  // The system's folder chooser and message box where the platform has them.
  bool nativeDialogs = false;
  // Where a started browser may never show the page (no console shows the address): told
  // the printed address when no page has come while its launch code is valid, or at once
  // when no browser could be started. Unless a page comes before it returns, the shell
  // then ends instead of waiting on for nobody.
  std::function<void(const std::string& address)> noPage = {};
  // What the wait for the page goes by; unset: the system's clock.
  Clock* clock = nullptr;
};

// Serves the page on 127.0.0.1, prints "http://127.0.0.1:<port>/?token=<token>" to
// options.out and runs until the page asks to quit. The browser it starts is never given
// the token on its command line. Fails when the port cannot be bound.
Result<ShellEnd> runBrowserShell(const ShellBinding& binding, const BrowserShellOptions& options);

// The program's shell: the browser shell when asked for or when no window can be made
// (a display that cannot be opened is reported as "Error: ..." on err first), else the
// window. Fails with the chosen shell's error.
Result<ShellEnd> runProgramShell(const ShellBinding& binding, const ProgramOptions& options,
                                 EnvironmentVariables& environment, int& argc, char**& argv,
                                 std::FILE* out, std::FILE* err);

}  // namespace pelira
