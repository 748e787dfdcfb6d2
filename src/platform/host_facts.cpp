#include "platform/host_facts.hpp"

#include <charconv>
#include <optional>

namespace pelira {

namespace {

// The words after the colon of each line whose key is `key`.
template <class Fn>
void forEachValueOf(std::string_view text, std::string_view key, Fn fn) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name == key) fn(line.substr(colon + 1));
  }
}

bool hasWord(std::string_view words, std::string_view word) {
  std::size_t at = 0;
  while (at < words.size()) {
    const auto start = words.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    auto stop = words.find_first_of(" \t", start);
    if (stop == std::string_view::npos) stop = words.size();
    if (words.substr(start, stop - start) == word) return true;
    at = stop;
  }
  return false;
}

}  // namespace

Virtualization virtualizationFromCpuInfo(std::string_view cpuinfo) {
  Virtualization found;
  forEachValueOf(cpuinfo, "flags", [&](std::string_view flags) {
    if (hasWord(flags, "vmx") || hasWord(flags, "svm")) found.available = true;
    if (hasWord(flags, "hypervisor")) found.hypervisorPresent = true;
  });
  return found;
}

Result<std::uint64_t> memTotalFromMeminfo(std::string_view meminfo) {
  std::optional<std::uint64_t> bytes;
  forEachValueOf(meminfo, "MemTotal", [&](std::string_view value) {
    const auto start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return;
    value.remove_prefix(start);
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (ec == std::errc() && end != value.data()) bytes = kib * 1024;
  });
  if (!bytes) return fail("no MemTotal line in /proc/meminfo");
  return *bytes;
}

}  // namespace pelira
