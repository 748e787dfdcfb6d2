#pragma once
// The UI service over fakes: a recording shell, a pipeline whose runs the test scripts,
// scripted child programs and adapters, a fake clock, and working directories in a
// fresh temporary folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/shell_context.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_settings.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

struct ShellEvent {
  std::string name;
  std::optional<std::string> data;
  friend bool operator==(const ShellEvent&, const ShellEvent&) = default;
};

class FakeShellContext final : public ShellContext {
 public:
  void emitEvent(const std::string& name, const std::optional<std::string>& data) override {
    std::lock_guard lk(mu_);
    events_.push_back({name, data});
  }
  Result<std::optional<std::string>> chooseDirectory(const std::string& title) override {
    std::lock_guard lk(mu_);
    chooserTitles.push_back(title);
    return chooserAnswer;
  }
  bool showMessageBox(const std::string& title, const std::string& message) override {
    std::lock_guard lk(mu_);
    messageBoxes.push_back({title, message});
    return hasMessageBox;
  }
  void minimise() override {}
  void quit() override {
    std::lock_guard lk(mu_);
    ++quits;
  }

  std::vector<ShellEvent> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  // The data of every "pipeline-log" event, in order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& e : events())
      if (e.name == "pipeline-log") lines.push_back(e.data.value_or("<none>"));
    return lines;
  }

  Result<std::optional<std::string>> chooserAnswer = std::optional<std::string>("/chosen");
  bool hasMessageBox = true;
  std::vector<std::string> chooserTitles;
  std::vector<std::pair<std::string, std::string>> messageBoxes;
  int quits = 0;

 private:
  mutable std::mutex mu_;
  std::vector<ShellEvent> events_;
};

struct InstallCall {
  std::string uid, appPath, vmDiskPath, vmDiskSizeGB;
  bool preFormatDataDisk = false;
  friend bool operator==(const InstallCall&, const InstallCall&) = default;
};

// Records the runs; `onRun`, when set, is what the run does with its logger.
class FakePipelineRunner final : public PipelineRunner {
 public:
  Status install(std::shared_ptr<Logger> logger, const std::string& uid, const std::string& appPath,
                 const std::string& vmDiskPath, const std::string& vmDiskSizeGB,
                 bool preFormatDataDisk) override {
    {
      std::lock_guard lk(mu_);
      installs.push_back({uid, appPath, vmDiskPath, vmDiskSizeGB, preFormatDataDisk});
    }
    return onRun ? onRun(*logger) : result;
  }
  Status uninstall(const std::string& appPath, std::shared_ptr<Logger> logger) override {
    {
      std::lock_guard lk(mu_);
      uninstalls.push_back(appPath);
    }
    return onRun ? onRun(*logger) : result;
  }

  std::function<Status(Logger&)> onRun;
  Status result;
  std::vector<InstallCall> installs;
  std::vector<std::string> uninstalls;

 private:
  std::mutex mu_;
};

struct AppFixture {
  TempDir tmp;
  FakePipelineRunner pipeline;
  FakeProcessRunner runner;
  FakeAdapters adapters;
  FakeClock clock;
  std::shared_ptr<FakeShellContext> shell = std::make_shared<FakeShellContext>();
  std::string defaultDir = tmp.file("default");
  App app{AppHost{
      .pipeline = pipeline,
      .runner = runner,
      .adapters = adapters,
      .clock = clock,
      .settings = testSettings(defaultDir),
  }};

  AppFixture() { app.setContext(shell); }
};

}  // namespace pelira::testing
