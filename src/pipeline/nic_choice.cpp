#include "pipeline/nic_choice.hpp"

namespace pelira {

Result<std::string> GetNic(NetworkAdapterSource& adapters) {
  auto lists = adapters.queryAdapters();
  if (lists) {
    if (!lists->wired.empty()) return lists->wired.front();
    if (!lists->wireless.empty()) return lists->wireless.front();
  }
  // The fallback's own error is not passed on: the query's error says more.
  if (auto fallback = adapters.detectNicFallback()) return *fallback;
  if (!lists) return std::unexpected(lists.error());
  return fail("no suitable network adapter found");
}

}  // namespace pelira
