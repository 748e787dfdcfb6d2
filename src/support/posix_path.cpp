#include "support/posix_path.hpp"

#include <cstddef>

#include "support/lexical_clean.hpp"

namespace pelira::posixpath {

bool isSeparator(char c) {
  return c == kSeparator;
}

std::string clean(std::string_view path) {
  return detail::cleanElements(path, isSeparator, kSeparator).text;
}

std::string joinAll(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += kSeparator;
    joined += e;
    any = true;
  }
  if (!any) return "";
  return clean(joined);
}

std::string dir(std::string_view path) {
  const std::size_t last = path.rfind(kSeparator);
  if (last == std::string_view::npos) return ".";
  return clean(path.substr(0, last + 1));
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
  const std::size_t last = path.rfind(kSeparator);
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != kSeparator; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

}  // namespace pelira::posixpath
