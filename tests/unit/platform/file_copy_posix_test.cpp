#include "platform/file_copy.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "unbuffered_file.hpp"

namespace pelira {
namespace {

using testing::openUnbuffered;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(AppendRestOfFile, FallsBackToTheBufferWhereTheSystemCannotCopy) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string body = "through a pipe, which the kernel copy refuses";
  ASSERT_EQ(::write(fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(fds[1]);
  FilePtr in(::fdopen(fds[0], "rb"));
  std::setvbuf(in.get(), nullptr, _IONBF, 0);
  auto out = openUnbuffered(dir.file("out"), "wb");
  std::vector<char> buffer(7);  // several rounds of the loop
  ASSERT_TRUE(appendRestOfFile(in.get(), "pipe", out.get(), dir.file("out"), buffer));
  out.reset();
  EXPECT_EQ(readFile(dir.path() / "out"), body);
}

TEST(AppendRestOfFile, WriteFailureNamesTheTarget) {
  TempDir dir;
  writeFile(dir.path() / "a", "data");
  auto in = openUnbuffered(dir.file("a"), "rb");
  auto readOnly = openUnbuffered(dir.file("a"), "rb");
  std::vector<char> buffer(4096);
  auto result = appendRestOfFile(in.get(), dir.file("a"), readOnly.get(), "target", buffer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "write target: bad file descriptor");
}

}  // namespace
}  // namespace pelira
