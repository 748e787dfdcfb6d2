// The headers every answer carries.

#include <gtest/gtest.h>

#include "shell/page_headers.hpp"

namespace pelira::testing {
namespace {

TEST(PageHeaders, PolicyRunsOnlyOurScriptsAndAllowsNoFramingFormsOrForeignConnections) {
  const std::string policy = contentSecurityPolicy();
  for (const char* directive :
       {"default-src 'self'", "script-src 'self';", "connect-src 'self'", "base-uri 'none'",
        "form-action 'none'", "frame-ancestors 'none'", "object-src 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(contentSecurityPolicy("n0nce").find("script-src 'self' 'nonce-n0nce';"),
            std::string::npos);
}

TEST(PageHeaders, AllFourAreThere) {
  const auto headers = pageSecurityHeaders();
  auto value = [&](const std::string& name) {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(value("Content-Security-Policy"), contentSecurityPolicy());
  EXPECT_EQ(value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(value("X-Frame-Options"), "DENY");
}

}  // namespace
}  // namespace pelira::testing
