#include "support/windows_argument.hpp"

namespace pelira {

std::string quoteWindowsArgumentAlways(std::string_view arg) {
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

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  return quoteWindowsArgumentAlways(arg);
}

}  // namespace pelira
