/*
 * Checks how posix::lookPath turns a program name into a file, using small scripts in temporary
 * folders. Each case sets PATH through an EnvGuard for one lookup and compares either the path
 * found or the error text.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/posix/program_lookup.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

// The explicit chmod fixes the permission bits whatever the umask is.
void makeFile(const std::filesystem::path& path, mode_t mode) {
  testing::writeFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), mode);
}

TEST(LookPath, SearchesPathLikeAShellWouldWithoutTheCurrentDirectory) {
  testing::TempDir dir;
  auto a = dir.path() / "a";
  auto b = dir.path() / "b";
  makeFile(a / "tool", 0644);                         // not executable: skipped
  std::filesystem::create_directories(a / "subdir");  // a directory: skipped
  makeFile(b / "tool", 0755);
  makeFile(b / "subdir", 0755);

  struct Case {
    std::string path;
    std::string program;
    std::string result;  // the file found, or the error text
  };
  const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
  // In the first case a/tool lacks execute permission, so the search goes on and finds b/tool;
  // with `a` alone nothing is left.
  const Case cases[] = {
      {a.string() + ":" + b.string(), "tool", (b / "tool").string()},
      {a.string() + ":" + b.string(), "subdir", (b / "subdir").string()},
      {a.string(), "tool", notFound},
      {"", "tool", notFound},
      {"/anything", "./tool", "./tool"},  // with a slash it is used as given
      {"/anything", "/bin/x", "/bin/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.program);
    testing::EnvGuard env{{"PATH", c.path}};
    auto found = posix::lookPath(c.program);
    EXPECT_EQ(found ? *found : found.error().message(), c.result);
  }
}

TEST(LookPath, RefusesAMatchInTheCurrentDirectory) {
  testing::TempDir dir;
  makeFile(dir.path() / "tool", 0755);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // An empty PATH entry, before or after a colon, means the current directory, just as "." does.
  for (const char* path : {":/nonexistent", "/nonexistent:", ".", "./"}) {
    SCOPED_TRACE(path);
    testing::EnvGuard env{{"PATH", path}};
    auto found = posix::lookPath("tool");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(),
              "exec: \"tool\": cannot run executable found relative to current directory");
  }
  // The working directory belongs to the whole process, so it is put back for later tests.
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace pelira
