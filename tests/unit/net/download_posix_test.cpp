// Download cases only the Linux test build can run: TLS loopback servers (cpp-httplib
// with OpenSSL), the target form a proxy sees (Wine's WinHTTP sends the origin form), and
// the process environment set through POSIX calls.

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "support/env_guard.hpp"

namespace pelira {
namespace {

using testing::EnvGuard;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::readFile;

// curl reads proxy variables of its own accord where it is let; every download test
// runs with them unset, so that none passes through a proxy the developer happens to use.
class ProxyVariablesUnset : public ::testing::Environment {
 public:
  void SetUp() override {
    guard_.emplace();
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      guard_->unset(name);
    }
  }
  void TearDown() override { guard_.reset(); }

 private:
  std::optional<EnvGuard> guard_;
};

[[maybe_unused]] const auto* const kProxyVariablesUnset =
    ::testing::AddGlobalTestEnvironment(new ProxyVariablesUnset);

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

// A download asked for over https must not be steered onto plain http, where anyone on
// the path could change it; https to https still works.
TEST_F(DownloadTest, HttpsNeverFallsBackToPlainHttpOnARedirect) {
  LoopbackServer tls(LoopbackServer::Transport::TlsTrusted);
  tls.serveBytes("/final", "secure body");
  tls.redirect("/hop", tls.url("/final"));
  tls.redirect("/down", server.url("/f"));
  server.serveBytes("/f", "plain body");
  const DownloadSettings trusting{.extraCaFile = testing::testCaFile(), .proxyVariables = {}};
  ASSERT_TRUE(DownloadFileWithTimeout(tls.url("/hop"), dest, kLimit, trusting));
  EXPECT_EQ(readFile(dest), "secure body");

  auto result = DownloadFileWithTimeout(tls.url("/down"), dest, kLimit, trusting);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Get \"" + tls.url("/down") + "\": refused a redirect from https to plain http");
  EXPECT_FALSE(destExists());
  EXPECT_TRUE(server.requests().empty());

  // Plain http may still move to https.
  server.redirect("/up", tls.url("/final"));
  EXPECT_TRUE(DownloadFileWithTimeout(server.url("/up"), dest, kLimit, trusting));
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

TEST_F(ProxyTest, UpperCaseHttpProxyIsUsedAndSeesTheAbsoluteUrl) {
  EXPECT_EQ(fetch(withVariables({{"HTTP_PROXY", proxy.baseUrl()}})), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, server.url("/f"));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ProxyTest, TheProcessEnvironmentIsNotReadBehindTheCaller) {
  // Neither our lookup nor the HTTP library's own reading of the environment.
  EnvGuard env;
  env.set("HTTP_PROXY", proxy.baseUrl());
  env.set("http_proxy", proxy.baseUrl());
  env.set("ALL_PROXY", proxy.baseUrl());
  EXPECT_EQ(fetch({}), "direct");
  EXPECT_EQ(fetch(withVariables({})), "direct");
  EXPECT_EQ(proxy.requests().size(), 0u);
}

}  // namespace
}  // namespace pelira
