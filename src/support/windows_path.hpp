#pragma once
// Windows path rules as pure text operations, usable on any host. Both "\" and "/"
// separate; results use "\". Volume names: "C:", "\\host\share", "\\?\..." and
// "\\.\..." device paths.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pelira::windowspath {

inline constexpr char kSeparator = '\\';

bool isSeparator(char c);

// Shortest equivalent path by lexical rules only: "/" becomes "\", separator runs
// collapse, "." elements go, "x\.." goes, ".." right after a root goes, no trailing
// separator except a root's ("C:\"); "" gives ".".
std::string clean(std::string_view path);

// The elements joined with "\" and cleaned; empty elements are ignored; "" when all
// are empty. A drive without separator stays drive-relative ("C:" + "f" = "C:f").
std::string joinAll(std::initializer_list<std::string_view> elements);
template <class... Parts>
std::string join(const Parts&... parts) {
  return joinAll({std::string_view(parts)...});
}

// Everything but the last element, cleaned; "." when there is no separator.
std::string dir(std::string_view path);
// The last element, trailing separators ignored; "." for "", "\" for a bare root.
std::string base(std::string_view path);
// From the last "." of the last element to the end; "" when it has none.
std::string ext(std::string_view path);
// The leading volume name with "\" separators, or "".
std::string volumeName(std::string_view path);

}  // namespace pelira::windowspath
