// The GTK window's page messages, which only the Linux build has.
#include "shell/gtk/page_messages.hpp"

#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using nlohmann::json;

TEST(PageMessages, ReadsWhatTheBridgePosts) {
  struct Case {
    const char* text;
    json id;
    std::string method;
    json args;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {R"({"id":3,"method":"HasInstallConfig","args":["/w"]})", 3, "HasInstallConfig",
       json::array({"/w"}), std::nullopt},
      {R"({"id":4,"method":"GetStatus","args":[]})", 4, "GetStatus", json::array(), std::nullopt},
      {R"({"id":5,"method":"__drag"})", 5, "__drag", json::array(), std::nullopt},
      {R"({"id":"6","method":"GetLogs","args":null})", "6", "GetLogs", json::array(), std::nullopt},
      {R"({"id":7,"method":"Notify","args":{"title":"x"}})", 7, "Notify", nullptr,
       "Notify: arguments must be a JSON array"},
      {R"({"id":8,"args":[]})", 8, "", nullptr, "page message has no method name"},
      {R"({"id":9,"method":12})", 9, "", nullptr, "page message has no method name"},
      {R"([1,2])", nullptr, "", nullptr, "page message is not a JSON object"},
      {"not json", nullptr, "", nullptr, "page message is not a JSON object"},
  };
  for (const auto& c : cases) {
    PageMessage message = parsePageMessage(c.text);
    EXPECT_EQ(message.id, c.id) << c.text;
    EXPECT_EQ(message.problem, c.problem) << c.text;
    if (!c.problem) {
      EXPECT_EQ(message.method, c.method) << c.text;
      EXPECT_EQ(message.args, c.args) << c.text;
    }
  }
}

// The scripts run in node against a stand-in of the bridge: what the page would receive.
json runInPage(const std::vector<std::string>& scripts, const char* bridge) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "scripts.json", json(scripts).dump());
  testing::writeFile(dir.path() / "page.js", std::string(R"(
const calls = [];
const window = )") + bridge + R"(;
const scripts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
for (const script of scripts) eval(script);
process.stdout.write(JSON.stringify(calls));
)");
  auto runner = makeHostProcessRunner();
  ProcessRequest request;
  request.program = "node";
  request.args = {dir.file("page.js"), dir.file("scripts.json")};
  request.out.target = OutputTarget::Capture;
  request.err.target = OutputTarget::Capture;
  auto outcome = runner->run(request);
  if (!outcome) return json{{"skip", outcome.error().message()}};
  EXPECT_EQ(outcome->exitCode, 0) << outcome->err;
  return json::parse(outcome->out, nullptr, false);
}

TEST(PageMessages, ScriptsDeliverExactValuesToThePage) {
  const std::string awkward = std::string("</script> \u2028 \u2029 'q' \"dq\" \\ \n \xff end");
  const std::vector<std::string> scripts = {
      resolveScript(1, json{{"appPath", awkward}, {"n", 120}}),
      resolveScript("2", fail("create app path failed: " + awkward)),
      resolveScript(3, json(nullptr)),
      emitScript("pipeline-log", awkward),
      emitScript("pipeline-log-reset", std::nullopt),
  };
  json calls = runInPage(scripts, R"({ __pelira: {
    resolve: (...a) => calls.push(['resolve', ...a]),
    emit: (...a) => calls.push(['emit', ...a]) } })");
  if (calls.contains("skip")) GTEST_SKIP() << "node is not available: " << calls["skip"];
  const std::string replaced =
      std::string("</script> \u2028 \u2029 'q' \"dq\" \\ \n \xEF\xBF\xBD end");
  const json expected = json::array({
      json::array({"resolve", 1, true, json{{"appPath", replaced}, {"n", 120}}}),
      json::array({"resolve", "2", false, "create app path failed: " + replaced}),
      json::array({"resolve", 3, true, nullptr}),
      json::array({"emit", "pipeline-log", replaced}),
      json::array({"emit", "pipeline-log-reset", nullptr}),
  });
  EXPECT_EQ(calls, expected);
}

TEST(PageMessages, ScriptsAreHarmlessWhileTheBridgeIsMissing) {
  json calls = runInPage({resolveScript(1, json(1)), emitScript("pipeline-log", "x")}, "{}");
  if (calls.contains("skip")) GTEST_SKIP() << "node is not available: " << calls["skip"];
  EXPECT_EQ(calls, json::array());
}

}  // namespace
}  // namespace pelira
