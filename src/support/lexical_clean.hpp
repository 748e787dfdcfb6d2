#pragma once
// The element-by-element clean-up shared by the Windows and the POSIX path rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelira::detail {

struct CleanedPath {
  std::string text;
  // False when the result is the input's own prefix, byte for byte (nothing was
  // rewritten, only cut off); the Windows rules need to know.
  bool rewritten = false;
};

// Drops empty and "." elements and resolves ".." lexically in a path that has no
// volume name; a rooted path keeps its root and ".." cannot climb above it. An empty
// result is "." .
CleanedPath cleanElements(std::string_view path, bool (*isSeparator)(char), char separator);

}  // namespace pelira::detail
