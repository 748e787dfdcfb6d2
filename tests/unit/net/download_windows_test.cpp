// What the Windows client does differently: it trusts only the system's roots.

#include <gtest/gtest.h>

#include "download_fixture.hpp"

namespace pelira {
namespace {

TEST_F(DownloadTest, AnExtraCaFileIsRefusedBeforeAnyRequest) {
  const std::string url = server.url("/f");
  server.serveBytes("/f", "body");
  DownloadSettings settings;
  settings.extraCaFile = dir.file("ca.pem");
  auto result = DownloadFileWithTimeout(url, dest, kLimit, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Get \"" + url + "\": extra CA file not supported by this TLS backend");
  EXPECT_FALSE(destExists());
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace pelira
