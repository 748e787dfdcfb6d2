#include <windows.h>

#include "platform/file_copy.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/wide_text.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

TEST(AppendRestOfFileWindows, WriteFailureNamesTheTarget) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "a", "data");
  FilePtr in(openFileUtf8(dir.file("a"), "rb"));
  FilePtr readOnly(openFileUtf8(dir.file("a"), "rb"));
  ASSERT_TRUE(in && readOnly);
  std::vector<char> buffer(4096);

  auto result = appendRestOfFile(in.get(), dir.file("a"), readOnly.get(), "target", buffer);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "write target: " + windowsErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace pelira
