#pragma once
// Fixtures of the download tests: a destination that an earlier run left behind, a
// loopback server, and a second one that acts as the proxy.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/download.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {

inline constexpr long kLimit = 30;

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    // Every failure must also take away what an earlier run left at the destination.
    testing::writeFile(dest, "left by an earlier run");
  }
  bool destExists() const { return pelira::testing::utf8fs::exists(dest); }

  testing::TempDir dir;
  std::string dest = dir.file("out.bin");
  testing::LoopbackServer server;
};

class ProxyTest : public DownloadTest {
 protected:
  ProxyTest() {
    server.serveBytes("/f", "direct");
    proxy.handleAny([](const httplib::Request&, httplib::Response& res) {
      res.set_content("via proxy", "text/plain");
    });
  }
  // The proxy variables handed to the download, not this process's environment.
  DownloadSettings withVariables(std::map<std::string, std::string> variables) {
    DownloadSettings settings;
    settings.proxyVariables = [variables](const std::string& name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    return settings;
  }
  std::string fetch(const DownloadSettings& settings) {
    auto result = DownloadFileWithTimeout(server.url("/f"), dest, kLimit, settings);
    return result ? testing::readFile(dest) : "error: " + result.error().message();
  }
  testing::LoopbackServer proxy;
};

}  // namespace pelira
