#pragma once
// Which proxy a download uses: only HTTP_PROXY, HTTPS_PROXY and NO_PROXY (each also in
// lower case) count; the upper-case name wins when both are set and not empty.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelira {

struct ProxyChoice {
  std::string proxy;    // "" for a direct connection
  std::string noProxy;  // hosts that bypass the proxy, as NO_PROXY lists them
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// A variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The proxy for a URL of this scheme ("http" or "https", any letter case); other schemes
// get none.
ProxyChoice proxyFromEnvironment(std::string_view scheme, const EnvLookup& lookup);

}  // namespace pelira
