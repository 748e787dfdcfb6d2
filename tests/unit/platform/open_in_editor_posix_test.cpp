/*
 * Checks that a file is handed to xdg-open by its absolute path and that a failure to start comes
 * back to the caller. A fake runner records the call, so no editor opens.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/open_in_editor.hpp"
#include "support/fake_process_runner.hpp"

namespace pelira {
namespace {

TEST(OpenInTextEditor, OpensTheAbsolutePathWithXdgOpen) {
  // Relative names are resolved against the folder the test runs in, so the expected paths are
  // built from it and not written out.
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string file;
    std::string opened;
  };
  const Case cases[] = {
      {"/var/lib/pelira-cloud/install.log", "/var/lib/pelira-cloud/install.log"},
      {"logs/install.log", cwd + "/logs/install.log"},
      // Neither an option nor a URL once it is absolute.
      {"-v", cwd + "/-v"},
      {"https:install.log", cwd + "/https:install.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new runner for each case, so the count of one call below covers this case alone.
    testing::FakeProcessRunner runner;
    runner.expect(std::vector<std::string>{c.opened});

    auto status = openInTextEditor(runner, c.file);

    EXPECT_TRUE(status.has_value());
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, "xdg-open");
  }
}

TEST(OpenInTextEditor, ReturnsTheStartError) {
  testing::FakeProcessRunner runner;
  // The runner reports that the program could not start, and its text must arrive without
  // additions.
  runner.expect(testing::unstartable());

  auto status = openInTextEditor(runner, "/tmp/install.log");

  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "fork/exec xdg-open: no such file or directory");
}

}  // namespace
}  // namespace pelira
