// Letting go of a console that is ours alone, under the system's own console rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process_self.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/env_guard.hpp"
#include "support/own_process_windows.hpp"

namespace pelira {
namespace {

// Started with this variable set, this test program only asks to let its console go and
// ends: 10 when it let one go and has none left, 20 when it kept it, 30 when it let one go
// and still has one.
constexpr char kChildVariable[] = "PELIRA_CONSOLE_TEST_CHILD";

const bool kPlayedChild = [] {
  wchar_t value[4];
  if (::GetEnvironmentVariableW(toWide(kChildVariable).c_str(), value, 4) != 1) return false;
  const bool released = releaseOwnConsole();
  ::ExitProcess(!released ? 20 : ::GetConsoleWindow() == nullptr ? 10 : 30);
}();

DWORD runChild(DWORD flags) {
  const auto self = currentExecutablePath();
  if (!self) return 1;
  return testing::runToExit(nullptr, L"\"" + toWide(*self) + L"\"", flags);
}

TEST(ReleaseOwnConsole, OnlyAConsoleOfItsOwnIsLetGo) {
  testing::EnvGuard env{{kChildVariable, "1"}};
  // As after a double-click: a console made for the program alone.
  EXPECT_EQ(runChild(CREATE_NEW_CONSOLE), 10u);
  // As from cmd: the console is this test's too (one made for it when it has none).
  const bool made = ::AllocConsole() != 0;
  EXPECT_EQ(runChild(0), 20u);
  if (made) ::FreeConsole();
}

}  // namespace
}  // namespace pelira
