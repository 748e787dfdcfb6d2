#pragma once
// The IP Helper API's adapter list: what it knows beyond a name, in every display language.

#include <string>
#include <vector>

#include "platform/nic_names.hpp"
#include "support/error.hpp"

namespace pelira {

struct IpHelperAdapter {
  std::string guid;         // "{...}", as WMI's GUID property spells it
  std::string description;  // the adapter's name as WMI and VirtualBox give it
  bool up = false;          // operational state: can pass packets
  bool wireless = false;    // interface type IEEE 802.11
  bool loopbackOrTunnel = false;
};

Result<std::vector<IpHelperAdapter>> listIpHelperAdapters();

// The adapters that are up, other than loopback and tunnels, for the choice.
std::vector<HostAdapter> upAdapters(const std::vector<IpHelperAdapter>& adapters);

}  // namespace pelira
