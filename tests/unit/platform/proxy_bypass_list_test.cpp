/*
 * Checks how a comma-separated no-proxy list becomes a WinHTTP bypass list: names also cover their
 * subdomains, IP addresses stand alone, blank entries vanish and "*" replaces everything.
 */
#include "platform/proxy_bypass_list.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(WinHttpBypassList, EachHostAndTheNamesBelowIt) {
  const struct {
    const char* noProxy;
    const char* bypass;
  } cases[] = {
      {"", ""},
      {"example.org", "example.org;*.example.org"},
      {"example.org, .internal ,127.0.0.1,::1",
       "example.org;*.example.org;internal;*.internal;127.0.0.1;::1"},
      {",, ,", ""},
      {"a.example,*", "*"},
  };
  for (const auto& c : cases) EXPECT_EQ(winHttpBypassList(c.noProxy), c.bypass) << c.noProxy;
}

}  // namespace
}  // namespace pelira
