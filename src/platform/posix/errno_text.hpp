#pragma once
// System error texts in the lower-case form used in our messages ("no such file or
// directory"), matching how such errors read on the other platforms.

#include <cctype>
#include <string>
#include <system_error>

namespace pelira::posix {

inline std::string errnoText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace pelira::posix
