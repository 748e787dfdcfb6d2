#include "shell/browser/launch_page.hpp"

#include <fmt/format.h>

#include "support/markup_escape.hpp"

namespace pelira {
namespace {

// The address is ours (digits and hex), but it is escaped all the same for the two
// places it lands: an HTML attribute (escapeMarkup) and a script string.
std::string escapedForScript(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

}  // namespace

std::string launchPageHtml(const std::string& url) {
  return fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url={}\">\n"
      "<script>location.replace(\"{}\");</script>\n",
      escapeMarkup(url), escapedForScript(url));
}

std::string fileUrlOf(const std::string& path) {
  std::string slashed = path;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // A drive path ("C:/...") needs the third slash the POSIX path brings along.
  std::string out = slashed.starts_with('/') ? "file://" : "file:///";
  for (unsigned char c : slashed) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<SecretFile> writeLaunchPage(const std::string& url,
                                   const std::optional<DesktopUser>& reader) {
  if (!reader) return SecretFile::create(launchPageHtml(url), ".html");
  auto page = SecretFile::createFor(*reader, launchPageHtml(url), ".html");
  if (!page) return wrap("launch page", page.error());
  return page;
}

}  // namespace pelira
