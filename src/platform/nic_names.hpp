#pragma once
// The fixed word lists that sort adapter names, and the reading of the `netsh interface
// show interface` table. Pure text rules, the same on every host.

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

// True when the name in small letters contains "virtual", "host-only", "vmware",
// "hyper-v" or "loopback": not a physical network of the host.
bool shouldSkipAdapter(std::string_view name);

// True when the name in small letters contains "wireless", "wi-fi" or "wifi".
bool isWirelessName(std::string_view name);

// The name of the first "Enabled  Connected  <type>  <name>" row of `netsh interface show
// interface` output whose name the skip list lets through; fails with "no connected
// interface from netsh" when there is none.
Result<std::string> parseNetshInterfaces(std::string_view output);

}  // namespace pelira
