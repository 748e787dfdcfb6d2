#pragma once
// ASCII white space, as the command-line tools print it around their values.

#include <string_view>

namespace pelira {

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace pelira
