#pragma once
// Text helpers shared by every layer: ASCII case folding, trimming, and system error
// texts in the lower-case form our messages use ("no such file or directory").

#include <string>
#include <string_view>
#include <system_error>

namespace pelira {

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// text with A-Z folded to a-z; every other byte (UTF-8 included) as it is.
std::string toLowerAscii(std::string_view text);

// Whether a and b are equal when A-Z and a-z are taken as the same.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Whether word occurs in text, A-Z and a-z taken as the same.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// text without leading and trailing ASCII white space, as command-line tools print it.
constexpr std::string_view trimAsciiSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// text without leading and trailing white space as users type it (the Unicode
// White_Space set: ASCII blanks and line breaks, no-break and ideographic spaces...).
std::string_view trimSpace(std::string_view text);

// The system's text for an error, its first letter lower-cased.
std::string systemErrorText(const std::error_code& ec);
// The same for an errno value.
std::string systemErrorText(int errnoValue);

}  // namespace pelira
