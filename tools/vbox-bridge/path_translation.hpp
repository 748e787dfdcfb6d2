#pragma once
// The paths in a vbox-bridge call: Windows paths in the arguments become the Linux paths
// vbox-sim can open, and the Linux paths vbox-sim prints become Windows paths again.

#include <functional>
#include <optional>
#include <string>

namespace vboxbridge {

using PathConverter = std::function<std::optional<std::string>(const std::string&)>;

// "C:\x" or "C:/x": an argument the installer means as a file or folder.
inline bool isWindowsAbsolutePath(const std::string& arg) {
  return arg.size() >= 3 &&
         ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}

// Rewrites each absolute Linux path in vbox-sim's output: one that follows a quote, '=',
// or white space and runs to the closing quote, or else to the end of the line (values
// such as "Location:       /path/with spaces/x.vdi" are whole lines).
inline std::string translateOutputPaths(const std::string& text, const PathConverter& toWindows) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char before = i == 0 ? '\n' : text[i - 1];
    const bool starts = c == '/' && i + 1 < text.size() && text[i + 1] != ' ' &&
                        text[i + 1] != '\n' &&
                        (before == '"' || before == '\'' || before == '=' || before == ' ' ||
                         before == '\t' || before == '\n');
    if (!starts) {
      out += c;
      ++i;
      continue;
    }
    const bool quoted = before == '"' || before == '\'';
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r' &&
           !(quoted && text[end] == before)) {
      ++end;
    }
    std::string path = text.substr(i, end - i);
    std::size_t kept = path.size();
    while (!quoted && kept > 0 && (path[kept - 1] == ' ' || path[kept - 1] == '\t')) --kept;
    const std::string trailing = path.substr(kept);
    path.resize(kept);
    auto converted = toWindows(path);
    out += converted ? *converted : path;
    out += trailing;
    i = end;
  }
  return out;
}

}  // namespace vboxbridge
