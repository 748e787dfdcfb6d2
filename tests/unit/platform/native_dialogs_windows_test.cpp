// The message box belongs to a top-most window, so the browser's window in front cannot
// hide it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/native_dialogs.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {
namespace {

TEST(NativeMessageBox, HasATopMostOwnerAndAnswers) {
  wchar_t display[256];
  if (::GetEnvironmentVariableW(L"DISPLAY", display, 256) == 0) {
    GTEST_SKIP() << "Wine shows windows only with a display (windows_unit_platform_display)";
  }
  const std::string title = "提示 owner test";
  auto shown = std::async(std::launch::async, [&] { return showNativeMessageBox(title, "消息"); });
  // Waits for the box to appear; the guard only keeps a broken test from hanging.
  HWND box = nullptr;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (box == nullptr && std::chrono::steady_clock::now() < guard &&
         shown.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
    box = ::FindWindowW(L"#32770", toWide(title).c_str());
  }
  ASSERT_NE(box, nullptr) << "no message box appeared";
  HWND owner = ::GetWindow(box, GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_NE(::GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_NE(::GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(shown.get());
  EXPECT_FALSE(::IsWindow(owner)) << "the owner outlives its box";
}

}  // namespace
}  // namespace pelira
