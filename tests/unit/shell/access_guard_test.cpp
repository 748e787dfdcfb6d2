#include "shell/browser/access_guard.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(AccessGuard, AcceptsOnlyThisServersLoopbackNames) {
  const int port = 43117;
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:43117", true},
      {"localhost:43117", true},
      {"LocalHost:43117", true},
      {"127.0.0.1", true},
      {"localhost", true},
      {"127.0.0.1:43118", false},  // another server's port
      {"localhost:", false},
      {"localhost:43117x", false},
      {"evil.example:43117", false},  // a rebound name
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example:43117", false},
      {"[::1]:43117", false},  // not where this server listens
      {"0.0.0.0:43117", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) {
    EXPECT_EQ(isLoopbackHost(host, port), allowed) << host;
  }
}

TEST(AccessGuard, TokenMustMatchExactly) {
  EXPECT_TRUE(tokenMatches("0123abcd", "0123abcd"));
  EXPECT_FALSE(tokenMatches("0123abcD", "0123abcd"));
  EXPECT_FALSE(tokenMatches("0123abc", "0123abcd"));
  EXPECT_FALSE(tokenMatches("0123abcde", "0123abcd"));
  EXPECT_FALSE(tokenMatches("", "0123abcd"));
  EXPECT_FALSE(tokenMatches("", ""));  // a shell without a token lets nobody in
}

TEST(AccessGuard, TokensAreLongHexAndFreshEachTime) {
  auto first = newAccessToken();
  auto second = newAccessToken();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace pelira
