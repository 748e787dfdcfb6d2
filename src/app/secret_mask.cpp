#include "app/secret_mask.hpp"

#include <regex>

namespace pelira {

std::string maskSecrets(std::string_view text, const std::vector<std::string>& knownSecrets) {
  std::string out(text);
  for (const std::string& secret : knownSecrets) {
    if (secret.size() < 4) continue;
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), kMaskedSecret);
      at += kMaskedSecret.size();
    }
  }
  // key=value, key: value, "key": "value", --password value, ?code=… in a link; the key
  // is kept so the reader knows what was there.
  static const std::regex named(
      R"re(((?:password|passwd|token|secret|passphrase|pelira_session)["']?\s*[:=]\s*["']?))re"
      R"re(([^"'\s&;,|)]+))re",
      std::regex::icase);
  static const std::regex passwordOption(R"re((--password\s+)(\S+))re", std::regex::icase);
  static const std::regex linkCode(R"re(([?&]code=)([^&\s"']+))re");
  // Line by line: the patterns never span lines, and the matcher's depth stays small on
  // a long log.
  std::string masked;
  masked.reserve(out.size());
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(start, end - start);
    for (const std::regex* pattern : {&named, &passwordOption, &linkCode}) {
      line = std::regex_replace(line, *pattern, "$1" + std::string(kMaskedSecret));
    }
    masked += line;
    start = end;
  }
  return masked;
}

}  // namespace pelira
