#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

// The one conversion between the program's UTF-8 and Windows' UTF-16, both ways.
TEST(Unicode, Utf8AndUtf16) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "C:\\ProgramData\\PeliraCloud", u"C:\\ProgramData\\PeliraCloud"},
      {"Chinese folder with a blank", "C:\\数据\\边缘 节点", u"C:\\数据\\边缘 节点"},
      {"account name", "C:\\Users\\张三", u"C:\\Users\\张三"},
      {"two- and three-byte forms", "é€", u"é€"},
      {"outside the basic plane: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"CJK extension B", "\xF0\xA0\x80\x80", u"\U00020000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.name;
    EXPECT_TRUE(isValidUtf8(c.utf8)) << c.name;
  }
}

// What is not UTF-8 becomes U+FFFD, one per maximal ill-formed part, and never an error.
TEST(Unicode, IllFormedUtf8IsReplaced) {
  const std::string r(kReplacementCharacter);
  struct Case {
    const char* name;
    std::string in;
    std::string valid;
  };
  const Case cases[] = {
      {"GBK bytes of 数据", "\xCA\xFD\xBE\xDD", r + r + r + r},
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"truncated three-byte form", "a\xE6\x95", "a" + r},
      {"truncated, then ASCII", "\xE6\x95z", r + "z"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes never in UTF-8", "\xFE\xFF", r + r},
      {"valid around invalid", "数\xFF据", "数" + r + "据"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(isValidUtf8(c.in)) << c.name;
    EXPECT_EQ(validUtf8(c.in), c.valid) << c.name;
    EXPECT_TRUE(isValidUtf8(validUtf8(c.in))) << c.name;
    EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(c.in)), c.valid) << c.name;
  }
}

TEST(Unicode, UnpairedSurrogatesAreReplaced) {
  const std::string r(kReplacementCharacter);
  EXPECT_EQ(utf8FromUtf16(u"a\xD800z"), "a" + r + "z");
  EXPECT_EQ(utf8FromUtf16(u"\xDC00"), r);
  EXPECT_EQ(utf8FromUtf16(u"\xD800"), r);
}

// A UTF-8 name reaches the file system whole, whatever the system's code page, and comes
// back as the same UTF-8.
TEST(Unicode, FileSystemNamesKeepEveryCharacter) {
  testing::TempDir tmp;
  const std::string base = pathUtf8(tmp.path());
  for (const std::string name : {"边缘 节点", "张三", "数据 目录", "\xF0\x9F\x98\x80 x"}) {
    SCOPED_TRACE(name);
    const std::string folder = base + "/" + name;
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(fsPath(folder), ec)) << ec.message();
    EXPECT_TRUE(std::filesystem::is_directory(fsPath(folder)));
    EXPECT_EQ(pathUtf8(fsPath(folder).filename()), name);

    std::FILE* file = openFileUtf8(folder + "/日志.log", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x", file);
    std::fclose(file);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder))) {
      found = found || pathUtf8(entry.path().filename()) == "日志.log";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(std::filesystem::file_size(fsPath(folder + "/日志.log")), 1u);
  }
}

}  // namespace
}  // namespace pelira
