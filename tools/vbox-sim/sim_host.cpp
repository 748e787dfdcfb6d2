#include "sim_host.hpp"
#include "support/text.hpp"
#include "translation.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vboxsim {

namespace {

bool isDrivePath(std::string_view p) {
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

std::vector<std::string> splitElements(std::string_view p) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&] {
    if (current.empty() || current == ".") {
    } else if (current == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(current);
    }
    current.clear();
  };
  for (char c : p) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return parts;
}

}  // namespace

std::string HostStyle::tr(std::string_view english) const {
  return translated ? translateMessage(english) : std::string(english);
}

std::string HostStyle::hresultName(std::string_view name) const {
  if (windows && name == "NS_ERROR_FAILURE") return "E_FAIL";
  return std::string(name);
}

SimPath resolvePath(const HostStyle& host, const std::filesystem::path& home, std::string_view arg,
                    const std::filesystem::path& cwd) {
  if (host.windows && isDrivePath(arg)) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
    auto parts = splitElements(arg.substr(3));
    std::string shown = std::string(1, drive) + ":\\";
    const char letter = pelira::toLowerAscii(drive);
    auto mapped = host.drives.find(letter);
    std::filesystem::path real =
        mapped != host.drives.end() ? mapped->second : home / "drives" / std::string(1, letter);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) shown += '\\';
      shown += parts[i];
      real /= parts[i];
    }
    return {shown, real};
  }
  std::filesystem::path p(arg);
  if (p.is_relative()) p = cwd / p;
  p = p.lexically_normal();
  std::string s = p.string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return {s, std::filesystem::path(s)};
}

SimPath childPath(const HostStyle& host, const SimPath& dir, std::string_view name) {
  bool backslash = host.windows && isDrivePath(dir.shown);
  std::string shown = dir.shown;
  char sep = backslash ? '\\' : '/';
  if (shown.empty() || shown.back() != sep) shown += sep;
  shown += name;
  return {shown, dir.real / std::string(name)};
}

std::string shownFileName(std::string_view shown) {
  auto pos = shown.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? shown : shown.substr(pos + 1));
}

bool samePath(const HostStyle& host, std::string_view a, std::string_view b) {
  if (host.windows) return pelira::equalsIgnoringCase(a, b);
  return a == b;
}

}  // namespace vboxsim
