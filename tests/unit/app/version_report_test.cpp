#include "app/version_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pelira {
namespace {

using ::testing::ElementsAre;

const Toolchain kGcc{"GCC", "12.2.0", "linux", "amd64", "gcc"};

TEST(VersionReport, OnlyAnExactFirstArgumentAsksForIt) {
  struct Case {
    std::vector<const char*> argv;
    bool want;
  };
  const Case cases[] = {
      {{"pelira-console", "--version"}, true},
      {{"pelira-console", "version"}, true},
      {{"pelira-console", "-version", "extra"}, true},
      {{"pelira-console"}, false},
      {{"pelira-console", "Version"}, false},
      {{"pelira-console", "--browser", "version"}, false},
      {{"pelira-console", "--version=1"}, false},
      {{"pelira-console", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVersionRequest(static_cast<int>(c.argv.size()), c.argv.data()), c.want)
        << ::testing::PrintToString(c.argv);
  }
}

TEST(VersionReport, BareBuildPrintsTheFiveAlwaysLines) {
  EXPECT_THAT(versionReportLines(BuildValues{}, VcsMetadata{}, kGcc),
              ElementsAre(ReportLine{"GCC version", "12.2.0"}, ReportLine{"Git commit", "N/A"},
                          ReportLine{"Commit date", "N/A"}, ReportLine{"OS/Arch", "linux/amd64"},
                          ReportLine{"Compiler", "gcc"}));
}

TEST(VersionReport, MetadataFillsOnlyWhatIsUnset) {
  BuildValues values;
  values.Name = "pelira-console";
  values.BuiltDate = "2025-03-04T05:06:07Z";
  values.GitTag = "v1.0.0";
  values.Compiler = "gcc-custom";
  values.CommitDate = "set at build";
  const VcsMetadata vcs{"0123abcd", "2025-03-01T00:00:00Z", "true"};

  EXPECT_THAT(
      versionReportLines(values, vcs, kGcc),
      ElementsAre(ReportLine{"Name", "pelira-console"}, ReportLine{"GCC version", "12.2.0"},
                  ReportLine{"Git commit", "0123abcd"}, ReportLine{"Commit date", "set at build"},
                  ReportLine{"Git state", "dirty"},
                  ReportLine{"Built date", "2025-03-04T05:06:07Z"},
                  ReportLine{"OS/Arch", "linux/amd64"}, ReportLine{"Compiler", "gcc-custom"},
                  ReportLine{"Git tag", "v1.0.0"}));
}

TEST(VersionReport, GitStateNeedsModifiedExactlyTrue) {
  for (const char* modified : {"false", "TRUE", "", "1"}) {
    const auto lines = versionReportLines({}, VcsMetadata{"abc", "", modified}, kGcc);
    for (const auto& line : lines) EXPECT_NE(line.label, "Git state") << modified;
  }
  BuildValues clean;
  clean.GitState = "clean";  // a value set at build time is never replaced
  EXPECT_THAT(versionReportLines(clean, VcsMetadata{"abc", "", "true"}, kGcc),
              ::testing::Contains(ReportLine{"Git state", "clean"}));
}

// Prints into a temporary file and returns what was printed.
std::string printed(std::vector<const char*> argv, const BuildInfo& build, bool* handled) {
  std::FILE* out = std::tmpfile();
  *handled = runVersionReport(static_cast<int>(argv.size()), argv.data(), build, out);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

TEST(VersionReport, PrintsLabelColonTabValueLines) {
  BuildInfo build;
  build.values.Name = "pelira-console";
  build.vcs = {"0123abcd", "2025-03-01T00:00:00Z", "false"};
  bool handled = false;
  const std::string text = printed({"pelira-console", "--version"}, build, &handled);
  EXPECT_TRUE(handled);
  const Toolchain tc = currentToolchain();
  EXPECT_EQ(text, "Name:\tpelira-console\n" + tc.Name + " version:\t" + tc.Version +
                      "\n"
                      "Git commit:\t0123abcd\n"
                      "Commit date:\t2025-03-01T00:00:00Z\n"
                      "OS/Arch:\t" +
                      tc.Os + "/" + tc.Arch + "\nCompiler:\t" + tc.Compiler + "\n");

  EXPECT_EQ(printed({"pelira-console", "Version"}, build, &handled), "");
  EXPECT_FALSE(handled);
}

TEST(VersionReport, ToolchainIsTheBuildHosts) {
  const Toolchain tc = currentToolchain();
#if defined(__GNUC__) && !defined(__clang__)
  EXPECT_EQ(tc.Name, "GCC");
  EXPECT_EQ(tc.Compiler, "gcc");
  EXPECT_EQ(tc.Version, std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                            std::to_string(__GNUC_PATCHLEVEL__));
#endif
#if defined(__x86_64__)
  EXPECT_EQ(tc.Arch, "amd64");
#endif
}

}  // namespace
}  // namespace pelira
