#include "net/proxy_environment.hpp"

#include <map>

#include <gtest/gtest.h>

namespace pelira {
namespace {

struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* scheme;
  ProxyChoice want;
};

TEST(ProxyFromEnvironment, PicksOnlyTheThreeVariablesUpperCaseFirst) {
  const ProxyCase cases[] = {
      {"nothing set", {}, "http", {"", ""}},
      {"upper-case http", {{"HTTP_PROXY", "p:1"}}, "http", {"p:1", ""}},
      {"lower-case http", {{"http_proxy", "p:2"}}, "http", {"p:2", ""}},
      {"upper wins over lower",
       {{"HTTP_PROXY", "up:1"}, {"http_proxy", "low:1"}},
       "http",
       {"up:1", ""}},
      {"empty upper falls to lower",
       {{"HTTP_PROXY", ""}, {"http_proxy", "low:1"}},
       "http",
       {"low:1", ""}},
      {"https uses HTTPS_PROXY",
       {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:1"}},
       "https",
       {"s:1", ""}},
      {"https ignores HTTP_PROXY", {{"HTTP_PROXY", "h:1"}}, "https", {"", ""}},
      {"scheme letter case", {{"https_proxy", "s:2"}}, "HTTPS", {"s:2", ""}},
      {"ALL_PROXY is not consulted",
       {{"ALL_PROXY", "a:1"}, {"all_proxy", "a:2"}},
       "http",
       {"", ""}},
      {"NO_PROXY carried",
       {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "example.org,10.0.0.1"}},
       "http",
       {"h:1", "example.org,10.0.0.1"}},
      {"lower-case no_proxy", {{"no_proxy", "*"}}, "http", {"", "*"}},
      {"other schemes get no proxy", {{"HTTP_PROXY", "h:1"}}, "ftp", {"", ""}},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(proxyFromEnvironment(c.scheme, lookup), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pelira
