#include "support/text.hpp"

#include "support/unicode.hpp"

#include <algorithm>
#include <array>

namespace pelira {
namespace {

// The White_Space set beyond ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::size_t leadingSpace(std::string_view text) {
  if (isAsciiSpace(text.front())) return 1;
  for (auto space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  if (isAsciiSpace(text.back())) return 1;
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

bool sameLetter(char a, char b) {
  return toLowerAscii(a) == toLowerAscii(b);
}

}  // namespace

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = toLowerAscii(c);
  return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, sameLetter);
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return !std::ranges::search(text, word, sameLetter).empty() || word.empty();
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leadingSpace(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailingSpace(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string systemErrorText(const std::error_code& ec) {
  // Windows' C++ runtime may give the system's words in its code page: never pass on
  // bytes that are not UTF-8.
  std::string text = validUtf8(ec.message());
  if (!text.empty()) text[0] = toLowerAscii(text[0]);
  return text;
}

std::string systemErrorText(int errnoValue) {
  return systemErrorText(std::error_code(errnoValue, std::generic_category()));
}

}  // namespace pelira
