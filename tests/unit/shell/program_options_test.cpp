#include "shell/program_options.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  ProgramOptions expected;
};

TEST(ProgramOptions, ParsesEachAcceptedForm) {
  const OptionsCase cases[] = {
      {"none", {}, {}},
      {"browser", {"--browser"}, {.browser = true}},
      {"port apart", {"--browser", "--port", "8123"}, {.browser = true, .port = 8123}},
      {"port joined", {"--port=0", "--browser"}, {.browser = true, .port = 0}},
      {"no open", {"--browser", "--no-open"}, {.browser = true, .openBrowser = false}},
      {"port without browser", {"--port", "65535"}, {.port = 65535}},
      {"demo", {"--demo", "--browser"}, {.browser = true, .demo = true}},
      // Arguments that are not ours change nothing; ours around them still count.
      {"capitalised version word", {"Version"}, {}},
      {"unknown option", {"--window"}, {}},
      {"stray word", {"--browser", "extra"}, {.browser = true}},
      {"ours after others", {"anything", "--bogus", "--no-open"}, {.openBrowser = false}},
      {"a look-alike of ours", {"--browser=yes", "--ports", "1"}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseProgramOptions(c.args);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->browser, c.expected.browser) << c.name;
    EXPECT_EQ(parsed->port, c.expected.port) << c.name;
    EXPECT_EQ(parsed->openBrowser, c.expected.openBrowser) << c.name;
    EXPECT_EQ(parsed->demo, c.expected.demo) << c.name;
  }
}

TEST(ProgramOptions, RejectsAPortItCannotUse) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--port"}, "--port needs a number"},
      {{"--port", "abc"}, "invalid port: abc"},
      {{"Version", "--port", "abc"}, "invalid port: abc"},
      {{"--port", "65536"}, "invalid port: 65536"},
      {{"--port", "-1"}, "invalid port: -1"},
      {{"--port", "80x"}, "invalid port: 80x"},
      {{"--port="}, "invalid port: "},
  };
  for (const auto& [args, message] : cases) {
    auto parsed = parseProgramOptions(args);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

}  // namespace
}  // namespace pelira
