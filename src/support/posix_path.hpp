#pragma once
// POSIX path rules as pure text operations: "/" is the only separator.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pelira::posixpath {

inline constexpr char kSeparator = '/';

bool isSeparator(char c);

// Shortest equivalent path by lexical rules only: separator runs collapse, "."
// elements go, "x/.." goes, ".." right after "/" goes, no trailing "/" except the
// root's; "" gives ".".
std::string clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string joinAll(std::initializer_list<std::string_view> elements);
template <class... Parts>
std::string join(const Parts&... parts) {
  return joinAll({std::string_view(parts)...});
}

// Everything but the last element, cleaned; "." when there is no separator.
std::string dir(std::string_view path);
// The last element, trailing separators ignored; "." for "", "/" for the root.
std::string base(std::string_view path);
// From the last "." of the last element to the end; "" when it has none.
std::string ext(std::string_view path);

}  // namespace pelira::posixpath
