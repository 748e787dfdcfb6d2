#pragma once
// The unattended command line: install, uninstall, status and diagnostics, for people who
// roll the node out to many PCs with their own tools.

#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

enum class CliCommandKind { Install, Uninstall, Status, Diagnostics };

struct CliArguments {
  CliCommandKind kind = CliCommandKind::Status;
  std::string appPath;   // --app-path
  std::string diskPath;  // --disk-path
  std::string diskSize;  // --disk-size, whole GB
  bool preFormat = false;
  std::string uid;     // --uid
  bool json = false;   // --json: JSON objects only on standard output
  bool demo = false;   // --demo: against the self-contained stand-in
  std::string output;  // --output: the diagnostics zip
};

// Whether the first argument names a command; anything else starts the window.
bool isCliCommand(const std::vector<std::string>& args);

// Parses "<command> [options]". Usage errors name the problem: "unknown option --x",
// "--app-path needs a value", "install needs --app-path", "--disk-size must be a whole
// number of GB: x", "diagnostics needs --output".
Result<CliArguments> parseCliArguments(const std::vector<std::string>& args);

// The usage text printed with a usage error.
std::string cliUsage();

}  // namespace pelira
