#include "support/windows_path.hpp"

#include <cstddef>

#include "support/lexical_clean.hpp"

namespace pelira::windowspath {
namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string fromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = kSeparator;
  }
  return out;
}

// Whether s begins with prefix, ignoring letter case and treating both separators as
// one; a longer s must continue with a separator.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSeparator(prefix[i])) {
      if (!isSeparator(s[i])) return false;
    } else if (upper(prefix[i]) != upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// Length of a UNC volume "host\share" that starts at `from`.
std::size_t uncLength(std::string_view path, std::size_t from) {
  int separators = 0;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

std::size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;  // drive letter, any byte accepted
  if (path.empty() || !isSeparator(path[0])) return 0;
  // The UNC host and share of a device path count as volume, for compatibility.
  if (hasPrefixFold(path, R"(\\.\UNC)")) return uncLength(path, 8);
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
      hasPrefixFold(path, R"(\??)")) {
    // Device paths: the element after the prefix is part of the volume, so the
    // trailing "\" of "\\?\c:\" survives cleaning.
    if (path.size() == 3) return 3;
    const std::string_view rest = path.substr(4);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (isSeparator(rest[i])) return 4 + i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSeparator(path[1])) return uncLength(path, 2);
  return 0;
}

}  // namespace

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string volumeName(std::string_view path) {
  return fromSlash(path.substr(0, volumeNameLength(path)));
}

std::string clean(std::string_view original) {
  const std::size_t volumeLength = volumeNameLength(original);
  const std::string_view path = original.substr(volumeLength);
  if (path.empty()) {
    if (volumeLength > 1 && isSeparator(original[0]) && isSeparator(original[1])) {
      return fromSlash(original);  // a bare UNC volume
    }
    return std::string(original) + ".";
  }
  detail::CleanedPath cleaned = detail::cleanElements(path, isSeparator, kSeparator);
  std::string& out = cleaned.text;
  // A relative path must not turn into one with a volume or a device prefix:
  // "a\..\c:" stays ".\c:", "\a\..\??\c:\x" stays "\.\??\c:\x".
  if (volumeLength == 0 && cleaned.rewritten) {
    bool colonInFirst = false;
    for (char c : out) {
      if (isSeparator(c)) break;
      if (c == ':') {
        colonInFirst = true;
        break;
      }
    }
    if (colonInFirst) {
      out.insert(0, ".\\");
    } else if (out.size() >= 3 && isSeparator(out[0]) && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return fromSlash(std::string(original.substr(0, volumeLength)) + out);
}

std::string joinAll(std::initializer_list<std::string_view> elements) {
  std::string joined;
  char last = 0;
  for (std::string_view e : elements) {
    if (joined.empty()) {
      // The first non-empty element is taken as it is.
    } else if (isSeparator(last)) {
      // Leading separators of the next element would make a UNC path of two
      // ordinary elements.
      while (!e.empty() && isSeparator(e[0])) e.remove_prefix(1);
      // "\" followed by "??" would read as a device path.
      if (joined.size() == 1 && hasPrefixFold(e, "??")) joined += ".\\";
    } else if (last == ':') {
      // "C:" + "f" stays relative to the drive's current directory.
    } else {
      joined += kSeparator;
      last = kSeparator;
    }
    if (!e.empty()) {
      joined += e;
      last = e.back();
    }
  }
  if (joined.empty()) return "";
  return clean(joined);
}

std::string dir(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  std::size_t i = path.size();
  while (i > volumeLength && !isSeparator(path[i - 1])) --i;
  const std::string d = clean(path.substr(volumeLength, i - volumeLength));
  const std::string volume = volumeName(path);
  if (d == "." && volume.size() > 2) return volume;  // UNC volume alone
  return volume + d;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLength(path));
  const std::size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && !isSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

}  // namespace pelira::windowspath
