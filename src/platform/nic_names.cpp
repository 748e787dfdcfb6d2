#include "platform/nic_names.hpp"

#include <algorithm>
#include <array>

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

}  // namespace

bool shouldSkipAdapter(std::string_view name) {
  return containsAny(name, kSkipWords);
}

bool isWirelessName(std::string_view name) {
  return containsAny(name, kWirelessWords);
}

AdapterLists sortAdapters(const std::vector<HostAdapter>& adapters) {
  std::vector<const HostAdapter*> eligible;
  for (const auto& adapter : adapters) {
    if (adapter.name.empty() || shouldSkipAdapter(adapter.name)) continue;
    eligible.push_back(&adapter);
  }
  const bool anyConnected =
      std::any_of(eligible.begin(), eligible.end(), [](auto* a) { return a->connected; });
  AdapterLists lists;
  for (const HostAdapter* adapter : eligible) {
    if (anyConnected && !adapter->connected) continue;
    const bool wireless = adapter->wirelessType || isWirelessName(adapter->name);
    (wireless ? lists.wireless : lists.wired).push_back(adapter->name);
  }
  return lists;
}

}  // namespace pelira
