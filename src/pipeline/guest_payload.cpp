#include "pipeline/guest_payload.hpp"

#include <fmt/format.h>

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
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    encoded += kAlphabet[v >> 18 & 63];
    encoded += kAlphabet[v >> 12 & 63];
    encoded += kAlphabet[v >> 6 & 63];
    encoded += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    encoded += kAlphabet[v >> 18 & 63];
    encoded += kAlphabet[v >> 12 & 63];
    encoded += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    encoded += '=';
  }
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
