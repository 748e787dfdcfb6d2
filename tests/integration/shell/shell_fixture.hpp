#pragma once
// The real UI service and method table over a fake pipeline, behind a real browser shell
// on a loopback port; an HTTP client that speaks the page's protocol, and a reader of the
// event stream.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/app_methods.hpp"
#include "shell/browser/browser_shell.hpp"
#include "support/fake_clock.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_settings.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

// Writes its lines to the run's logger, then waits at the gate when one is set.
class GatedPipeline final : public PipelineRunner {
 public:
  Status install(std::shared_ptr<Logger> logger, const std::string&, const std::string& appPath,
                 const std::string&, const std::string&, bool) override {
    record(appPath);
    return run(*logger);
  }
  Status uninstall(const std::string& appPath, std::shared_ptr<Logger> logger) override {
    record(appPath);
    return run(*logger);
  }

  std::vector<std::string> lines;
  std::shared_ptr<Gate> gate;
  Status result;

  std::vector<std::string> runs() const {
    std::lock_guard lk(mu_);
    return runs_;
  }

 private:
  void record(const std::string& appPath) {
    std::lock_guard lk(mu_);
    runs_.push_back(appPath);
  }
  Status run(Logger& logger) {
    for (const auto& line : lines) logger.info(line);
    if (gate) gate->wait();
    return result;
  }

  mutable std::mutex mu_;
  std::vector<std::string> runs_;
};

// A host without VBoxManage; records what it was asked to open.
class NoProgramsRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override {
    return failf("exec: \"{}\": executable file not found in $PATH", request.program);
  }
  Status launchDetached(const std::string& program, const std::vector<std::string>& args) override {
    std::lock_guard lk(mu_);
    launched_.push_back(args);
    launched_.back().insert(launched_.back().begin(), program);
    return {};
  }
  std::vector<std::vector<std::string>> launched() const {
    std::lock_guard lk(mu_);
    return launched_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> launched_;
};

struct ServerSentEvent {
  std::string name;
  std::string data;  // the raw data line
  friend bool operator==(const ServerSentEvent&, const ServerSentEvent&) = default;
};

// Reads /api/events on its own thread until stopped.
class EventStreamReader {
 public:
  EventStreamReader(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(std::chrono::minutes(5));
    thread_ = std::thread([this, token] {
      client_.Get("/api/events?token=" + token, [this](const char* data, std::size_t n) {
        take(std::string_view(data, n));
        return true;
      });
      std::lock_guard lk(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~EventStreamReader() {
    client_.stop();
    thread_.join();
  }

  // The stream is subscribed: no event published from now on is missed.
  bool waitConnected() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kGuard, [this] { return connected_ || ended_; }) && connected_;
  }
  // The first n events, or fewer when the stream ended or the guard time ran out.
  std::vector<ServerSentEvent> waitForEvents(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, kGuard, [&] { return events_.size() >= n || ended_; });
    return events_;
  }

 private:
  // Only against a hang: the conditions come true in milliseconds when all is well.
  static constexpr std::chrono::seconds kGuard{60};

  void take(std::string_view bytes) {
    std::lock_guard lk(mu_);
    buffer_ += bytes;
    std::size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (block == ": connected") connected_ = true;
      if (block.starts_with(":")) continue;
      ServerSentEvent event;
      std::size_t start = 0;
      while (start <= block.size()) {
        std::size_t nl = block.find('\n', start);
        std::string line = block.substr(start, nl == std::string::npos ? nl : nl - start);
        if (line.starts_with("event: ")) event.name = line.substr(7);
        if (line.starts_with("data: ")) event.data = line.substr(6);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      events_.push_back(event);
    }
    cv_.notify_all();
  }

  httplib::Client client_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  bool connected_ = false;
  bool ended_ = false;
  std::vector<ServerSentEvent> events_;
};

class BrowserShellFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell.start(0)); }
  // Whatever a test left blocked is let go before the shell waits for its calls.
  void TearDown() override {
    if (pipeline.gate) pipeline.gate->release();
  }

  httplib::Client client(std::chrono::seconds readTimeout = std::chrono::minutes(5)) {
    httplib::Client c("127.0.0.1", shell.port());
    c.set_read_timeout(readTimeout);
    return c;
  }
  // POST /api/call/<method> with the token; the parsed answer, or null when the body
  // is not JSON.
  nlohmann::json call(const std::string& method, const nlohmann::json& args,
                      std::chrono::seconds readTimeout = std::chrono::minutes(5)) {
    auto c = client(readTimeout);
    auto res = c.Post("/api/call/" + method, {{"X-Pelira-Token", shell.token()}}, args.dump(),
                      "application/json");
    if (!res) {
      ADD_FAILURE() << method << ": no answer (" << httplib::to_string(res.error()) << ")";
      return nullptr;
    }
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  TempDir tmp;
  std::string defaultDir = tmp.file("default");
  GatedPipeline pipeline;
  NoProgramsRunner runner;
  FakeAdapters adapters;
  FakeClock clock;
  App app{AppHost{
      .pipeline = pipeline,
      .runner = runner,
      .adapters = adapters,
      .clock = clock,
      .settings = testSettings(defaultDir),
  }};
  MethodTable methods = makeMethodTable(app);
  BrowserShell shell{ShellBinding{
                         .methods = methods,
                         .startup =
                             [this](std::shared_ptr<ShellContext> ctx) {
                               context = ctx;
                               app.setContext(std::move(ctx));
                             },
                     },
                     BrowserShellSettings{.clock = &clock}};
  std::shared_ptr<ShellContext> context;
};

}  // namespace pelira::testing
