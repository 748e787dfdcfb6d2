#include "shell/page_defaults.hpp"

#include <gtest/gtest.h>

namespace pelira {
namespace {

TEST(PageDefaults, ScriptSetsTheDefaultsAndCannotLeaveItsElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"/var/lib/pelira-cloud",
       R"(window.PeliraHostDefaults = {"appPath":"/var/lib/pelira-cloud"};)"},
      {R"(C:\ProgramData\PeliraCloud)",
       R"(window.PeliraHostDefaults = {"appPath":"C:\\ProgramData\\PeliraCloud"};)"},
      {"/srv/</script><!--\"x\"",
       R"(window.PeliraHostDefaults = {"appPath":"/srv/\u003c/script>\u003c!--\"x\""};)"},
      {"/home/用户", R"(window.PeliraHostDefaults = {"appPath":"/home/\u7528\u6237"};)"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(pageDefaultsScript({.appPath = path}), want) << path;
  }
}

TEST(PageDefaults, ScriptGoesWhereThePageMarksItAheadOfItsScripts) {
  const std::string page = "<body>x<!-- host defaults -->\n<script src=\"bridge.js\"></script>";
  EXPECT_EQ(withPageDefaults(page, {.appPath = "/a"}),
            "<body>x<script>window.PeliraHostDefaults = {\"appPath\":\"/a\"};</script>\n"
            "<script src=\"bridge.js\"></script>");
  EXPECT_EQ(withPageDefaults("<body>no mark</body>", {.appPath = "/a"}), "<body>no mark</body>");
  // The page's policy lets this one inline script run by its nonce.
  EXPECT_EQ(withPageDefaults(page, {.appPath = "/a"}, "n1"),
            "<body>x<script nonce=\"n1\">window.PeliraHostDefaults = {\"appPath\":\"/a\"};"
            "</script>\n<script src=\"bridge.js\"></script>");
}

}  // namespace
}  // namespace pelira
