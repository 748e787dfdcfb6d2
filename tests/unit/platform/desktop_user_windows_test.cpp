#include <windows.h>

#include <gtest/gtest.h>

#include "platform/desktop_user.hpp"
#include "support/map_environment.hpp"

namespace pelira {
namespace {

// The tests run as the desktop's own user (under Wine the shell, where one answers, is this
// account's; elsewhere it is the signed-in user's): nobody else to serve, so the launch
// file and the browser stay this account's, as before.
TEST(DesktopUserWindows, TheDesktopsOwnUserOrNoShellMeansNoOtherAccount) {
  testing::MapEnvironment environment;
  EXPECT_FALSE(desktopUser(environment).has_value());
  ::testing::Test::RecordProperty("shell_window", ::GetShellWindow() != nullptr ? "yes" : "no");
}

}  // namespace
}  // namespace pelira
