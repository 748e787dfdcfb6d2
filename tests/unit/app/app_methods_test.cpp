#include "app/app_methods.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace pelira {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::InstallCall;

class AppMethodsTest : public ::testing::Test, public AppFixture {
 protected:
  MethodTable table = makeMethodTable(app);

  json ok(const std::string& method, const json& args) {
    auto result = table.call(method, args);
    EXPECT_TRUE(result.has_value()) << method << ": " << result.error().message();
    return result.value_or(json("<failed>"));
  }
  std::string error(const std::string& method, const json& args) {
    auto result = table.call(method, args);
    EXPECT_FALSE(result.has_value()) << method << " answered " << result->dump();
    return result ? std::string() : result.error().message();
  }
};

TEST_F(AppMethodsTest, EveryPageMethodIsBound) {
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{
                "CloseApp", "GetAutostart", "GetErrorAdvice", "GetLogs", "GetQRCode",
                "GetRestartAdvice", "GetSavedParams", "GetStatus", "HasInstallConfig", "Notify",
                "OpenLogFile", "Preflight", "RunPipeline", "RunUninstall", "SelectDirectory"}));
}

TEST_F(AppMethodsTest, RunPipelineTakesTheRequestObject) {
  const json request = {{"uid", "7"},
                        {"appPath", tmp.file("w")},
                        {"vmDiskPath", tmp.file("d")},
                        {"vmDiskSizeGB", "200"},
                        {"preFormatDataDisk", true},
                        {"extra", 1}};
  EXPECT_EQ(ok("RunPipeline", json::array({request})), json(nullptr));
  EXPECT_EQ(pipeline.installs,
            (std::vector<InstallCall>{{"7", tmp.file("w"), tmp.file("d"), "200", true}}));

  pipeline.result = fail("prepare: invalid uid: x");
  EXPECT_EQ(error("RunUninstall", json::array({{{"appPath", tmp.file("w")}}})),
            "prepare: invalid uid: x")
      << "a run's error reaches the page unchanged";
  EXPECT_EQ(pipeline.uninstalls, std::vector<std::string>{tmp.file("w")});
}

TEST_F(AppMethodsTest, MalformedArgumentsFailTheCall) {
  struct Case {
    const char* method;
    json args;
    const char* error;
  } cases[] = {
      {"RunPipeline", json::array(), "RunPipeline takes 1 argument(s), got 0"},
      {"RunPipeline", json::array({{{"preFormatDataDisk", "yes"}}}),
       "RunPipeline: request field preFormatDataDisk must be a boolean"},
      {"RunPipeline", json::array({{{"vmDiskSizeGB", 120}}}),
       "RunPipeline: request field vmDiskSizeGB must be a text"},
      {"RunUninstall", json::array({"C:/x"}), "RunUninstall: request must be a JSON object"},
      {"Notify", json::array({"only title"}), "Notify takes 2 argument(s), got 1"},
      {"HasInstallConfig", json::array({42}), "HasInstallConfig: argument 1 must be a text"},
      {"GetStatus", json::array({1}), "GetStatus takes 0 argument(s), got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error(c.method, c.args), c.error);
  }
  EXPECT_TRUE(pipeline.installs.empty());
  EXPECT_TRUE(pipeline.uninstalls.empty());
}

TEST_F(AppMethodsTest, AnswersHaveThePageShapes) {
  const json saved = ok("GetSavedParams", json::array());
  EXPECT_EQ(saved, (json{{"uid", "0"},
                         {"appPath", defaultDir},
                         {"vmDiskPath", testing::inDir(defaultDir, "vmdata")},
                         {"vmDiskSizeGB", "120"},
                         {"preFormatDataDisk", false}}));

  runner.expect(testing::unstartable());
  const json status = ok("GetStatus", json::array());
  ASSERT_TRUE(status.is_object());
  for (const char* key : {"vm", "nic", "nodeId", "initDone", "lastUpdate"}) {
    ASSERT_TRUE(status.contains(key)) << key;
    EXPECT_TRUE(status[key].is_string()) << key;
  }
  EXPECT_EQ(status.size(), 5u);
  EXPECT_EQ(ok("GetAutostart", json::array()), json("off"));

  EXPECT_EQ(ok("HasInstallConfig", json::array({""})), json(false));
  EXPECT_EQ(ok("GetLogs", json::array()), json("日志输出已通过界面实时显示"));
  EXPECT_EQ(ok("GetQRCode", json::array()), json(""));
  EXPECT_EQ(ok("GetErrorAdvice", json::array({"guest additions not ready within 10m0s"})),
            (json{{"code", "guest-not-ready"},
                  {"headline", "虚拟机启动后没有就绪"},
                  {"advice",
                   "请重新运行安装，已完成的步骤会跳过；多次失败请确认电脑内存充足且开启了"
                   "硬件虚拟化。"}}));
}

TEST_F(AppMethodsTest, DialogsTheShellCannotShowAreLeftToThePage) {
  EXPECT_EQ(ok("SelectDirectory", json::array({"选择 安装目录"})), json("/chosen"));
  EXPECT_EQ(ok("Notify", json::array({"错误", "boom"})), json(nullptr));

  shell->chooserAnswer = std::nullopt;
  shell->hasMessageBox = false;
  EXPECT_EQ(ok("SelectDirectory", json::array({"选择 安装目录"})),
            (json{{"showInPage", true}, {"title", "选择 安装目录"}}));
  EXPECT_EQ(ok("Notify", json::array({"错误", "boom"})),
            (json{{"showInPage", true}, {"title", "错误"}, {"message", "boom"}}));

  EXPECT_EQ(ok("CloseApp", json::array()), json(nullptr));
  EXPECT_EQ(shell->quits, 1);
}

}  // namespace
}  // namespace pelira
