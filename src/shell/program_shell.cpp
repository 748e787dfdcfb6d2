#include <cstdlib>

#include "shell/shell.hpp"

namespace pelira {
namespace {

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool displayNamed() {
  return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

Result<ShellEnd> runProgramShell(const ShellBinding& binding, const ProgramOptions& options,
                                 int& argc, char**& argv, std::FILE* out, std::FILE* err) {
  bool browser = options.browser || !displayNamed();
  if (!browser) {
    if (auto opened = initWindowSystem(argc, argv); !opened) {
      // The window cannot be made, but the page can still be served to a browser.
      std::fprintf(err, "Error: %s\n", opened.error().message().c_str());
      std::fflush(err);
      browser = true;
    }
  }
  if (!browser) return runWindowShell(binding);
  return runBrowserShell(
      binding,
      BrowserShellOptions{
          .port = options.port, .openBrowser = options.openBrowser, .out = out, .err = err});
}

}  // namespace pelira
