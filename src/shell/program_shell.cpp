#include "shell/shell.hpp"

namespace pelira {

Result<ShellEnd> runProgramShell(const ShellBinding& binding, const ProgramOptions& options,
                                 EnvironmentVariables& environment, int& argc, char**& argv,
                                 std::FILE* out, std::FILE* err) {
  bool browser = options.browser || !windowSystemPresent(environment);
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
