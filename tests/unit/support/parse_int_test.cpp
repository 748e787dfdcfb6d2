#include "support/parse_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pelira {
namespace {

TEST(ParseLeadingInt, ReadsTheNumberAtTheFront) {
  struct Case {
    const char* name;
    std::string in;
    std::int64_t want;
  };
  const Case cases[] = {
      {"plain", "120", 120},
      {"zero", "0", 0},
      {"negative", "-7", -7},
      {"plus sign", "+42", 42},
      {"leading blanks and tab", " \t 120", 120},
      {"carriage return alone is a blank", "\r5", 5},
      {"no-break space",
       "\xC2\xA0"
       "9",
       9},
      {"ideographic space",
       "\xE3\x80\x80"
       "8",
       8},
      {"trailing letters ignored", "42abc", 42},
      {"trailing blank and more ignored", "4 2", 4},
      {"trailing line break ignored", "42\n", 42},
      {"leading zeros", "007", 7},
      {"largest", "9223372036854775807", INT64_MAX},
      {"smallest", "-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto got = parseLeadingInt(c.in);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseLeadingInt, FailsWithTheReason) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"empty", "", "EOF"},
      {"blanks only", "   ", "EOF"},
      {"sign only", "-", "EOF"},
      {"letters", "abc", "expected integer"},
      {"sign then letter", "+x", "expected integer"},
      {"double sign", "--5", "expected integer"},
      {"decimal point first", ".5", "expected integer"},
      {"non-breaking text",
       "\xE2\x80\x8B"
       "5",
       "expected integer"},  // zero-width space
      {"line feed first", "\n120", "unexpected newline"},
      {"blank then line feed", " \n120", "unexpected newline"},
      {"CR LF first", "\r\n120", "unexpected newline"},
      {"too large", "9223372036854775808",
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"too small", "-9223372036854775809x",
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"far too large", "+123456789012345678901234567890",
       "strconv.ParseInt: parsing \"+123456789012345678901234567890\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = parseLeadingInt(c.in);
    ASSERT_FALSE(got.has_value()) << c.name << " read " << *got;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pelira
