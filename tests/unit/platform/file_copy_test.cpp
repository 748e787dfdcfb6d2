#include "platform/file_copy.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "unbuffered_file.hpp"

namespace pelira {
namespace {

using testing::openUnbuffered;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(AppendRestOfFile, AppendsFilesOneAfterAnother) {
  TempDir dir;
  const std::string big(300 * 1024 + 3, 'x');
  writeFile(dir.path() / "a", "head-");
  writeFile(dir.path() / "b", big);
  auto out = openUnbuffered(dir.file("out"), "wb");
  std::vector<char> buffer(4096);
  for (const char* name : {"a", "b", "a"}) {
    auto in = openUnbuffered(dir.file(name), "rb");
    ASSERT_TRUE(appendRestOfFile(in.get(), dir.file(name), out.get(), dir.file("out"), buffer));
  }
  out.reset();
  EXPECT_EQ(readFile(dir.path() / "out"), "head-" + big + "head-");
}

}  // namespace
}  // namespace pelira
