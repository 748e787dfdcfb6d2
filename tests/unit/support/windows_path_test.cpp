#include "support/windows_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelira {
namespace {

struct PathCase {
  std::string in;
  std::string want;
};

TEST(WindowsPathClean, FollowsTheLexicalRules) {
  const PathCase cases[] = {
      // already clean
      {"abc", "abc"},
      {R"(abc\def)", R"(abc\def)"},
      {".", "."},
      {"..", ".."},
      {R"(..\..\abc)", R"(..\..\abc)"},
      {R"(\abc)", R"(\abc)"},
      {R"(\)", R"(\)"},
      {"", "."},
      // forward slashes, runs and trailing separators
      {"a/b/c", R"(a\b\c)"},
      {"/", R"(\)"},
      {R"(abc\)", "abc"},
      {"abc//def//ghi", R"(abc\def\ghi)"},
      {R"(C:\ProgramData\PeliraCloud\)", R"(C:\ProgramData\PeliraCloud)"},
      {R"(C:\\data\\\vm)", R"(C:\data\vm)"},
      {"./", "."},
      {"../../", R"(..\..)"},
      // "." and ".."
      {R"(abc\.\def)", R"(abc\def)"},
      {R"(abc\.)", "abc"},
      {R"(abc\def\ghi\..\jkl)", R"(abc\def\jkl)"},
      {R"(abc\def\..\..)", "."},
      {R"(abc\def\..\..\..)", ".."},
      {R"(\abc\def\..\..\..)", R"(\)"},
      {R"(\..\abc)", R"(\abc)"},
      {R"(abc\..\..\.\.\..\def)", R"(..\..\def)"},
      // drive letters
      {"c:", "c:."},
      {R"(c:\)", R"(c:\)"},
      {"C:/", R"(C:\)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\b:\..\..\..\d)", R"(c:\d)"},
      // UNC and device paths keep their volume
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {"//host/share/foo/../baz", R"(\\host\share\baz)"},
      {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
      {R"(\\a\b)", R"(\\a\b)"},
      {"//abc//", R"(\\abc\\)"},
      {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      // a relative path never turns into a drive or a device path
      {"a/../c:", R"(.\c:)"},
      {R"(a\..\c:\a)", R"(.\c:\a)"},
      {"a/../../c:", R"(..\c:)"},
      {R"(.\c:)", R"(.\c:)"},
      {"foo:bar", "foo:bar"},
      {R"(/a/../??/a)", R"(\.\??\a)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowspath::clean(c.in), c.want) << c.in;
  }
}

TEST(WindowsPathJoin, JoinsWithBackslashAndCleans) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  };
  const Case cases[] = {
      {{R"(C:\ProgramData\PeliraCloud)", "config.json"},
       R"(C:\ProgramData\PeliraCloud\config.json)"},
      {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
      {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
      {{"a", "", "b"}, R"(a\b)"},
      {{"", ""}, ""},
      {{"", "a"}, "a"},
      {{"C:", "a"}, "C:a"},
      {{"C:", "", "b"}, "C:b"},
      {{"C:", ""}, "C:."},
      {{"C:", R"(\a)"}, R"(C:\a)"},
      {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
      {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
      {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},  // never a UNC path from plain parts
      {{R"(\\)", "a", "b"}, R"(\\a\b)"},
      {{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
      {{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
  };
  for (const auto& c : cases) {
    std::string got = c.in.size() == 2 ? windowspath::join(c.in[0], c.in[1])
                                       : windowspath::join(c.in[0], c.in[1], c.in[2]);
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(WindowsPathDir, IsTheCleanedParent) {
  const PathCase cases[] = {
      {"", "."},
      {"abc", "."},
      {R"(abc\def)", "abc"},
      {"a/b/c.x", R"(a\b)"},
      {R"(\foo)", R"(\)"},
      {R"(x\)", "x"},
      {R"(C:\ProgramData\PeliraCloud\vmdata)", R"(C:\ProgramData\PeliraCloud)"},
      {R"(C:\data\\..\vm\disk.vdi)", R"(C:\vm)"},
      {R"(c:\)", R"(c:\)"},
      {"c:.", "c:."},
      {R"(c:a\b)", "c:a"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\a)", R"(\\host\share\)"},
      {R"(\\host\share\a\b)", R"(\\host\share\a)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowspath::dir(c.in), c.want) << c.in;
  }
}

TEST(WindowsPathBaseAndExt, TakeTheLastElement) {
  const PathCase bases[] = {
      {"", "."},       {R"(c:\)", R"(\)"},           {R"(c:\a\b)", "b"},
      {"c:a/b/", "b"}, {R"(\\host\share\)", R"(\)"}, {R"(\\host\share\a)", "a"},
      {"c:.", "."},
  };
  for (const auto& c : bases) EXPECT_EQ(windowspath::base(c.in), c.want) << c.in;

  const PathCase exts[] = {
      {"disk.vdi", ".vdi"}, {R"(C:\vm\disk.VHDX)", ".VHDX"},
      {"a.pb.go", ".go"},   {R"(dir.v\file)", ""},
      {"dir.v/file", ""},   {R"(a.dir\)", ""},
      {"noext", ""},        {"trailing.", "."},
  };
  for (const auto& c : exts) EXPECT_EQ(windowspath::ext(c.in), c.want) << c.in;
}

TEST(WindowsPathVolumeName, RecognisesDrivesAndShares) {
  const PathCase cases[] = {
      {R"(C:\x)", "C:"},
      {"c:", "c:"},
      {"//host/share/x", R"(\\host\share)"},
      {R"(\\.\UNC\host\share\x)", R"(\\.\UNC\host\share)"},
      {R"(\\?\C:\x)", R"(\\?\C:)"},
      {R"(\x)", ""},
      {"rel", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowspath::volumeName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace pelira
