// The real program: which shell it starts, what it prints, and that CloseApp ends it.

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for the program's output before calling it hung; it prints
// within a second when all is well.
constexpr auto kHangGuard = 60s;

class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> env) {
    request_.program = PELIRA_BINARY_DIR "/src/pelira-console";
    request_.args = std::move(args);
    request_.out = {OutputTarget::Sink, &out};
    request_.err = {OutputTarget::Sink, &err};
    request_.extraEnv = std::move(env);
    done_ = std::async(std::launch::async, [this] { return runner_->run(request_); });
  }
  ~Program() {
    if (done_.valid()) done_.wait();
  }
  // Its exit status; -1 when it did not end within the guard time or could not start.
  int exitCode() {
    if (done_.wait_for(60s) != std::future_status::ready) return -1;
    auto outcome = done_.get();
    return outcome ? outcome->exitCode : -1;
  }

  StringSink out;
  StringSink err;

 private:
  std::unique_ptr<ProcessRunner> runner_ = makeHostProcessRunner();
  ProcessRequest request_;
  std::future<Result<ProcessOutcome>> done_;
};

struct Address {
  int port = 0;
  std::string token;
};

Address parseAddress(const std::string& line) {
  std::smatch m;
  static const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
  if (!std::regex_match(line, m, form)) return {};
  return {std::stoi(m[1]), m[2]};
}

json callProgram(const Address& at, const std::string& method, const json& args) {
  httplib::Client client("127.0.0.1", at.port);
  client.set_read_timeout(60s);
  auto res = client.Post("/api/call/" + method, {{"X-Pelira-Token", at.token}}, args.dump(),
                         "application/json");
  if (!res) return nullptr;
  return json::parse(res->body, nullptr, false);
}

const std::regex kAddressLine(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})");

class ProgramTest : public ::testing::Test {
 protected:
  // A private working directory and no VirtualBox; no display unless a case names one.
  std::vector<std::string> env(std::vector<std::string> more = {}) {
    std::vector<std::string> all = {"PELIRA_DEFAULT_APP_PATH=" + tmp.file("work"),
                                    "PELIRA_VBOXMANAGE=" + tmp.file("no-VBoxManage"),
                                    "DISPLAY=", "WAYLAND_DISPLAY="};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  TempDir tmp;
};

TEST_F(ProgramTest, BrowserShellServesThePageAndEndsOnCloseApp) {
  Program program({"--browser", "--no-open"}, env());
  const std::string line = program.out.waitForLine(kAddressLine, kHangGuard);
  const Address at = parseAddress(line);
  ASSERT_GT(at.port, 0) << "stdout: " << program.out.text() << "\nstderr: " << program.err.text();

  httplib::Client client("127.0.0.1", at.port);
  auto page = client.Get("/?token=" + at.token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("bridge.js"), std::string::npos);
  // The page's fallback is the program's own working directory.
  EXPECT_NE(page->body.find(json({{"appPath", tmp.file("work")}}).dump()), std::string::npos);

  json saved = callProgram(at, "GetSavedParams", json::array());
  EXPECT_EQ(saved["result"]["appPath"], tmp.file("work")) << saved;
  json status = callProgram(at, "GetStatus", json::array());
  EXPECT_EQ(status["result"]["vm"], "stopped") << status;

  EXPECT_EQ(callProgram(at, "CloseApp", json::array()), (json{{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.out.text(), line + "\n");  // the address is the only output
}

TEST_F(ProgramTest, WithoutADisplayTheBrowserShellStartsByItself) {
  Program program({"--no-open"}, env());
  const Address at = parseAddress(program.out.waitForLine(kAddressLine, kHangGuard));
  ASSERT_GT(at.port, 0) << program.err.text();
  EXPECT_EQ(program.err.text(), "");
  callProgram(at, "CloseApp", json::array());
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(ProgramTest, ADisplayThatCannotBeOpenedIsReportedThenTheBrowserShellStarts) {
  Program program({"--no-open"}, env({"DISPLAY=:987"}));
  EXPECT_EQ(program.err.waitForLine(std::regex("Error: .*"), kHangGuard),
            "Error: cannot open display :987");
  const Address at = parseAddress(program.out.waitForLine(kAddressLine, kHangGuard));
  ASSERT_GT(at.port, 0) << program.err.text();
  callProgram(at, "CloseApp", json::array());
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(ProgramTest, ChosenPortIsUsed) {
  // A port that is free right now: serve on one the system picks, then let it go.
  int port = 0;
  {
    httplib::Server probe;
    port = probe.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { probe.listen_after_bind(); });
    while (!probe.is_running()) std::this_thread::yield();
    probe.stop();  // closes the socket
    serving.join();
  }
  ASSERT_GT(port, 0);
  Program program({"--browser", "--no-open", "--port", std::to_string(port)}, env());
  const Address at = parseAddress(program.out.waitForLine(kAddressLine, kHangGuard));
  EXPECT_EQ(at.port, port) << program.err.text();
  if (at.port > 0) callProgram(at, "CloseApp", json::array());
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(ProgramTest, ArgumentsThatAreNotOursStartTheProgramNormally) {
  const std::vector<std::vector<std::string>> cases = {
      {"Version", "--no-open"},
      {"--bogus", "--no-open"},
      {"--no-open", "extra", "words"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    Program program(args, env());
    const Address at = parseAddress(program.out.waitForLine(kAddressLine, kHangGuard));
    ASSERT_GT(at.port, 0) << program.err.text();
    EXPECT_EQ(program.err.text(), "");
    callProgram(at, "CloseApp", json::array());
    EXPECT_EQ(program.exitCode(), 0);
  }
}

TEST_F(ProgramTest, APortThatCannotBeUsedIsRefusedWithUsage) {
  Program program({"--browser", "--port", "abc"}, env());
  EXPECT_EQ(program.exitCode(), 2);
  EXPECT_EQ(program.err.waitForLine(std::regex("Error: .*"), kHangGuard),
            "Error: invalid port: abc");
  EXPECT_NE(program.err.text().find("usage: pelira-console"), std::string::npos);
}

}  // namespace
}  // namespace pelira::testing
