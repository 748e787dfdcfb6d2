// The launch file that carries the page's address (with a one-time code) to a browser
// instead of its command line.

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/browser/launch_page.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira::testing {
namespace {

TEST(LaunchPage, FileUrlsForBothPathStyles) {
  struct Case {
    std::string path;
    std::string url;
  };
  const Case cases[] = {
      {"/tmp/pelira-secret-ab12.html", "file:///tmp/pelira-secret-ab12.html"},
      {"/home/a b/x%.html", "file:///home/a%20b/x%25.html"},
      {R"(C:\Users\Me\AppData\Local\Temp\p.html)", "file:///C:/Users/Me/AppData/Local/Temp/p.html"},
      {R"(C:\Users\张三\p#1.html)", "file:///C:/Users/%E5%BC%A0%E4%B8%89/p%231.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileUrlOf(c.path), c.url) << c.path;
}

TEST(LaunchPage, ForwardsToTheAddressWithItEscapedForHtmlAndScript) {
  const std::string html = launchPageHtml("http://127.0.0.1:8080/?token=ab&x=\"</script>");
  EXPECT_NE(
      html.find(R"(content="0; url=http://127.0.0.1:8080/?token=ab&amp;x=&quot;&lt;/script&gt;")"),
      std::string::npos)
      << html;
  EXPECT_NE(
      html.find(
          R"(location.replace("http://127.0.0.1:8080/?token=ab\u0026x=\u0022\u003c/script\u003e"))"),
      std::string::npos)
      << html;
  EXPECT_EQ(html.find("</script>\""), std::string::npos);
}

// Owner-only comes from SecretFile, whose own tests check it.
TEST(LaunchPage, IsAnHtmlFileRemovedWithItsHandle) {
  std::string path;
  {
    auto page = writeLaunchPage("http://127.0.0.1:1/?token=t");
    ASSERT_TRUE(page) << page.error().message();
    path = page->path();
    EXPECT_TRUE(path.ends_with(".html")) << path;
    EXPECT_EQ(readFile(path), launchPageHtml("http://127.0.0.1:1/?token=t"));
  }
  EXPECT_FALSE(pelira::testing::utf8fs::exists(path));
}

}  // namespace
}  // namespace pelira::testing
