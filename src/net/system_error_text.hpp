#pragma once
// System error texts in the lower-case form our messages use ("no such file or
// directory").

#include <cctype>
#include <string>
#include <system_error>

namespace pelira {

inline std::string systemErrorText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace pelira
