#include "net/download.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using testing::Gate;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::readFile;
using ::testing::StartsWith;

const std::string kPage404 = "404 page not found\n";
const std::string kPage404MD5 = "595e88012a6521aae3e12cbebe76eb9e";
const std::string kAbcMD5 = "900150983cd24fb0d6963f7d28e17f72";

TEST_F(DownloadTest, WritesTheBodyOverAnEarlierFile) {
  server.serveBytes("/f", "fresh body");
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/f"), dest, kLimit, {}));
  EXPECT_EQ(readFile(dest), "fresh body");
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFile) {
  server.serveBytes("/empty", "");
  auto result = downloadWithMD5(server.url("/empty"), dest, "d41d8cd98f00b204e9800998ecf8427e",
                                std::chrono::seconds(kLimit), {});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(destExists());
  EXPECT_EQ(pelira::testing::utf8fs::file_size(dest), 0u);
}

TEST_F(DownloadTest, FollowsTenRedirectsButNotEleven) {
  server.serveBytes("/final", "arrived");
  // /r0 -> /r1 -> ... -> /r10 -> /final: eleven hops from /r0, ten from /r1.
  for (int i = 0; i <= 10; ++i) {
    server.redirect("/r" + std::to_string(i),
                    i == 10 ? server.url("/final") : server.url("/r" + std::to_string(i + 1)));
  }
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/r1"), dest, kLimit, {}));
  EXPECT_EQ(readFile(dest), "arrived");

  auto result = DownloadFileWithTimeout(server.url("/r0"), dest, kLimit, {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("Get \"" + server.url("/r0") + "\": "));
  EXPECT_THAT(result.error().message(), HasSubstr("redirects"));
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, ABodyPastTheCapEndsTheDownloadAndLeavesNoFile) {
  server.serveBytes("/f", std::string(100, 'x'));
  DownloadSettings capped;
  capped.maxBytes = 100;
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/f"), dest, kLimit, capped));
  EXPECT_EQ(readFile(dest), std::string(100, 'x'));

  capped.maxBytes = 99;
  auto result = downloadWithMD5(server.url("/f"), dest, "", std::chrono::seconds(kLimit), capped);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Get \"" + server.url("/f") + "\": body larger than 99 bytes");
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, StalledBodyEndsAtTheTimeLimitAndLeavesNoFile) {
  auto gate = std::make_shared<Gate>();
  server.serveTruncated("/stall", std::string(4096, 'x'), 1 << 20, gate);
  // The time limit itself is the behaviour under test; this is the one real wait.
  auto result = DownloadFileWithTimeout(server.url("/stall"), dest, 1, {});
  gate->release();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("timed out"));
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, TruncatedBodyFailsAndLeavesNoFile) {
  server.serveTruncated("/short", "half of it", 100);
  auto result = DownloadFileWithTimeout(server.url("/short"), dest, kLimit, {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("90 bytes remaining"));
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, RefusedConnectionLeavesNoFile) {
  std::string url;
  {
    LoopbackServer gone;
    url = gone.url("/f");
  }
  auto result = DownloadFileWithTimeout(url, dest, kLimit, {});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, UncreatableDestinationIsAnOpenError) {
  server.serveBytes("/f", "body");
  std::string nowhere = dir.file("missing-dir/out.bin");
  auto result = DownloadFileWithTimeout(server.url("/f"), nowhere, kLimit, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "open " + nowhere + ": no such file or directory");
}

TEST_F(DownloadTest, RequestedCompressionIsDecodedBeforeWriting) {
  std::string body;
  for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + "\n";
  server.serveGzip("/gz", body);
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/gz"), dest, kLimit, {}));
  EXPECT_EQ(readFile(dest), body);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0].headers.find("Accept-Encoding")->second, HasSubstr("gzip"));
}

TEST_F(DownloadTest, ErrorPageWithExpectedMD5IsAMismatch) {
  auto result =
      downloadWithMD5(server.url("/missing"), dest, kAbcMD5, std::chrono::seconds(kLimit), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "md5 mismatch, expect " + kAbcMD5 + " got " + kPage404MD5);
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, ErrorPageWithoutChecksumIsKeptOnlyByThePlainDownload) {
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/missing"), dest, kLimit, {}));
  EXPECT_EQ(readFile(dest), kPage404);

  auto result = downloadWithMD5(server.url("/missing"), dest, "", std::chrono::seconds(kLimit), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Get \"" + server.url("/missing") + "\": unexpected HTTP status 404");
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, ExpectedMD5ComparedIgnoringCaseButNotLength) {
  server.serveBytes("/abc", "abc");
  auto upper = downloadWithMD5(server.url("/abc"), dest, "900150983CD24FB0D6963F7D28E17F72",
                               std::chrono::duration<double>(kLimit + 0.9), {});
  ASSERT_TRUE(upper) << upper.error().message();
  EXPECT_EQ(readFile(dest), "abc");

  auto padded =
      downloadWithMD5(server.url("/abc"), dest, " " + kAbcMD5, std::chrono::seconds(kLimit), {});
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().message(), "md5 mismatch, expect  " + kAbcMD5 + " got " + kAbcMD5);
  EXPECT_FALSE(destExists());
}

TEST_F(ProxyTest, UpperCaseHttpProxyIsUsedForTheServer) {
  EXPECT_EQ(fetch(withVariables({{"HTTP_PROXY", proxy.baseUrl()}})), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].headers.find("Host")->second,
            "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ProxyTest, NoProxyBypassesIt) {
  EXPECT_EQ(fetch(withVariables(
                {{"HTTP_PROXY", proxy.baseUrl()}, {"NO_PROXY", "example.org,127.0.0.1"}})),
            "direct");
  EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST_F(ProxyTest, OtherVariablesAreIgnored) {
  EXPECT_EQ(fetch(withVariables({{"ALL_PROXY", proxy.baseUrl()},
                                 {"all_proxy", proxy.baseUrl()},
                                 {"HTTPS_PROXY", proxy.baseUrl()}})),
            "direct");
  EXPECT_EQ(proxy.requests().size(), 0u);
}

}  // namespace
}  // namespace pelira
