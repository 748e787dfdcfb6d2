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

// The service runs as root: a link planted as the run log must not turn the log's
// truncation and writes onto another file, and a folder others may write to is refused.
TEST_F(AppPosixTest, RunsRefuseAPlantedLogLinkAndAFolderOthersCanWriteTo) {
  const std::string work = tmp.file("work");
  fs::create_directories(work);
  writeFile(tmp.file("victim"), "precious");
  fs::create_symlink(tmp.file("victim"), work + "/install.log");
  PipelineRequest inWork;
  inWork.AppPath = work;
  for (bool install : {true, false}) {
    auto ran = install ? app.RunPipeline(inWork) : app.RunUninstall(inWork);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().message(),
              "open log file: open " + work + "/install.log: is a symbolic link");
  }
  EXPECT_EQ(testing::readFile(tmp.file("victim")), "precious");
  EXPECT_TRUE(pipeline.installs.empty());
  EXPECT_TRUE(pipeline.uninstalls.empty());

  const std::string shared = tmp.file("shared");
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  PipelineRequest request;
  request.AppPath = shared;
  auto ran = app.RunPipeline(request);
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().message().starts_with("create app path failed: folder " + shared +
                                                " can be written by every user"))
      << ran.error().message();
  EXPECT_FALSE(fs::exists(shared + "/vmdata"));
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
