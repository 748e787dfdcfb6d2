#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "shell_fixture.hpp"

namespace pelira::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json ok(json result) {
  return {{"ok", true}, {"result", std::move(result)}};
}
json failed(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

TEST_F(BrowserShellFixture, AddressNamesTheLoopbackPortAndToken) {
  EXPECT_GT(shell.port(), 0);
  EXPECT_EQ(shell.url(),
            "http://127.0.0.1:" + std::to_string(shell.port()) + "/?token=" + shell.token());
  EXPECT_EQ(shell.token().size(), 32u);
}

TEST_F(BrowserShellFixture, APortInUseIsNotSharedWithASecondShell) {
  BrowserShell second(ShellBinding{.methods = methods, .startup = nullptr});
  auto started = second.start(shell.port());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "listen on 127.0.0.1:" + std::to_string(shell.port()) + " failed");
  // The first shell still answers every request.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call("GetLogs", json::array(), 10s)["ok"], true);
}

TEST_F(BrowserShellFixture, EveryMethodIsReachableWithTheSameAnswersAsTheService) {
  writeFile(std::filesystem::path(defaultDir) / "initvm" / "node_id", " ab12\r\n");
  const std::string workDir = tmp.file("work");
  const json request = {{"uid", "0"},
                        {"appPath", workDir},
                        {"vmDiskPath", ""},
                        {"vmDiskSizeGB", ""},
                        {"preFormatDataDisk", false}};
  struct Case {
    std::string method;
    json args;
    std::function<void(const json& answer)> check;
  };
  const std::vector<Case> cases = {
      {"GetSavedParams", json::array(),
       [&](const json& a) {
         EXPECT_EQ(a, ok({{"uid", "0"},
                          {"appPath", defaultDir},
                          {"vmDiskPath", defaultDir + "/vmdata"},
                          {"vmDiskSizeGB", "120"},
                          {"preFormatDataDisk", false}}));
       }},
      {"HasInstallConfig", json::array({""}), [](const json& a) { EXPECT_EQ(a, ok(false)); }},
      {"GetStatus", json::array(),
       [](const json& a) {
         ASSERT_EQ(a.value("ok", false), true) << a;
         const json& s = a["result"];
         EXPECT_EQ(s["vm"], "stopped");
         EXPECT_EQ(s["nic"], "Realtek PCIe GbE Family Controller");
         EXPECT_EQ(s["nodeId"], "ab12");
         EXPECT_EQ(s["initDone"], "false");
         EXPECT_TRUE(s["lastUpdate"].is_string());
         EXPECT_EQ(s.size(), 5u);
       }},
      // Nothing registered in this service's tree: no command is asked either.
      {"GetAutostart", json::array(), [](const json& a) { EXPECT_EQ(a, ok("off")); }},
      {"GetRestartAdvice", json::array(), [](const json& a) { EXPECT_EQ(a, ok("")); }},
      {"GetQRCode", json::array(),
       [](const json& a) {
         ASSERT_EQ(a.value("ok", false), true) << a;
         EXPECT_TRUE(a["result"].get<std::string>().starts_with("data:image/png;base64,"));
       }},
      {"GetLogs", json::array(),
       [](const json& a) { EXPECT_EQ(a, ok("日志输出已通过界面实时显示")); }},
      {"SelectDirectory", json::array({"选择工作目录"}),
       [](const json& a) {
         EXPECT_EQ(a, ok({{"showInPage", true}, {"title", "选择工作目录"}}));
       }},
      {"Notify", json::array({"错误", "失败了"}),
       [](const json& a) {
         EXPECT_EQ(a, ok({{"showInPage", true}, {"title", "错误"}, {"message", "失败了"}}));
       }},
      {"OpenLogFile", json::array(),
       [&](const json& a) {
         EXPECT_EQ(a, ok(nullptr));
         EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(defaultDir) / "install.log"));
         EXPECT_EQ(runner.launched().size(), 1u);
       }},
      {"RunPipeline", json::array({request}),
       [&](const json& a) {
         EXPECT_EQ(a, ok(nullptr));
         EXPECT_TRUE(std::filesystem::is_directory(workDir + "/vmdata"));
       }},
      {"RunUninstall", json::array({request}), [](const json& a) { EXPECT_EQ(a, ok(nullptr)); }},
      // This service is built without checks: nothing found.
      {"Preflight", json::array({request}), [](const json& a) { EXPECT_EQ(a, ok(json::array())); }},
      {"GetErrorAdvice", json::array({"md5 mismatch, expect 1 got 2"}),
       [](const json& a) { EXPECT_EQ(a["result"]["code"], "checksum-mismatch"); }},
      {"CloseApp", json::array(), [](const json& a) { EXPECT_EQ(a, ok(nullptr)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    c.check(call(c.method, c.args));
  }
  EXPECT_EQ(pipeline.runs(), (std::vector<std::string>{workDir, workDir}));
  // The table covers the whole API: a method added to the service needs a case here.
  std::vector<std::string> covered;
  for (const auto& c : cases) covered.push_back(c.method);
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, methods.names());
}

TEST_F(BrowserShellFixture, FailuresArriveAsErrorTexts) {
  pipeline.result = fail("prepare: uid is required");
  EXPECT_EQ(call("RunPipeline", json::array({{{"appPath", tmp.file("w")}}})),
            failed("prepare: uid is required"));
  EXPECT_EQ(call("HasInstallConfig", json::array()),
            failed("HasInstallConfig takes 1 argument(s), got 0"));
  EXPECT_EQ(call("NoSuchMethod", json::array()), failed("unknown method NoSuchMethod"));
}

TEST_F(BrowserShellFixture, RunSendsResetFirstThenTheLogLinesInFileOrder) {
  EventStreamReader reader(shell.port(), shell.token());
  ASSERT_TRUE(reader.waitConnected());
  pipeline.lines = {"[step:prepare] prepare start", "[step:virtualbox] found \"VBoxManage\"",
                    "[step:vmimage] 下载 3/5"};
  const std::string workDir = tmp.file("run");
  ASSERT_EQ(call("RunPipeline", json::array({{{"appPath", workDir}}})), ok(nullptr));

  auto events = reader.waitForEvents(1 + pipeline.lines.size());
  ASSERT_EQ(events.size(), 1 + pipeline.lines.size());
  EXPECT_EQ(events[0], (ServerSentEvent{"pipeline-log-reset", "null"}));
  // The page receives exactly the lines of install.log, in the same order.
  std::vector<std::string> fileLines;
  std::string text = readFile(workDir + "/install.log");
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    fileLines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(fileLines.size(), pipeline.lines.size());
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    EXPECT_EQ(events[i + 1].name, "pipeline-log");
    EXPECT_EQ(json::parse(events[i + 1].data), fileLines[i]);
    EXPECT_TRUE(fileLines[i].ends_with(pipeline.lines[i])) << fileLines[i];
  }
}

TEST_F(BrowserShellFixture, StatusIsAnsweredWhileARunBlocks) {
  pipeline.gate = std::make_shared<Gate>();
  pipeline.lines = {"[step:prepare] prepare start"};
  auto run = std::async(std::launch::async, [&] {
    return call("RunPipeline", json::array({{{"appPath", tmp.file("slow")}}}));
  });
  pipeline.gate->waitForArrivals(1);  // the run is inside the pipeline now

  // The run stays blocked until the gate opens below, so an answer here is one given while
  // it blocks. A poll that waited for the run would never be answered: give up instead of
  // hanging.
  json status = call("GetStatus", json::array(), 10s);

  EXPECT_EQ(status.value("ok", false), true) << status;
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "the run ended before the poll";
  // While it blocks, the run's log is there for the asking.
  json logs = call("GetLogs", json::array(), 10s);
  EXPECT_TRUE(logs["result"].get<std::string>().ends_with("[step:prepare] prepare start")) << logs;

  pipeline.gate->release();
  EXPECT_EQ(run.get(), ok(nullptr));
}

TEST_F(BrowserShellFixture, CloseAppIsAnsweredThenTheShellQuits) {
  auto quit = std::async(std::launch::async, [&] { shell.waitForQuit(); });
  EXPECT_EQ(quit.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(call("CloseApp", json::array()), ok(nullptr));
  EXPECT_EQ(quit.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(shell.callsInFlight(), 0);
}

TEST_F(BrowserShellFixture, AClosedPageEndsTheWaitAndNoPageYetDoesNot) {
  // Before any page came, nothing has been closed.
  auto ended = std::async(std::launch::async, [&] {
    return shell.waitForQuitOrPageGone(std::chrono::milliseconds(0));
  });
  EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout);
  {
    EventStreamReader reader(shell.port(), shell.token());
    ASSERT_TRUE(reader.waitConnected());
  }
  // The stream notices its reader has gone at its next write.
  for (int i = 0; i < 50 && ended.wait_for(0s) != std::future_status::ready; ++i) {
    context->emitEvent("ping", std::nullopt);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(ended.get()) << "ended as if the page had asked to quit";
}

TEST_F(BrowserShellFixture, CloseAppEndsTheWaitForAClosedPageToo) {
  auto ended = std::async(std::launch::async,
                          [&] { return shell.waitForQuitOrPageGone(std::chrono::hours(1)); });
  EventStreamReader reader(shell.port(), shell.token());
  ASSERT_TRUE(reader.waitConnected());
  EXPECT_EQ(call("CloseApp", json::array()), ok(nullptr));
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

TEST_F(BrowserShellFixture, OnlyTokenBearingRequestsForThisHostReachTheApi) {
  const std::string port = std::to_string(shell.port());
  const std::string token = shell.token();
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"call without token", "POST", "/api/call/GetStatus", {}, 403},
      {"call with wrong token", "POST", "/api/call/GetStatus", {{"X-Pelira-Token", wrong}}, 403},
      {"call with token in query", "POST", "/api/call/GetStatus?token=" + token, {}, 403},
      {"call with token", "POST", "/api/call/GetStatus", {{"X-Pelira-Token", token}}, 200},
      {"call as localhost",
       "POST",
       "/api/call/GetStatus",
       {{"X-Pelira-Token", token}, {"Host", "localhost:" + port}},
       200},
      {"call for a rebound name",
       "POST",
       "/api/call/GetStatus",
       {{"X-Pelira-Token", token}, {"Host", "evil.example:" + port}},
       403},
      {"call for another port",
       "POST",
       "/api/call/GetStatus",
       {{"X-Pelira-Token", token}, {"Host", "127.0.0.1:1"}},
       403},
      {"events without token", "GET", "/api/events", {}, 403},
      {"events with wrong token", "GET", "/api/events?token=" + wrong, {}, 403},
      {"unknown endpoint", "GET", "/api/nothing", {{"X-Pelira-Token", token}}, 404},
      {"unknown endpoint without token", "GET", "/api/nothing", {}, 403},
      {"page without token", "GET", "/", {}, 200},
      {"page for a rebound name", "GET", "/", {{"Host", "evil.example"}}, 403},
      {"asset", "GET", "/bridge.js", {}, 200},
      {"missing asset", "GET", "/missing.js", {}, 404},
  };
  for (const auto& c : cases) {
    auto cl = client();
    auto res = std::string(c.method) == "POST"
                   ? cl.Post(c.path, c.headers, "[]", "application/json")
                   : cl.Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(json::parse(res->body, nullptr, false).value("ok", true), false) << c.name;
    }
  }
}

TEST_F(BrowserShellFixture, EventStreamAlsoTakesTheTokenHeader) {
  auto cl = client();
  std::string head;
  cl.Get("/api/events", {{"X-Pelira-Token", shell.token()}}, [&](const char* data, std::size_t n) {
    head.append(data, n);
    return false;  // the greeting is enough
  });
  EXPECT_EQ(head, ": connected\n\n");
}

TEST_F(BrowserShellFixture, ServesThePageTreeWithItsTypes) {
  const std::map<std::string, std::string> types = {
      {"/", "text/html"},
      {"/index.html", "text/html"},
      {"/bridge.js", "javascript"},
      {"/assets/logo-4da062.png", "image/png"},
      {"/assets/icon-close.svg", "image/svg+xml"},
  };
  for (const auto& [path, type] : types) {
    auto cl = client();
    auto res = cl.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_NE(res->get_header_value("Content-Type").find(type), std::string::npos)
        << path << ": " << res->get_header_value("Content-Type");
    EXPECT_FALSE(res->body.empty()) << path;
  }
  // The page learns the host's defaults before its scripts run, in the one inline script
  // its policy lets run.
  auto cl = client();
  auto res = cl.Get("/");
  ASSERT_TRUE(res);
  const std::string page = res->body;
  const std::string policy = res->get_header_value("Content-Security-Policy");
  const auto nonceAt = policy.find("'nonce-");
  ASSERT_NE(nonceAt, std::string::npos) << policy;
  const std::string nonce =
      policy.substr(nonceAt + 7, policy.find('\'', nonceAt + 7) - nonceAt - 7);
  const auto defaults =
      page.find(R"(<script nonce=")" + nonce +
                R"(">window.PeliraHostDefaults = {"appPath":"/var/lib/pelira-cloud"};)");
  ASSERT_NE(defaults, std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_LT(defaults, page.find("bridge.js"));
  EXPECT_EQ(page.find("ProgramData"), std::string::npos);
}

TEST_F(BrowserShellFixture, MalformedBodiesGetAJsonError) {
  auto cl = client();
  auto res = cl.Post("/api/call/GetStatus", {{"X-Pelira-Token", shell.token()}}, "[1,",
                     "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body), failed("GetStatus: arguments are not valid JSON"));
  res =
      cl.Post("/api/call/GetStatus", {{"X-Pelira-Token", shell.token()}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), failed("GetStatus: arguments must be a JSON array"));
}

}  // namespace
}  // namespace pelira::testing
