// The window's wait for its page ends: a browser that never shows the page (it cannot read
// the launch file, or never started) is reported with the printed address, by the shell's
// clock, and the program does not wait on for nobody.

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/method_table.hpp"
#include "shell/browser/browser_sessions.hpp"
#include "shell/shell.hpp"
#include "support/fake_clock.hpp"

namespace pelira::testing {
namespace {

using Files = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

class BrowserPageWait : public ::testing::Test {
 protected:
  BrowserPageWait() {
    methods.add("CloseApp", [this](const nlohmann::json&) -> Result<nlohmann::json> {
      context->quit();
      return nullptr;
    });
  }

  // Runs the window's shell with a browser that `opens` as told; the reports it made.
  Result<ShellEnd> run(std::function<Status()> opens,
                       std::function<void(const std::string&)> whenNoPage = {}) {
    return runBrowserShell(
        ShellBinding{.methods = methods,
                     .startup = [this](std::shared_ptr<ShellContext> ctx) { context = ctx; }},
        BrowserShellOptions{
            .out = out.get(),
            .err = err.get(),
            .openPage = [opens](ProcessRunner&, const std::string&) { return opens(); },
            .endWhenPageGoneFor = std::chrono::seconds(10),
            .noPage =
                [this, whenNoPage](const std::string& address) {
                  reported.push_back(address);
                  if (whenNoPage) whenNoPage(address);
                },
            .clock = &clock,
        });
  }

  std::string printedAddress() {
    std::rewind(out.get());
    char line[512] = {};
    if (std::fgets(line, sizeof(line), out.get()) == nullptr) return {};
    std::string text(line);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  Duration waited() const {
    auto sleeps = clock.sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), Duration::zero());
  }

  MethodTable methods;
  std::shared_ptr<ShellContext> context;
  FakeClock clock;
  Files out{std::tmpfile(), &std::fclose};
  Files err{std::tmpfile(), &std::fclose};
  std::vector<std::string> reported;
};

TEST_F(BrowserPageWait, NoPageWhileTheLaunchCodeIsValidIsReportedWithTheAddressAndEndsTheRun) {
  auto end = run([] { return Status{}; });
  ASSERT_TRUE(end.has_value()) << end.error().message();
  EXPECT_EQ(end->callsInFlight, 0);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], printedAddress());
  EXPECT_TRUE(reported[0].starts_with("http://127.0.0.1:")) << reported[0];
  EXPECT_EQ(waited(), Duration(BrowserSessions::kCodeLifetime));
}

TEST_F(BrowserPageWait, ABrowserThatCouldNotStartIsReportedAtOnce) {
  auto end = run([] { return fail("no browser"); });
  ASSERT_TRUE(end.has_value()) << end.error().message();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], printedAddress());
  EXPECT_EQ(waited(), Duration::zero());
}

// The user opens the printed address while the report is shown: the program serves that
// page until it quits.
TEST_F(BrowserPageWait, APageOpenedFromTheReportKeepsTheProgramForIt) {
  bool pageWasServed = false;
  auto end = run([] { return Status{}; },
                 [&](const std::string& address) {
                   const auto port = std::stoi(address.substr(address.rfind(':') + 1));
                   const std::string token = address.substr(address.find("token=") + 6);
                   httplib::Client page("127.0.0.1", port);
                   page.set_read_timeout(std::chrono::minutes(1));
                   // The stream is the page being there; its greeting says it is subscribed.
                   page.Get("/api/events?token=" + token, [&](const char* data, std::size_t n) {
                     pageWasServed = std::string_view(data, n).starts_with(": connected");
                     return false;
                   });
                   httplib::Client call("127.0.0.1", port);
                   auto closed = call.Post("/api/call/CloseApp", {{"X-Pelira-Token", token}}, "[]",
                                           "application/json");
                   ASSERT_TRUE(closed);
                   EXPECT_EQ(closed->status, 200);
                 });
  ASSERT_TRUE(end.has_value()) << end.error().message();
  EXPECT_TRUE(pageWasServed);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace pelira::testing
