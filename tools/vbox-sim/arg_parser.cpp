#include "arg_parser.hpp"

#include <fmt/format.h>

namespace vboxsim {

std::optional<std::string> ParsedArgs::last(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& o : options) {
    if (o.name == name) found = o.value;
  }
  return found;
}

OptionLookup fixedOptions(std::vector<std::pair<std::string, bool>> table) {
  return [table = std::move(table)](std::string_view name) -> std::optional<OptionKind> {
    for (const auto& [names, takesValue] : table) {
      std::string_view rest = names;
      std::string canonical(rest.substr(0, rest.find('|')));
      while (!rest.empty()) {
        auto bar = rest.find('|');
        if (rest.substr(0, bar) == name) return OptionKind{canonical, takesValue};
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
    }
    return std::nullopt;
  };
}

pelira::Result<ParsedArgs> parseArgs(const std::vector<std::string>& args,
                                     const OptionLookup& lookup) {
  ParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.sawDashDash = true;
      parsed.trailing.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positionals.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.starts_with("--")) {
      auto sep = arg.find_first_of("=:");
      if (sep != std::string::npos) {
        name = arg.substr(0, sep);
        inlineValue = arg.substr(sep + 1);
      }
    }
    auto kind = lookup(name);
    if (!kind) return pelira::failf("Unknown option: {}", arg);
    if (!kind->takesValue) {
      if (inlineValue) return pelira::failf("Unknown option: {}", arg);
      parsed.options.push_back({kind->canonical, ""});
      continue;
    }
    if (inlineValue) {
      parsed.options.push_back({kind->canonical, *inlineValue});
    } else if (i + 1 < args.size()) {
      parsed.options.push_back({kind->canonical, args[++i]});
    } else {
      return pelira::failf("Missing the argument to option '{}'", name);
    }
  }
  return parsed;
}

}  // namespace vboxsim
