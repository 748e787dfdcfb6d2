#include "pipeline/host_step_context.hpp"

#include <gtest/gtest.h>

#include "net/download.hpp"
#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::EnvGuard;
using testing::LoopbackServer;
using testing::readFile;
using testing::TempDir;

// The real program's downloads go through the proxy its own environment names.
TEST(HostStepContextTest, DownloadsHonourTheProxyOfThisProcessEnvironment) {
  LoopbackServer server;
  server.serveBytes("/f", "direct");
  LoopbackServer proxy;
  proxy.handleAny([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  EnvGuard env;
  for (const char* name : {"http_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) {
    env.unset(name);
  }
  env.set("HTTP_PROXY", proxy.baseUrl());
  TempDir dir;

  HostStepContext host;
  const std::string dest = dir.file("f");
  ASSERT_TRUE(DownloadFileWithTimeout(server.url("/f"), dest, 30, host.context().download));
  EXPECT_EQ(readFile(dest), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The proxy is asked for the server. (The target's form is the HTTP client's own: Wine's
  // WinHTTP sends the origin form; the Linux client's absolute form is pinned by the net tests.)
  EXPECT_EQ(proxy.requests()[0].headers.find("Host")->second,
            "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace pelira
