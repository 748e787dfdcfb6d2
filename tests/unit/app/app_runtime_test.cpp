// The runtime the shells start: real host facilities and the real drivers.

#include "app/app_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.hpp"
#include "support/unicode.hpp"
#include "support/utf8_fs.hpp"

namespace pelira {
namespace {

using nlohmann::json;
using testing::FakeShellContext;
using testing::TempDir;

TEST(AppRuntimeTest, RealDriversRunBehindTheMethodTable) {
  TempDir tmp;
  Settings settings = testing::testSettings(tmp.file("work"));
  settings.VBoxManagePath = tmp.file("no-such-VBoxManage");
  settings.RequireAdmin = false;
  AppRuntime runtime(settings);
  auto shell = std::make_shared<FakeShellContext>();
  runtime.startup(shell);
  EXPECT_EQ(runtime.methods().names().size(), 16u);  // the page's methods and ExportDiagnostics

  // Nothing installed there: the real uninstall fails on the missing record, and the
  // run's log exists.
  auto uninstall = runtime.methods().call("RunUninstall", json::array({json::object()}));
  ASSERT_FALSE(uninstall.has_value());
  EXPECT_TRUE(uninstall.error().message().starts_with("read existing config: "))
      << uninstall.error().message();
  EXPECT_TRUE(pelira::testing::utf8fs::exists(tmp.file("work") + "/install.log"));
  ASSERT_FALSE(shell->events().empty());
  EXPECT_EQ(shell->events().front().name, "pipeline-log-reset");

  // The real status check with VBoxManage missing.
  auto status = runtime.methods().call("GetStatus", json::array());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ((*status)["vm"], "stopped");
  EXPECT_EQ((*status)["initDone"], "false");

  // The page's diagnostics button: a dated zip in the chosen folder, holding the run's log.
  pelira::testing::utf8fs::create_directories(tmp.file("chosen"));
  auto bundle = runtime.methods().call("ExportDiagnostics", json::array({tmp.file("chosen")}));
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  const std::string path = *bundle;
  const std::filesystem::path written = fsPath(path);
  EXPECT_EQ(written.parent_path(), fsPath(tmp.file("chosen"))) << path;
  EXPECT_TRUE(pathUtf8(written.filename()).starts_with("pelira-diagnostics-")) << path;
  EXPECT_TRUE(path.ends_with(".zip")) << path;
  EXPECT_TRUE(testing::readFile(path).starts_with("PK\x03\x04"));
  EXPECT_FALSE(runtime.methods().call("ExportDiagnostics", json::array({""})).has_value());
  EXPECT_FALSE(runtime.methods().call("ExportDiagnostics", json::array()).has_value());
}

}  // namespace
}  // namespace pelira
