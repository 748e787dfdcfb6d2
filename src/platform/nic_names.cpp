#include "platform/nic_names.hpp"

#include <array>
#include <vector>

namespace pelira {

namespace {

constexpr std::array<std::string_view, 5> kSkipWords{"virtual", "host-only", "vmware", "hyper-v",
                                                     "loopback"};
constexpr std::array<std::string_view, 3> kWirelessWords{"wireless", "wi-fi", "wifi"};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool containsAny(std::string_view name, const std::array<std::string_view, N>& words) {
  const std::string folded = lower(name);
  for (auto word : words) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool shouldSkipAdapter(std::string_view name) {
  return containsAny(name, kSkipWords);
}

bool isWirelessName(std::string_view name) {
  return containsAny(name, kWirelessWords);
}

Result<std::string> parseNetshInterfaces(std::string_view output) {
  std::size_t pos = 0;
  while (pos <= output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    auto columns = fields(output.substr(pos, end - pos));
    pos = end + 1;
    // Admin state, state, type, then the name, which may hold blanks of its own.
    if (columns.size() <= 3) continue;
    if (lower(columns[0]) != "enabled" || lower(columns[1]) != "connected") continue;
    std::string name(columns[3]);
    for (std::size_t i = 4; i < columns.size(); ++i) {
      name += ' ';
      name += columns[i];
    }
    if (shouldSkipAdapter(name)) continue;
    return name;
  }
  return fail("no connected interface from netsh");
}

}  // namespace pelira
