// The one-time launch code and the session it is traded for.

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
  EXPECT_TRUE(sessions.admit(*session));
  EXPECT_FALSE(sessions.redeem(*code)) << "a code is good once";
  EXPECT_FALSE(sessions.admit(*code));
  EXPECT_FALSE(sessions.admit(""));

  auto late = sessions.issueCode();
  ASSERT_TRUE(late);
  clock.advance(BrowserSessions::kCodeLifetime + std::chrono::seconds(1));
  EXPECT_FALSE(sessions.redeem(*late)) << "an expired code opens nothing";
  EXPECT_TRUE(sessions.admit(*session)) << "sessions already open stay open";

  auto first = sessions.issueCode();
  auto second = sessions.issueCode();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(sessions.redeem(*first)) << "a newer code voids the one before";
  EXPECT_TRUE(sessions.redeem(*second));
}

TEST(BrowserSessions, ASessionLivesWhileItsPageIsThereAndNoLongerThanItsLifetime) {
  FakeClock clock;
  BrowserSessions sessions(clock);
  auto open = [&] {
    auto code = sessions.issueCode();
    return code ? sessions.redeem(*code).value_or("") : "";
  };
  const std::string quiet = open();
  const std::string calling = open();
  const std::string streaming = open();
  sessions.streamOpened(streaming);
  for (int i = 0; i < 4; ++i) {
    clock.advance(BrowserSessions::kIdleLifetime / 2);
    EXPECT_TRUE(sessions.admit(calling));
  }
  EXPECT_FALSE(sessions.admit(quiet));
  EXPECT_FALSE(sessions.admit(quiet)) << "an ended session stays ended";
  EXPECT_TRUE(sessions.admit(streaming));

  // The stream closed: from then on the page has its idle time like any other.
  sessions.streamClosed(streaming);
  clock.advance(BrowserSessions::kIdleLifetime - std::chrono::seconds(1));
  EXPECT_TRUE(sessions.admit(streaming));

  clock.advance(BrowserSessions::kMaxLifetime);
  EXPECT_FALSE(sessions.admit(calling));
  EXPECT_FALSE(sessions.admit(streaming));
}

}  // namespace
}  // namespace pelira::testing
