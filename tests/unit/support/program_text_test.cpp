#include "support/program_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/unicode.hpp"

namespace pelira {
namespace {

// A stand-in for code page 936 that knows a few characters, the way Windows' decoder
// would read them (the hosts' real one is tested in platform/code_pages_windows_test).
std::string fakeGbk(std::string_view bytes) {
  static const std::map<std::string, std::string> kChars{
      {"\xCA\xFD", "数"}, {"\xBE\xDD", "据"}, {"\xB1\xDF", "边"}, {"\xD4\xB5", "缘"},
      {"\xBD\xDA", "节"}, {"\xB5\xE3", "点"}, {"\x81\x40", "丂"}};
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += bytes[i++];
      continue;
    }
    auto it = i + 1 < bytes.size() ? kChars.find(std::string(bytes.substr(i, 2))) : kChars.end();
    out += it == kChars.end() ? std::string(kReplacementCharacter) : it->second;
    i += it == kChars.end() ? 1 : 2;
  }
  return out;
}

// VBoxManage on a Chinese Windows: each line in the ANSI code page unless it is UTF-8.
TEST(ProgramText, EachLineIsUtf8OrTheCodePage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"valid UTF-8 kept", "Location:       C:\\数据\\边缘 节点\\zrvm1.vdi\r\n",
       "Location:       C:\\数据\\边缘 节点\\zrvm1.vdi\r\n"},
      {"GBK line decoded",
       "Location:       C:\\\xCA\xFD\xBE\xDD\\\xB1\xDF\xD4\xB5 \xBD\xDA\xB5\xE3\r\n",
       "Location:       C:\\数据\\边缘 节点\r\n"},
      {"mixed: ANSI text and an escaped UTF-8 value in one stream",
       "name=\"zrvm1\"\r\nSnapFldr=\"x\"\r\nCfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\n"
       "description=\"\xCA\xFD\xBE\xDD\"\r\n",
       "name=\"zrvm1\"\r\nSnapFldr=\"x\"\r\nCfgFile=\"C:\\\\数据\\\\zrvm1.vbox\"\r\n"
       "description=\"数据\"\r\n"},
      {"GBK trail byte that looks like ASCII", "\x81\x40\n", "丂\n"},
      {"question marks stay", "Location: C:\\?\\x.vdi\n", "Location: C:\\?\\x.vdi\n"},
      {"bytes neither UTF-8 nor the code page are replaced", "a\xFF\n",
       "a" + std::string(kReplacementCharacter) + "\n"},
      {"last line without its end", "ok\n\xCA\xFD", "ok\n数"},
  };
  for (const auto& c : cases) {
    const std::string text = decodeProgramText(c.bytes, fakeGbk);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_TRUE(isValidUtf8(text)) << c.name;
  }
}

// Without a code page (POSIX hosts) ill-formed bytes are only replaced.
TEST(ProgramText, NoCodePageOnlyReplaces) {
  EXPECT_EQ(decodeProgramText("数据\n\xCA\xFD\n", nullptr),
            "数据\n" + std::string(kReplacementCharacter) + kReplacementCharacter.data() + "\n");
  const CodePageDecoder throwing = [](std::string_view) -> std::string { throw 1; };
  EXPECT_TRUE(isValidUtf8(decodeProgramText("\xCA\xFD\n", throwing)));
}

// A pipe gives pieces: a line in a code page waits for its end, even split in the middle of
// a character; the plain ASCII start of a line (a progress bar) is handed on at once.
TEST(ProgramText, StreamDecodesWholeLines) {
  ProgramTextDecoder decoder(fakeGbk);
  EXPECT_EQ(decoder.feed("0%...10%..."), "0%...10%...");
  EXPECT_EQ(decoder.feed("20%...100%\r\nLocation: C:\\\xCA"), "20%...100%\r\nLocation: C:\\");
  EXPECT_EQ(decoder.feed("\xFD\xBE"), "");
  EXPECT_EQ(decoder.feed("\xDD\r\nCfgFile=\"C:\\\\\xE6\x95"), "数据\r\nCfgFile=\"C:\\\\");
  EXPECT_EQ(decoder.feed("\xB0\"\n"), "数\"\n");
  EXPECT_EQ(decoder.feed("\x81"), "");
  EXPECT_EQ(decoder.finish(), std::string(kReplacementCharacter));
  EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
}  // namespace pelira
