#include "platform/proxy_bypass_list.hpp"

namespace pelira {
namespace {

// Addresses have no names below them.
bool isAddress(std::string_view entry) {
  return entry.find_first_not_of("0123456789.") == std::string_view::npos ||
         entry.find(':') != std::string_view::npos;
}

}  // namespace

std::string winHttpBypassList(std::string_view noProxy) {
  std::string out;
  auto add = [&out](std::string_view entry) {
    if (!out.empty()) out += ';';
    out += entry;
  };
  while (!noProxy.empty()) {
    const auto comma = noProxy.find(',');
    std::string_view entry = noProxy.substr(0, comma);
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return "*";
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    add(entry);
    if (!isAddress(entry)) add("*." + std::string(entry));
  }
  return out;
}

}  // namespace pelira
