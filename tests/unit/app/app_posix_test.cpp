// The service's answers that rest on POSIX facilities: symbolic links, and zbarimg to
// read the QR code back.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "app_fixture.hpp"
#include "qr_decode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

class AppPosixTest : public ::testing::Test, public testing::AppFixture {};

TEST_F(AppPosixTest, OpenLogFileFailsWhenTheLogCannotBeInspected) {
  // A link to itself cannot be inspected, and not because it is missing.
  fs::create_directories(tmp.file("loop"));
  fs::create_symlink("install.log", tmp.file("loop") + "/install.log");
  ASSERT_FALSE(app.HasInstallConfig(tmp.file("loop")));
  auto loop = app.OpenLogFile();
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().message().starts_with("stat log file failed: "))
      << loop.error().message();
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(AppPosixTest, GetQRCodeDecodesToTheBindingLinkOfTheTrimmedNodeId) {
  writeFile(defaultDir + "/initvm/node_id", " ab12\r\n");
  const std::string url = app.GetQRCode();
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url.substr(0, 40);
  auto decoded = testing::decodeQrPng(testing::pngOfDataUrl(url));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, "https://bind.example/bind?device_id=ab12");
}

}  // namespace
}  // namespace pelira
