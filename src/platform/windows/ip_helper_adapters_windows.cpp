#include "platform/ip_helper_adapters.hpp"

// winsock2.h must come before windows.h, and iphlpapi.h after it.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <vector>

#include "platform/host.hpp"
#include "platform/nic_names.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {
namespace {

class IpHelperAdapterSource final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 4 && status == ERROR_BUFFER_OVERFLOW; ++round) {
      buffer.resize(size);
      status =
          GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                               reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status == ERROR_NO_DATA) return AdapterLists{};
    if (status != NO_ERROR) return failf("list adapters: error {}", status);
    AdapterLists lists;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK ||
          a->IfType == IF_TYPE_TUNNEL) {
        continue;
      }
      const std::string description = fromWide(a->Description);
      const std::string name(trimSpace(description));
      if (name.empty() || shouldSkipAdapter(name)) continue;
      if (a->IfType == IF_TYPE_IEEE80211 || isWirelessName(name)) {
        lists.wireless.push_back(name);
      } else {
        lists.wired.push_back(name);
      }
    }
    return lists;
  }
  Result<std::string> detectNicFromNetsh() override { return host_->detectNicFromNetsh(); }
  bool isWirelessAdapter(const std::string& name) override {
    return host_->isWirelessAdapter(name);
  }

 private:
  std::unique_ptr<NetworkAdapterSource> host_ = makeHostNetworkAdapterSource();
};

}  // namespace

std::unique_ptr<NetworkAdapterSource> makeIpHelperAdapterSource() {
  return std::make_unique<IpHelperAdapterSource>();
}

}  // namespace pelira
