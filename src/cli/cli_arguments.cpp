/*
 * Turns a word list that starts with a command into CliArguments or a usage error naming the
 * problem. parseCliArguments takes the command from the first word, then walks the rest once,
 * splitting off an inline value, checking that the option exists and suits the command, and
 * storing it through a member pointer from a table. Required options are checked after the walk,
 * so options may come in any order.
 */
#include "cli/cli_arguments.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace pelira {

namespace {

// Both isCliCommand and the parser read this table. A new command also needs a case in accepts(),
// which otherwise refuses each option given to it.
constexpr std::array<std::pair<std::string_view, CliCommandKind>, 4> kCommands{{
    {"install", CliCommandKind::Install},
    {"uninstall", CliCommandKind::Uninstall},
    {"status", CliCommandKind::Status},
    {"diagnostics", CliCommandKind::Diagnostics},
}};

// Ties an option to the string member it fills, so one assignment in the parser serves the whole
// table.
struct ValueOption {
  std::string_view name;
  std::string CliArguments::*field;
};

constexpr std::array<ValueOption, 5> kValueOptions{{
    {"--app-path", &CliArguments::appPath},
    {"--disk-path", &CliArguments::diskPath},
    {"--disk-size", &CliArguments::diskSize},
    {"--uid", &CliArguments::uid},
    {"--output", &CliArguments::output},
}};

// Which options each command takes; anything else is a usage error, not silently dropped.
bool accepts(CliCommandKind kind, std::string_view option) {
  switch (kind) {
    // Install is defined by exclusion: an option added to the tables is taken by install at once,
    // but by the other commands only when listed here.
    case CliCommandKind::Install:
      return option != "--output";
    case CliCommandKind::Uninstall:
    case CliCommandKind::Status:
      return option == "--app-path" || option == "--json" || option == "--demo";
    case CliCommandKind::Diagnostics:
      return option == "--app-path" || option == "--output" || option == "--demo";
  }
  return false;
}

bool known(std::string_view option) {
  return option == "--json" || option == "--demo" || option == "--pre-format" ||
         std::any_of(kValueOptions.begin(), kValueOptions.end(),
                     [&](const ValueOption& o) { return o.name == option; });
}

// The empty check is needed because all_of is true for an empty range. Nine digits at most keep
// the value within 999999999, which fits a 32-bit int; signs, spaces and decimals are refused.
bool isWholeNumber(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isCliCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&](const auto& command) { return command.first == args.front(); });
}

Result<CliArguments> parseCliArguments(const std::vector<std::string>& args) {
  if (!isCliCommand(args)) return fail("no command given");
  CliArguments parsed;
  const std::string& command = args.front();
  for (const auto& [name, kind] : kCommands) {
    if (name == command) parsed.kind = kind;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    // Only the first '=' splits, so "--app-path=D:/a=b" gives the option "--app-path" and the
    // value "D:/a=b". The value is copied out before the resize cuts it off.
    if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option.resize(eq);
    }
    if (!option.starts_with("--")) return failf("unexpected argument {}", option);
    // Asked before accepts(), whose install case would say yes to a name that does not exist.
    if (!known(option)) return failf("unknown option {}", option);
    if (!accepts(parsed.kind, option)) return failf("{} does not take {}", command, option);
    if (option == "--json" || option == "--demo" || option == "--pre-format") {
      if (inlineValue) return failf("{} takes no value", option);
      if (option == "--json") parsed.json = true;
      if (option == "--demo") parsed.demo = true;
      if (option == "--pre-format") parsed.preFormat = true;
      continue;
    }
    const auto named = std::find_if(kValueOptions.begin(), kValueOptions.end(),
                                    [&](const ValueOption& o) { return o.name == option; });
    if (named == kValueOptions.end()) return failf("unknown option {}", option);
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the value, so the loop does not read it again as an option.
      value = args[++i];
    } else {
      return failf("{} needs a value", option);
    }
    // Catches both "--uid=" and an empty word after "--uid".
    if (value.empty()) return failf("{} needs a value", option);
    // A repeated option overwrites the earlier value, so the last one counts.
    parsed.*(named->field) = std::move(value);
  }
  if (parsed.kind == CliCommandKind::Install) {
    // Only the first missing option is reported, in this order. --uid and --pre-format stay
    // optional.
    for (const auto& [name, field] : {std::pair{"--app-path", &CliArguments::appPath},
                                      std::pair{"--disk-path", &CliArguments::diskPath},
                                      std::pair{"--disk-size", &CliArguments::diskSize}}) {
      if ((parsed.*field).empty()) return failf("install needs {}", name);
    }
    if (!isWholeNumber(parsed.diskSize)) {
      return failf("--disk-size must be a whole number of GB: {}", parsed.diskSize);
    }
  }
  if (parsed.kind == CliCommandKind::Uninstall && parsed.appPath.empty()) {
    return fail("uninstall needs --app-path");
  }
  if (parsed.kind == CliCommandKind::Diagnostics && parsed.output.empty()) {
    return fail("diagnostics needs --output");
  }
  return parsed;
}

std::string cliUsage() {
  return "Usage:\n"
         "  pelira-console install --app-path P --disk-path D --disk-size N [--pre-format] "
         "[--uid U] [--json] [--demo]\n"
         "  pelira-console uninstall --app-path P [--json] [--demo]\n"
         "  pelira-console status [--app-path P] [--json] [--demo]\n"
         "  pelira-console diagnostics [--app-path P] --output FILE.zip [--demo]\n"
         "  pelira-console [--browser] [--port N] [--no-open] [--demo]   the installer window\n"
         "Exit codes: 0 success, 1 the run failed, 2 usage error.";
}

}  // namespace pelira
