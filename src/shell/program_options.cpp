#include "shell/program_options.hpp"

#include <charconv>

namespace pelira {
namespace {

Result<int> parsePort(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, port);
  if (text.empty() || ec != std::errc() || ptr != end || port < 0 || port > 65535) {
    return failf("invalid port: {}", text);
  }
  return port;
}

}  // namespace

Result<ProgramOptions> parseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--browser") {
      options.browser = true;
    } else if (arg == "--no-open") {
      options.openBrowser = false;
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--port") {
      if (i + 1 >= args.size()) return fail("--port needs a number");
      auto port = parsePort(args[++i]);
      if (!port) return std::unexpected(port.error());
      options.port = *port;
    } else if (arg.starts_with("--port=")) {
      auto port = parsePort(arg.substr(7));
      if (!port) return std::unexpected(port.error());
      options.port = *port;
    }
    // Anything else is not ours: the program starts as it would without it.
  }
  return options;
}

std::string programUsage() {
  return "usage: pelira-console [version] | [--demo] [--browser] [--port N] [--no-open]";
}

}  // namespace pelira
