/*
 * Opens one file in turn with the modes a caller may pass and checks the resulting bytes and error
 * texts, which are the same on every host. The steps build on each other, so their order matters.
 */
#include "platform/guarded_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(GuardedFile, ModesBehaveAsFopens) {
  TempDir tmp;
  const std::string path = tmp.file("f");
  // Returns the error text, or "" once written. The reads below rely on the text having reached
  // the file by the time `opened` goes out of scope.
  const auto put = [&](const char* mode, const std::string& text) {
    auto opened = openGuardedFile(path, mode);
    if (!opened) return opened.error().message();
    std::fputs(text.c_str(), opened->get());
    return std::string();
  };
  EXPECT_EQ(put("wbx", "one\n"), "");
  EXPECT_EQ(put("wbx", "two"), "open " + path + ": file exists");
  EXPECT_EQ(put("ab", "+"), "");
  // "two" is absent, so the refused "wbx" left the first line alone, and "ab" added its "+" after
  // it.
  EXPECT_EQ(readFile(path), "one\n+") << "binary: no CR added";
  EXPECT_EQ(put("wb", "new"), "");
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(openGuardedFile(tmp.file("missing"), "rb").error().message(),
            "open " + tmp.file("missing") + ": no such file or directory");
  EXPECT_EQ(openGuardedFile(path, "r+").error().message(),
            "open " + path + ": unsupported mode r+");
}

}  // namespace
}  // namespace pelira
