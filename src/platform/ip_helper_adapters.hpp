#pragma once
// Network adapters as the IP Helper API lists them (Windows only). The demo uses it under
// Wine, whose WMI cannot answer the adapter query the installer makes; Wine names the
// adapters after the Linux host's interfaces, which the VirtualBox stand-in knows.

#include <memory>

#include "platform/network_adapters.hpp"

namespace pelira {

// Adapters that are up, neither loopback nor tunnels, sorted by the same name rules as
// the installer's own query; the fallback and the wireless test are the host source's.
std::unique_ptr<NetworkAdapterSource> makeIpHelperAdapterSource();

}  // namespace pelira
