#include "pipeline/guest_payload.hpp"

#include <fmt/format.h>

#include "support/base64.hpp"
#include "support/text.hpp"

namespace pelira {

std::string escapeSingleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out;
}

std::string base64Lines(std::string_view bytes, std::size_t width) {
  const std::string encoded = base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (width == 0) width = encoded.size();
  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / width + 1);
  for (std::size_t at = 0; at < encoded.size(); at += width) {
    lines.append(encoded, at, width);
    lines += '\n';
  }
  return lines;
}

std::string fillGuestScript(std::string_view scriptTemplate, std::string_view nodeId) {
  // Quoted here rather than in the template: the identifier comes from a file on the
  // host, and unquoted it would be shell code inside the guest.
  const std::string word = fmt::format("'{}'", escapeSingleQuoted(nodeId));
  std::string out;
  out.reserve(scriptTemplate.size() + word.size());
  std::size_t from = 0;
  for (auto at = scriptTemplate.find(kNodeIdPlaceholder); at != std::string_view::npos;
       at = scriptTemplate.find(kNodeIdPlaceholder, from)) {
    out.append(scriptTemplate, from, at - from);
    out += word;
    from = at + kNodeIdPlaceholder.size();
  }
  out.append(scriptTemplate, from);
  return out;
}

std::string buildInstallCommand(std::string_view scriptTemplate, std::string_view nodeId) {
  const std::string command = fmt::format(
      "set -e\n"
      "mkdir -p {0}\n"
      "cat <<'QREOF' | base64 -d > {1}\n"
      "{2}QREOF\n"
      "chmod +x {1}\n"
      "printf '%s\\n' '{3}' > {4}\n"
      "{1} >{5} 2>&1",
      guestfile::kScriptDir, guestfile::kScript,
      base64Lines(fillGuestScript(scriptTemplate, nodeId)), escapeSingleQuoted(nodeId),
      guestfile::kIdentity, guestfile::kScriptLog);
  return std::string(trimSpace(command));
}

}  // namespace pelira
