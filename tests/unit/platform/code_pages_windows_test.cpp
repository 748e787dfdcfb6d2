#include "platform/code_pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/unicode.hpp"

namespace pelira {
namespace {

// `ctest --preset windows` runs Wine in zh_CN: the code pages are those of a Chinese
// Windows, whatever this program's own (UTF-8, by its manifest) would say.
TEST(CodePagesWindows, TheSuiteRunsAsAChineseWindows) {
  EXPECT_EQ(systemAnsiCodePage(), 936u) << "run the Windows suite with ctest --preset windows";
  EXPECT_EQ(consoleCodePage(), 936u);
}

// Other programs' output in the code page they wrote it in.
TEST(CodePagesWindows, OutputIsReadFromItsCodePage) {
  struct Case {
    const char* name;
    OutputEncoding encoding;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"VBoxManage, valid UTF-8", OutputEncoding::AnsiCodePage, "C:\\数据\\边缘 节点\r\n",
       "C:\\数据\\边缘 节点\r\n"},
      {"VBoxManage, GBK", OutputEncoding::AnsiCodePage,
       "Location:       C:\\\xCA\xFD\xBE\xDD\\\xB1\xDF\xD4\xB5 \xBD\xDA\xB5\xE3\r\n",
       "Location:       C:\\数据\\边缘 节点\r\n"},
      {"VBoxManage, mixed", OutputEncoding::AnsiCodePage,
       "name=\"\xCA\xFD\xBE\xDD\"\r\nCfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\n",
       "name=\"数据\"\r\nCfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\n"},
      {"VBoxManage, what 936 lacks came as ?", OutputEncoding::AnsiCodePage,
       "Location:       C:\\\xCA\xFD\xBE\xDD?\\x.vdi\r\n", "Location:       C:\\数据?\\x.vdi\r\n"},
      {"Cyrillic in 936 (a Russian message)", OutputEncoding::AnsiCodePage, "\xA7\xAE\xA7\xD1\n",
       "Ма\n"},
      {"schtasks, GBK", OutputEncoding::ConsoleCodePage,
       "\xB4\xED\xCE\xF3: \xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3\r\n", "错误: 拒绝访问。\r\n"},
      {"Raw only replaces", OutputEncoding::Raw, "\xCA\xFD",
       std::string(kReplacementCharacter) + std::string(kReplacementCharacter)},
  };
  for (const auto& c : cases) {
    const std::string text = textFromProgram(c.bytes, c.encoding);
    EXPECT_EQ(text, c.text) << c.name;
  }
}

// Bytes that fit no code page come out as valid UTF-8, never as an error.
TEST(CodePagesWindows, BrokenBytesNeverFail) {
  for (const std::string bytes :
       {"\xFF\xFE\r\n", "ok \x80\n", "\xCA", "\xCA\xFD\xBE", "\x81\x30"}) {
    for (OutputEncoding encoding :
         {OutputEncoding::AnsiCodePage, OutputEncoding::ConsoleCodePage}) {
      EXPECT_TRUE(isValidUtf8(textFromProgram(bytes, encoding))) << bytes;
    }
  }
}

}  // namespace
}  // namespace pelira
