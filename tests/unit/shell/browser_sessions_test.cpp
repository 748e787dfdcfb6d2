// The one-time launch code and the session cookie it is traded for.

#include <gtest/gtest.h>

#include "shell/browser/browser_sessions.hpp"
#include "support/fake_clock.hpp"

namespace pelira::testing {
namespace {

TEST(BrowserSessions, ACodeOpensOneSessionOnceAndOnlyWhileFresh) {
  FakeClock clock;
  BrowserSessions sessions(clock);
  auto code = sessions.issueCode();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 32u);

  EXPECT_FALSE(sessions.redeem("not-the-code"));
  auto session = sessions.redeem(*code);
  ASSERT_TRUE(session);
  EXPECT_NE(*session, *code);
  EXPECT_TRUE(sessions.isSession(*session));
  EXPECT_FALSE(sessions.redeem(*code)) << "a code is good once";
  EXPECT_FALSE(sessions.isSession(*code));
  EXPECT_FALSE(sessions.isSession(""));

  auto late = sessions.issueCode();
  ASSERT_TRUE(late);
  clock.advance(BrowserSessions::kCodeLifetime + std::chrono::seconds(1));
  EXPECT_FALSE(sessions.redeem(*late)) << "an expired code opens nothing";
  EXPECT_TRUE(sessions.isSession(*session)) << "sessions already open stay open";

  auto first = sessions.issueCode();
  auto second = sessions.issueCode();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(sessions.redeem(*first)) << "a newer code voids the one before";
  EXPECT_TRUE(sessions.redeem(*second));
}

TEST(BrowserSessions, CookieIsHttpOnlyStrictAndForTheWholePage) {
  EXPECT_EQ(sessionCookie("abc"), "pelira_session=abc; HttpOnly; SameSite=Strict; Path=/");
}

TEST(BrowserSessions, SessionIsFoundInACookieHeader) {
  struct Case {
    const char* header;
    const char* session;
  };
  const Case cases[] = {
      {"pelira_session=abc", "abc"},
      {"other=1; pelira_session=abc; more=2", "abc"},
      {"xpelira_session=abc", ""},
      {"pelira_sessionx=abc", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionFromCookieHeader(c.header), c.session) << c.header;
}

}  // namespace
}  // namespace pelira::testing
