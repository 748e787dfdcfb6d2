/*
 * Reads the system's adapters into plain values and picks out those fit for the choice. The API
 * fills one buffer with a linked list, and listIpHelperAdapters copies the fields out, so its
 * result does not depend on that buffer.
 */
#include "platform/windows/ip_helper_table.hpp"

// winsock2.h must come before windows.h, and iphlpapi.h after it.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

Result<std::vector<IpHelperAdapter>> listIpHelperAdapters() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting as an overflow lets the first round run. On a real overflow the call writes the
  // needed size to `size`, which the next round allocates.
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 4 && status == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer.resize(size);
    status =
        GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Having no addresses to list is an empty result, not a failure.
  if (status == ERROR_NO_DATA) return std::vector<IpHelperAdapter>{};
  if (status != NO_ERROR) return failf("list adapters: error {}", status);
  std::vector<IpHelperAdapter> adapters;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    IpHelperAdapter adapter;
    adapter.guid = a->AdapterName ? a->AdapterName : "";
    adapter.description = std::string(trimSpace(fromWide(a->Description)));
    adapter.up = a->OperStatus == IfOperStatusUp;
    adapter.wireless = a->IfType == IF_TYPE_IEEE80211;
    adapter.loopbackOrTunnel =
        a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->IfType == IF_TYPE_TUNNEL;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// Keeps the order of the input.
std::vector<HostAdapter> upAdapters(const std::vector<IpHelperAdapter>& adapters) {
  std::vector<HostAdapter> up;
  for (const auto& a : adapters) {
    if (a.up && !a.loopbackOrTunnel) up.push_back({a.description, true, a.wireless});
  }
  return up;
}

}  // namespace pelira
