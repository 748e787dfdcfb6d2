#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {
namespace {

// How the system itself splits a command line.
std::vector<std::string> splitBySystem(const std::string& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(toWide(line).c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < count; ++i) args.push_back(fromWide(argv[i]));
  ::LocalFree(argv);
  return args;
}

TEST(CommandLineWindows, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* arg;
    const char* written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"(C:\dir\file.txt)", R"(C:\dir\file.txt)"},
      {"--bridgeadapter1=Ethernet 2", R"("--bridgeadapter1=Ethernet 2")"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(trail\)", R"(trail\)"},  // no quotes, so the backslash is literal
      {R"(a b\)", R"("a b\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(\\server\share dir\)", R"("\\server\share dir\\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.written);
  }
}

TEST(CommandLineWindows, TheSystemSplitsItBackIntoTheSameArguments) {
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         R"("quoted")",
                                         R"(a\b)",
                                         R"(trail\)",
                                         R"(trail space\ )",
                                         R"(\\"mixed\\)",
                                         "中文 ü",
                                         R"(C:\Program Files\Oracle\)",
                                         " ",
                                         "\"",
                                         "\\"};
  const std::string program = R"(C:\Program Files\tool.exe)";

  auto split = splitBySystem(buildCommandLine(program, args));

  ASSERT_EQ(split.size(), args.size() + 1);
  EXPECT_EQ(split[0], program);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(split[i + 1], args[i]) << i;
}

}  // namespace
}  // namespace pelira
