#pragma once
// The host's network adapters, as the network step and the status query choose among
// them. The names are those VirtualBox takes for bridging on this host.

#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

// Physical, enabled adapters, each list in the order the host reports them: only the
// connected ones while any is connected. Names the skip list rejects are not in either list.
struct AdapterLists {
  std::vector<std::string> wired;
  std::vector<std::string> wireless;
};

class NetworkAdapterSource {
 public:
  virtual ~NetworkAdapterSource() = default;
  // The host's physical, enabled adapters, split into wired and wireless; fails when the
  // host cannot be asked.
  virtual Result<AdapterLists> queryAdapters() = 0;
  // The first connected interface by the host's second listing (not filtered for
  // physical adapters), by name words and interface types only, never by a display
  // language's words; fails when there is none or the listing cannot be had.
  virtual Result<std::string> detectNicFallback() = 0;
  // Whether the named adapter counts as wireless. The name's words decide, plus whatever
  // the host knows about the adapter beyond its name.
  virtual bool isWirelessAdapter(const std::string& name) = 0;
};

}  // namespace pelira
