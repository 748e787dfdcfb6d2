/*
 * Checks that the host's text editor gets the file's absolute path, including a name with Chinese
 * characters. A fake runner records the call, so no window opens.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/open_in_editor.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/fake_process_runner.hpp"
#include "support/host_expectations.hpp"

namespace pelira {
namespace {

TEST(OpenInTextEditorWindows, OpensTheAbsolutePathInNotepad) {
  // The native path is wide text here; converting it with fromWide avoids path::string(), which
  // would go through the system's code page and could lose characters.
  const std::string cwd = fromWide(std::filesystem::current_path().native());
  struct Case {
    std::string file;
    std::string opened;
  };
  // An absolute path passes unchanged, while a relative one gets the current folder and a
  // backslash in front.
  const Case cases[] = {
      {R"(C:\ProgramData\PeliraCloud\install.log)", R"(C:\ProgramData\PeliraCloud\install.log)"},
      {R"(logs\安装.log)", cwd + R"(\logs\安装.log)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::FakeProcessRunner runner;
    runner.expect(std::vector<std::string>{c.opened});

    auto status = openInTextEditor(runner, c.file);

    EXPECT_TRUE(status.has_value());
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, testing::hostTextEditor());
  }
}

}  // namespace
}  // namespace pelira
