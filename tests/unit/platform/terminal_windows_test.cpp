// The windowed program joining the console it was started from.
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

// Started with this variable set, this test program only joins its parent's console and
// ends: 10 when its standard output then is that console, 20 when it joined none, 30 when
// it joined one but its output does not go there.
constexpr char kChildVariable[] = "PELIRA_CONSOLE_TEST_CHILD";

const bool kPlayedChild = [] {
  wchar_t value[4];
  if (::GetEnvironmentVariableW(toWide(kChildVariable).c_str(), value, 4) != 1) return false;
  joinParentConsole();
  DWORD mode = 0;
  if (::GetConsoleCP() == 0) ::ExitProcess(20);
  ::ExitProcess(::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 10 : 30);
}();

TEST(JoinParentConsole, AProgramStartedWithoutAConsoleWritesIntoItsParents) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine's headless consoles let no detached child join them";
  }
  testing::EnvGuard env{{kChildVariable, "1"}};
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self.has_value());
  const bool made = ::AllocConsole() != 0;
  // As a windowed program starts: no console of its own, no standard handles.
  EXPECT_EQ(testing::runToExit(nullptr, L"\"" + toWide(*self) + L"\"", DETACHED_PROCESS), 10u);
  if (made) ::FreeConsole();
}

}  // namespace
}  // namespace pelira
