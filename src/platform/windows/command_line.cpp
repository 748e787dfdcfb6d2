#include "platform/windows/command_line.hpp"

namespace pelira {

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands for half of its written
    // number, and an odd one escapes the quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they must not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& arg : args) {
    line += ' ';
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace pelira
