#include "support/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace pelira {
namespace {

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(toLowerAscii("Invalid Machine STATE: 0x1 É"), "invalid machine state: 0x1 É");
  EXPECT_TRUE(equalsIgnoringCase("ZRVM1", "zrvm1"));
  EXPECT_FALSE(equalsIgnoringCase("zrvm1", "zrvm10"));
  EXPECT_FALSE(equalsIgnoringCase("[", "{"));  // 0x5B and 0x7B differ by the case bit
  EXPECT_TRUE(
      containsIgnoringCase("error: Invalid machine state: paused", "INVALID MACHINE STATE"));
  EXPECT_FALSE(containsIgnoringCase("machine state", "invalid machine state"));
  EXPECT_TRUE(containsIgnoringCase("anything", ""));
}

TEST(Text, Trimming) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view ascii;
    std::string_view full;
  };
  const Case cases[] = {
      {"plain", "abc", "abc", "abc"},
      {"blanks", " \t\r\nabc \v\f", "abc", "abc"},
      {"only space", " \n ", "", ""},
      {"empty", "", "", ""},
      {"no-break and ideographic",
       "\xC2\xA0"
       "a b\xE3\x80\x80",
       "\xC2\xA0"
       "a b\xE3\x80\x80",
       "a b"},
      {"mixed", " \xE2\x80\x89 x\xC2\x85 ", "\xE2\x80\x89 x\xC2\x85", "x"},
      {"inner space kept", "a  b", "a  b", "a  b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimAsciiSpace(c.in), c.ascii) << c.name;
    EXPECT_EQ(trimSpace(c.in), c.full) << c.name;
  }
}

TEST(Text, SystemErrorTextIsLowerCased) {
  EXPECT_EQ(systemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(systemErrorText(std::make_error_code(std::errc::permission_denied)),
            "permission denied");
}

}  // namespace
}  // namespace pelira
