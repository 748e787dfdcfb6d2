#include "support/url_credentials.hpp"

namespace pelira {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::string withoutUrlCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    // Only after a scheme: "scheme://".
    if (at == 0 || !isSchemeChar(text[at - 1])) continue;
    const std::size_t authority = at + 3;
    std::size_t end = authority;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    // The host follows the last '@' of the authority; a password may hold '@' itself.
    const std::size_t sign = text.substr(authority, end - authority).rfind('@');
    if (sign == std::string_view::npos) continue;
    out.append(text.substr(copied, authority - copied));
    copied = authority + sign + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace pelira
