#include "cli/cli_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelira {
namespace {

using Args = std::vector<std::string>;

TEST(CliArgumentsTest, CommandsAreRecognisedOnlyAsTheFirstArgument) {
  EXPECT_TRUE(isCliCommand({"install"}));
  EXPECT_TRUE(isCliCommand({"status", "--json"}));
  EXPECT_FALSE(isCliCommand({}));
  EXPECT_FALSE(isCliCommand({"--browser"}));
  EXPECT_FALSE(isCliCommand({"--demo", "install"}));
  EXPECT_FALSE(isCliCommand({"Install"}));
  EXPECT_FALSE(isCliCommand({"whatever"})) << "anything else still starts the window";
}

TEST(CliArgumentsTest, InstallTakesTheFormAndItsSwitches) {
  auto parsed =
      parseCliArguments({"install", "--app-path", "/srv/p", "--disk-path=/srv/d", "--disk-size",
                         "120", "--pre-format", "--uid", "42", "--json", "--demo"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->kind, CliCommandKind::Install);
  EXPECT_EQ(parsed->appPath, "/srv/p");
  EXPECT_EQ(parsed->diskPath, "/srv/d");
  EXPECT_EQ(parsed->diskSize, "120");
  EXPECT_TRUE(parsed->preFormat);
  EXPECT_EQ(parsed->uid, "42");
  EXPECT_TRUE(parsed->json);
  EXPECT_TRUE(parsed->demo);

  auto status = parseCliArguments({"status"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, CliCommandKind::Status);
  EXPECT_EQ(status->appPath, "");
  auto bundle = parseCliArguments({"diagnostics", "--output", "C:\\out\\d.zip"});
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->output, "C:\\out\\d.zip");
}

TEST(CliArgumentsTest, UsageErrorsNameTheProblem) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"install", "--disk-path", "/d", "--disk-size", "1"}, "install needs --app-path"},
      {{"install", "--app-path", "/a", "--disk-size", "1"}, "install needs --disk-path"},
      {{"install", "--app-path", "/a", "--disk-path", "/d"}, "install needs --disk-size"},
      {{"install", "--app-path", "/a", "--disk-path", "/d", "--disk-size", "12GB"},
       "--disk-size must be a whole number of GB: 12GB"},
      {{"install", "--app-path", "/a", "--disk-path", "/d", "--disk-size", "-5"},
       "--disk-size must be a whole number of GB: -5"},
      {{"install", "--app-path"}, "--app-path needs a value"},
      {{"install", "--app-path="}, "--app-path needs a value"},
      {{"install", "--colour"}, "unknown option --colour"},
      {{"install", "--json=yes"}, "--json takes no value"},
      {{"install", "--output", "x.zip"}, "install does not take --output"},
      {{"uninstall"}, "uninstall needs --app-path"},
      {{"uninstall", "--app-path", "/a", "--disk-size", "3"},
       "uninstall does not take --disk-size"},
      {{"status", "--pre-format"}, "status does not take --pre-format"},
      {{"diagnostics"}, "diagnostics needs --output"},
      {{"diagnostics", "--output", "d.zip", "--json"}, "diagnostics does not take --json"},
      {{"status", "extra"}, "unexpected argument extra"},
  };
  for (const auto& c : cases) {
    auto parsed = parseCliArguments(c.args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace pelira
