#include "pipeline/preflight/vbox_version.hpp"

#include <charconv>

#include <fmt/format.h>

namespace pelira {

std::optional<VBoxVersion> parseVBoxVersion(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  VBoxVersion version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version[i]);
    if (ec != std::errc() || end == text.data() || version[i] < 0) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  return version;
}

std::string versionText(const VBoxVersion& version) {
  return fmt::format("{}.{}.{}", version[0], version[1], version[2]);
}

}  // namespace pelira
