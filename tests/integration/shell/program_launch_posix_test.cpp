// The browser the real program starts: what it is given (never the token), that what it
// is given opens the page once, and whose it runs as.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {
namespace {

using namespace std::chrono_literals;

std::string readWhenWritten(const std::string& path) {
  for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(100ms);  // only against a hang
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProgramLaunchTest, TheBrowserGetsAOneTimeCodeAsTheDesktopUserNeverTheToken) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string runsAs;  // uid of the browser and owner of the launch file
  };
  const std::string root = std::to_string(::geteuid());
  std::vector<Case> cases = {{"started by its user", {}, root}};
  if (::geteuid() == 0) {
    cases.push_back(
        {"root through sudo", {"SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody"}, "65534"});
    cases.push_back({"root through pkexec", {"PKEXEC_UID=65534"}, "65534"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
    // Stands in for the desktop's opener: records who it runs as, its arguments, and the
    // launch file it was given (with its owner) before that goes.
    const std::string bin = tmp.file("bin");
    std::filesystem::create_directory(bin);
    std::filesystem::permissions(bin, std::filesystem::perms::all);
    const std::string record = tmp.file("opened");
    {
      std::ofstream opener(bin + "/xdg-open");
      opener << "#!/bin/sh\nfile=${1#file://}\n"
             << "{ id -u; printf '%s\\n' \"$*\"; stat -c %u \"$file\"; cat \"$file\"; } > "
             << record << ".part && mv " << record << ".part " << record << "\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);

    std::vector<std::string> env = {"PELIRA_DEFAULT_APP_PATH=" + tmp.file("work"),
                                    "PELIRA_VBOXMANAGE=" + tmp.file("no-VBoxManage"), "DISPLAY=",
                                    "WAYLAND_DISPLAY=", "PATH=" + bin + ":/usr/bin:/bin"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    StringSink out;
    StringSink err;
    ProcessRequest request{.program = PELIRA_BINARY_DIR "/src/pelira-console",
                           .args = {"--browser"},
                           .out = {OutputTarget::Sink, &out},
                           .err = {OutputTarget::Sink, &err},
                           .extraEnv = env};
    auto runner = makeHostProcessRunner();
    auto done = std::async(std::launch::async, [&] { return runner->run(request); });

    std::smatch m;
    const std::string line =
        out.waitForLine(std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})"), 60s);
    static const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
    ASSERT_TRUE(std::regex_match(line, m, form)) << out.text() << err.text();
    const int port = std::stoi(m[1]);
    const std::string token = m[2];

    const std::string opened = readWhenWritten(record);
    std::istringstream lines(opened);
    std::string uid, args, owner;
    std::getline(lines, uid);
    std::getline(lines, args);
    std::getline(lines, owner);
    EXPECT_EQ(uid, c.runsAs);
    EXPECT_EQ(owner, c.runsAs);
    EXPECT_TRUE(args.starts_with("file:///")) << args;
    EXPECT_EQ(opened.find(token), std::string::npos) << "the token reached the browser: " << opened;
    std::smatch code;
    ASSERT_TRUE(std::regex_search(opened, code, std::regex(R"(/#code=([0-9a-f]{32}))"))) << opened;

    httplib::Client client("127.0.0.1", port);
    const std::string trade = R"({"code":")" + code[1].str() + R"("})";
    auto first = client.Post("/api/session", trade, "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200) << first->body;
    EXPECT_NE(first->body.find(R"("session":")"), std::string::npos) << first->body;
    auto second = client.Post("/api/session", trade, "application/json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 403);

    // The printed address still works, and ends the program.
    auto closed =
        client.Post("/api/call/CloseApp", {{"X-Pelira-Token", token}}, "[]", "application/json");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto outcome = done.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exitCode, 0) << err.text();
  }
}

}  // namespace
}  // namespace pelira::testing
