#pragma once
// Option parsing in the manner of IPRT's getopt: "--opt value", "--opt=value" and
// "--opt:value", short aliases, positionals, and "--" ending the options.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace vboxsim {

struct ParsedOption {
  std::string name;   // canonical long name, e.g. "--nic1"
  std::string value;  // empty for flags
};

struct ParsedArgs {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> positionals;
  std::vector<std::string> trailing;  // everything after "--"
  bool sawDashDash = false;

  // Last value given for an option, if any.
  std::optional<std::string> last(std::string_view name) const;
  bool has(std::string_view name) const { return last(name).has_value(); }
};

// What an option name means: its canonical name and whether it takes a value. Returns
// nothing for unknown options.
struct OptionKind {
  std::string canonical;
  bool takesValue = false;
};
using OptionLookup = std::function<std::optional<OptionKind>(std::string_view name)>;

// Builds a lookup from fixed (name, takesValue) pairs; aliases map to the first name given
// in "a|b" entries, e.g. {"--long|-l", false}.
OptionLookup fixedOptions(std::vector<std::pair<std::string, bool>> table);

// Parses args; fails with IPRT's text for the syntax error ("Unknown option: --x").
pelira::Result<ParsedArgs> parseArgs(const std::vector<std::string>& args,
                                     const OptionLookup& lookup);

}  // namespace vboxsim
