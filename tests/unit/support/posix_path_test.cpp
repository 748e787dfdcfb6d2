#include "support/posix_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelira {
namespace {

struct PathCase {
  std::string in;
  std::string want;
};

TEST(PosixPathClean, FollowsTheLexicalRules) {
  const PathCase cases[] = {
      {"", "."},
      {"abc/def/", "abc/def"},
      {"/", "/"},
      {"////", "/"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"/./abc/def", "/abc/def"},
      {"abc/def/../..", "."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/../../././../def", "../../def"},
      {R"(a\b)", R"(a\b)"},  // a backslash is an ordinary character here
      {"c:", "c:"},
  };
  for (const auto& c : cases) EXPECT_EQ(posixpath::clean(c.in), c.want) << c.in;
}

TEST(PosixPath, JoinDirBaseExt) {
  EXPECT_EQ(posixpath::join("/var/lib/pelira-cloud", "config.json"),
            "/var/lib/pelira-cloud/config.json");
  EXPECT_EQ(posixpath::join("a", "", "b/"), "a/b");
  EXPECT_EQ(posixpath::join("", "/x"), "/x");
  EXPECT_EQ(posixpath::join("", ""), "");
  EXPECT_EQ(posixpath::join("a/", "../b"), "b");

  const PathCase dirs[] = {{"", "."},   {"abc", "."},       {"/foo", "/"},
                           {"x/", "x"}, {"a/b/c.x", "a/b"}, {"////", "/"}};
  for (const auto& c : dirs) EXPECT_EQ(posixpath::dir(c.in), c.want) << c.in;

  const PathCase bases[] = {{"", "."}, {"/", "/"}, {"a/b/", "b"}, {"/a", "a"}};
  for (const auto& c : bases) EXPECT_EQ(posixpath::base(c.in), c.want) << c.in;

  const PathCase exts[] = {{"x/disk.vdi", ".vdi"}, {"dir.v/file", ""}, {R"(a.b\c)", R"(.b\c)"}};
  for (const auto& c : exts) EXPECT_EQ(posixpath::ext(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace pelira
