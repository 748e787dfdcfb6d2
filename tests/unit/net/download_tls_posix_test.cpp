// The TLS cases: only the Linux test build has TLS loopback servers (cpp-httplib with
// OpenSSL).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download_fixture.hpp"

namespace pelira {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::readFile;

TEST_F(DownloadTest, TlsServerTrustedOnlyThroughTheExtraCa) {
  LoopbackServer tls(LoopbackServer::Transport::TlsTrusted);
  tls.serveBytes("/f", "secure body");
  DownloadSettings trusting{.extraCaFile = testing::testCaFile(), .proxyVariables = {}};
  auto ok = DownloadFileWithTimeout(tls.url("/f"), dest, kLimit, trusting);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(readFile(dest), "secure body");

  auto refused = DownloadFileWithTimeout(tls.url("/f"), dest, kLimit, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, SelfSignedServerIsRefused) {
  LoopbackServer tls(LoopbackServer::Transport::TlsSelfSigned);
  tls.serveBytes("/f", "should never be written");
  DownloadSettings trusting{.extraCaFile = testing::testCaFile(), .proxyVariables = {}};
  auto result = DownloadFileWithTimeout(tls.url("/f"), dest, kLimit, trusting);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("self-signed certificate"));
  EXPECT_FALSE(destExists());
}

TEST_F(ProxyTest, HttpsUrlsGoThroughHttpsProxy) {
  LoopbackServer tls(LoopbackServer::Transport::TlsTrusted);
  tls.serveBytes("/f", "secure body");
  // The test proxy cannot open tunnels, so a refused CONNECT shows that it was asked.
  DownloadSettings viaProxy = withVariables({{"HTTPS_PROXY", proxy.baseUrl()}});
  viaProxy.extraCaFile = testing::testCaFile();
  auto tunnelled = DownloadFileWithTimeout(tls.url("/f"), dest, kLimit, viaProxy);
  ASSERT_FALSE(tunnelled);
  EXPECT_THAT(tunnelled.error().message(), HasSubstr("CONNECT"));

  DownloadSettings bypassing =
      withVariables({{"HTTPS_PROXY", proxy.baseUrl()}, {"no_proxy", "127.0.0.1"}});
  bypassing.extraCaFile = testing::testCaFile();
  EXPECT_TRUE(DownloadFileWithTimeout(tls.url("/f"), dest, kLimit, bypassing));
}

}  // namespace
}  // namespace pelira
