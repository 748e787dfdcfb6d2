/*
 * Takes the adapter lists from the IP Helper API alone and leaves the fallback choice and the
 * wireless test to the host's own source.
 */
#include "platform/ip_helper_adapters.hpp"

#include "platform/host.hpp"
#include "platform/nic_names.hpp"
#include "platform/windows/ip_helper_table.hpp"

namespace pelira {
namespace {

class IpHelperAdapterSource final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    auto adapters = listIpHelperAdapters();
    // A failed listing is passed on as it is; host_ is not asked instead.
    if (!adapters) return std::unexpected(adapters.error());
    return sortAdapters(upAdapters(*adapters));
  }
  Result<std::string> detectNicFallback() override { return host_->detectNicFallback(); }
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
