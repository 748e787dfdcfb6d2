#include "support/parse_int.hpp"

#include <cstddef>
#include <limits>
#include <string>

namespace pelira {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the white-space character at the front of s (the Unicode White_Space set,
// line feed excluded), or 0 when s does not start with one.
std::size_t leadingSpaceLength(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r' && c != '\n')) return 1;
  // The rest of the set, as UTF-8: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view space : kWide) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

Result<std::int64_t> parseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A carriage return directly before a line feed belongs to the line break.
    if (text[i] == '\n' || text.substr(i).starts_with("\r\n")) return fail("unexpected newline");
    const std::size_t n = leadingSpaceLength(text.substr(i));
    if (n == 0) break;
    i += n;
  }
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return fail("EOF");
  if (!isDigit(text[i])) return fail("expected integer");
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view token = text.substr(start, i - start);

  const bool negative = token[0] == '-';
  const std::string_view digits = (token[0] == '+' || token[0] == '-') ? token.substr(1) : token;
  // Accumulate the magnitude; its limit is one larger for negative values.
  const std::uint64_t limit = negative ? std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1
                                       : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      return failf("strconv.ParseInt: parsing \"{}\": value out of range", token);
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(~magnitude + 1);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace pelira
