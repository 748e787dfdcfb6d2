#include "app/secret_mask.hpp"

#include <regex>

#include "support/url_credentials.hpp"

namespace pelira {
namespace {

// The end of a quoted value that starts at `from` (just past its opening quote): its
// closing quote, a backslash escaping the next character; the line's end when unclosed.
std::size_t quotedValueEnd(const std::string& line, std::size_t from, char quote) {
  for (std::size_t i = from; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == quote || line[i] == '\n' || line[i] == '\r') {
      return i;
    }
  }
  return line.size();
}

// key=value, key: value, "key": "value"; the key is kept so the reader knows what was
// there. A quoted value is masked to its closing quote, escapes and all.
std::string maskNamedValues(const std::string& line) {
  static const std::regex named(
      R"re((?:password|passwd|token|secret|passphrase|pelira_session|x-pelira-session)["']?\s*[:=]\s*)re",
      std::regex::icase);
  std::string out;
  std::size_t copied = 0;
  for (std::sregex_iterator it(line.begin(), line.end(), named), end; it != end; ++it) {
    const std::size_t valueStart = static_cast<std::size_t>(it->position() + it->length());
    if (valueStart < copied) continue;
    std::size_t valueEnd = valueStart;
    std::size_t maskFrom = valueStart;
    if (valueStart < line.size() && (line[valueStart] == '"' || line[valueStart] == '\'')) {
      maskFrom = valueStart + 1;
      valueEnd = quotedValueEnd(line, maskFrom, line[valueStart]);
    } else {
      static constexpr std::string_view kEnds = "\"' \t\r\n&;,|)";
      while (valueEnd < line.size() && kEnds.find(line[valueEnd]) == std::string_view::npos) {
        ++valueEnd;
      }
    }
    if (valueEnd == maskFrom) continue;
    out.append(line, copied, maskFrom - copied);
    out += kMaskedSecret;
    copied = valueEnd;
  }
  out.append(line, copied, std::string::npos);
  return out;
}

}  // namespace

std::string maskSecrets(std::string_view text, const std::vector<std::string>& knownSecrets) {
  std::string out = withoutUrlCredentials(text);
  for (const std::string& secret : knownSecrets) {
    if (secret.size() < 4) continue;
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), kMaskedSecret);
      at += kMaskedSecret.size();
    }
  }
  // --password value, Authorization: Bearer …, ?code=… in a link.
  static const std::regex passwordOption(R"re((--password\s+)(\S+))re", std::regex::icase);
  static const std::regex bearer(R"re(((?:Bearer|Authorization:\s*Basic)\s+)([^\s"',;]+))re",
                                 std::regex::icase);
  static const std::regex linkCode(R"re(([?&#]code=)([^&\s"']+))re");
  // Line by line: the patterns never span lines, and the matcher's depth stays small on
  // a long log.
  std::string masked;
  masked.reserve(out.size());
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = maskNamedValues(out.substr(start, end - start));
    for (const std::regex* pattern : {&passwordOption, &bearer, &linkCode}) {
      line = std::regex_replace(line, *pattern, "$1" + std::string(kMaskedSecret));
    }
    masked += line;
    start = end;
  }
  return masked;
}

}  // namespace pelira
