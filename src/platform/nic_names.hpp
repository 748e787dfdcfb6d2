#pragma once
// The rules that sort the host's adapters for the choice of the one to bridge to: fixed
// word lists for names, the host's own facts first. Pure, the same on every host.

#include <string>
#include <string_view>
#include <vector>

#include "platform/network_adapters.hpp"

namespace pelira {

// True when the name in small letters contains "virtual", "host-only", "vmware",
// "hyper-v" or "loopback": not a physical network of the host.
bool shouldSkipAdapter(std::string_view name);

// True when the name in small letters contains "wireless", "wi-fi" or "wifi".
bool isWirelessName(std::string_view name);

// One adapter as the host describes it.
struct HostAdapter {
  std::string name;           // the name VirtualBox bridges to
  bool connected = false;     // has a link now
  bool wirelessType = false;  // the host's interface type says 802.11
};

// The adapters to choose among, in the host's order: nameless and skip-listed ones left
// out, and while any adapter is connected, the ones that are not (an empty Ethernet port
// beside a working Wi-Fi). Wireless are those of the wireless type or with a wireless word
// in their name.
AdapterLists sortAdapters(const std::vector<HostAdapter>& adapters);

}  // namespace pelira
