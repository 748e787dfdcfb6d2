#pragma once
// Network adapters as Linux shows them under /sys/class/net: one entry per interface,
// physical ones with a `device` link, wireless ones with a `wireless` or `phy80211` entry.

#include <memory>
#include <string>

#include "platform/network_adapters.hpp"

namespace pelira {

// Reads the interfaces listed under `netRoot` (on a real host "/sys/class/net"); names
// are taken in byte order, so the choice does not depend on directory order.
std::unique_ptr<NetworkAdapterSource> makeSysfsNetworkAdapterSource(std::string netRoot);

}  // namespace pelira
