// The boot task's action as the system's command interpreter runs it: the VirtualBox folder
// set for the tool, and every argument arriving whole, whatever the paths hold.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_self.hpp"
#include "platform/scheduled_task.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/env_guard.hpp"
#include "support/own_process_windows.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

// This test program stands in for VBoxManage: started with the variable below set, it
// writes what it was given to the file the other variable names, and ends.
constexpr char kChildVariable[] = "PELIRA_TASK_TEST_CHILD";
constexpr char kOutVariable[] = "PELIRA_TASK_TEST_OUT";

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024];
  DWORD n = ::GetEnvironmentVariableW(name, value, 1024);
  return n == 0 || n >= 1024 ? L"<unset>" : std::wstring(value, n);
}

const bool kPlayedTool = [] {
  if (variable(toWide(kChildVariable).c_str()) != L"1") return false;
  std::string seen = "VBOX_USER_HOME=" + fromWide(variable(L"VBOX_USER_HOME"));
  for (const auto& arg : testing::ownArguments()) seen += "\n[" + arg + "]";
  HANDLE out = ::CreateFileW(variable(toWide(kOutVariable).c_str()).c_str(), GENERIC_WRITE, 0,
                             nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(out, seen.data(), static_cast<DWORD>(seen.size()), &written, nullptr);
  ::CloseHandle(out);
  ::ExitProcess(0);
}();

// Runs the action as the scheduler would: %SystemRoot% expanded, the arguments as written.
DWORD runAction(const TaskAction& action) {
  wchar_t command[MAX_PATH];
  ::ExpandEnvironmentStringsW(toWide(action.command).c_str(), command, MAX_PATH);
  return testing::runToExit(
      command, L"\"" + std::wstring(command) + L"\" " + toWide(action.arguments), CREATE_NO_WINDOW);
}

TEST(ScheduledTaskWindows, TheInterpreterSetsTheFolderAndPassesTheArgumentsWhole) {
  testing::TempDir tmp;
  const std::string toolDir = testing::inDir(tmp.str(), "V&B (x) ^ 工具");
  std::filesystem::create_directories(fsPath(toolDir));
  const auto self = currentExecutablePath();
  ASSERT_TRUE(self.has_value());
  AutostartTarget target;
  target.vmName = "zrvm1 & (节点)";
  target.vboxManagePath = testing::inDir(toolDir, "VBoxManage.exe");
  target.vboxUserHome = testing::inDir(tmp.str(), "软件 & ^ !x!");
  std::filesystem::copy_file(fsPath(*self), fsPath(target.vboxManagePath));
  const std::string seen = tmp.file("seen.txt");
  testing::EnvGuard env{{kChildVariable, "1"}, {kOutVariable, seen}};
  auto action = scheduledTaskAction(target);
  ASSERT_TRUE(action) << action.error().message();

  EXPECT_EQ(runAction(*action), 0u);

  EXPECT_EQ(testing::readFile(seen), "VBOX_USER_HOME=" + target.vboxUserHome +
                                         "\n[startvm]\n[zrvm1 & (节点)]\n[--type]\n[headless]");
}

}  // namespace
}  // namespace pelira
