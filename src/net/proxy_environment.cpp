/*
 * Picks a proxy by URL scheme, and the bypass list, through the caller's lookup function.
 */
#include "net/proxy_environment.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

std::string firstSet(const EnvLookup& lookup, const std::string& upper, const std::string& lower) {
  for (const auto* name : {&upper, &lower}) {
    auto value = lookup(*name);
    // An empty upper-case variable does not hide a lower-case one that is set.
    if (value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

ProxyChoice proxyFromEnvironment(std::string_view scheme, const EnvLookup& lookup) {
  ProxyChoice choice;
  if (equalsIgnoringCase(scheme, "http")) {
    choice.proxy = firstSet(lookup, "HTTP_PROXY", "http_proxy");
  } else if (equalsIgnoringCase(scheme, "https")) {
    choice.proxy = firstSet(lookup, "HTTPS_PROXY", "https_proxy");
  }
  // Looked up for any scheme, so it can be filled while proxy is empty.
  choice.noProxy = firstSet(lookup, "NO_PROXY", "no_proxy");
  return choice;
}

}  // namespace pelira
