#pragma once
// System error texts in the lower-case form our messages use ("no such file or
// directory").

#include <cctype>
#include <string>
#include <system_error>

namespace pelira {

inline std::string errorText(const std::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

inline std::string errnoErrorText(int err) {
  return errorText(std::error_code(err, std::generic_category()));
}

}  // namespace pelira
