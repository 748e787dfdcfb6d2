#pragma once
// The program's command line (after the version report has had its look).

#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

struct ProgramOptions {
  bool browser = false;     // --browser: serve the page to the user's browser, no window
  int port = 0;             // --port N: the browser shell's port; 0 lets the system choose
  bool openBrowser = true;  // --no-open: only print the address
  bool demo = false;        // --demo: the self-contained demonstration
};

// Parses the arguments that follow the program name: --browser, --port N (or --port=N,
// 0-65535), --no-open, --demo; any other argument is left alone. Fails only when a port
// is asked for and not given: "--port needs a number" or "invalid port: X".
Result<ProgramOptions> parseProgramOptions(const std::vector<std::string>& args);

// One line naming the accepted arguments, for a usage message.
std::string programUsage();

}  // namespace pelira
