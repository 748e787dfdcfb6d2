/*
 * Runs one parsed command on the shared AppRuntime and turns the outcome into an exit code.
 * runCliCommand builds a reporter, starts the runtime with a shell context that forwards log and
 * progress events to it, and then dispatches. Install and uninstall give their results through the
 * reporter, while status and diagnostics write to the streams directly.
 */
#include "cli/cli_commands.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/binding_qr_code.hpp"
#include "app/log_broadcaster.hpp"
#include "app/progress_event.hpp"
#include "cli/cli_report.hpp"
#include "pipeline/preflight/preflight.hpp"
#include "platform/process_self.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

using nlohmann::json;

// The service's events go to the run's reporter; the command line has no dialogs.
class CliShellContext final : public ShellContext {
 public:
  // The reporter is borrowed, not owned: it lives on the stack of runCliCommand.
  explicit CliShellContext(CliReporter* reporter) : reporter_(reporter) {}

  void emitEvent(const std::string& name, const std::optional<std::string>& data) override {
    if (reporter_ == nullptr || !data) return;
    if (name == kPipelineLogEvent) {
      reporter_->logLine(*data);
    } else if (name == kPipelineProgressEvent) {
      // Parsing with exceptions off yields a discarded value for malformed text. That is not an
      // object, so the event is dropped instead of throwing into the service.
      json event = json::parse(*data, nullptr, false);
      if (event.is_object()) reporter_->progress(event);
    }
  }
  Result<std::optional<std::string>> chooseDirectory(const std::string&) override {
    // An empty optional inside a success means that no folder was chosen, which is not an error.
    return std::optional<std::string>();
  }
  bool showMessageBox(const std::string&, const std::string&) override { return false; }
  void minimise() override {}
  void quit() override {}

 private:
  CliReporter* reporter_;
};

// Without a node ID the link is empty too, so callers can test the link alone.
std::string bindUrlOf(const AppRuntime& runtime, const std::string& nodeId) {
  return nodeId.empty() ? std::string() : bindingLink(runtime.settings().BindBaseURL, nodeId);
}

int install(const CliArguments& args, AppRuntime& runtime, CliReporter& reporter) {
  PipelineRequest request{
      .Uid = args.uid,
      .AppPath = args.appPath,
      .VmDiskPath = args.diskPath,
      .VmDiskSizeGB = args.diskSize,
      .PreFormatDataDisk = args.preFormat,
  };
  // The page's check first, so warnings are seen too; the run checks again before step 1.
  const auto findings = runtime.app().Preflight(request);
  // Each finding is passed on, errors included. In text mode the reporter skips the errors,
  // because the refusal below carries them.
  for (const PreflightFinding& f : findings) reporter.finding(f.level, f.code, f.message);
  if (hasPreflightError(findings)) {
    reporter.failed(preflightRefusal(findings));
    return kExitFailed;
  }
  if (auto ran = runtime.app().RunPipeline(request); !ran) {
    reporter.failed(ran.error().message());
    return kExitFailed;
  }
  const StatusMap status = runtime.app().GetStatus();
  const std::string nodeId = status.at("nodeId");
  const std::string bindUrl = bindUrlOf(runtime, nodeId);
  // The fields serve JSON mode and the text serves people; the reporter uses one of the two.
  reporter.succeeded({{"nodeId", nodeId}, {"bindUrl", bindUrl}},
                     fmt::format("安装完成。\n节点 ID：{}\n绑定链接：{}\n", nodeId, bindUrl));
  return kExitSuccess;
}

int uninstall(const CliArguments& args, AppRuntime& runtime, CliReporter& reporter) {
  PipelineRequest request;
  request.AppPath = args.appPath;
  if (auto ran = runtime.app().RunUninstall(request); !ran) {
    reporter.failed(ran.error().message());
    return kExitFailed;
  }
  // With no fields to add, the JSON result is just {"ok":true}.
  reporter.succeeded(json::object(), "卸载完成。\n");
  return kExitSuccess;
}

// The done screen's words for the start at boot.
std::string autostartLine(const std::string& state) {
  // The state is "on", "error:" followed by a reason, or anything else, which reads as not
  // enabled. For "error: denied" the six-character prefix is cut and the space trimmed, leaving
  // "denied"; a bare "error:" gets the words for an unknown reason.
  if (state == "on") return "开机自动启动：已开启\n";
  if (state.starts_with("error:")) {
    std::string why = std::string(trimAsciiSpace(std::string_view(state).substr(6)));
    return fmt::format("开机自动启动未能开启：{}\n", why.empty() ? "原因未知" : why);
  }
  return "开机自动启动：未开启\n";
}

int status(const CliArguments& args, AppRuntime& runtime, std::FILE* out, bool terminal) {
  // Examining the folder makes it the one the status reads.
  if (!args.appPath.empty()) (void)runtime.app().HasInstallConfig(args.appPath);
  const StatusMap status = runtime.app().GetStatus();
  const std::string autostart = runtime.app().GetAutostart();
  const std::string bindUrl = bindUrlOf(runtime, status.at("nodeId"));
  if (args.json) {
    // Parentheses convert the map to a JSON object; braces could wrap it in an array instead.
    // Every status entry goes out, with the two values below added.
    json object(status);
    object["autostart"] = autostart;
    object["bindUrl"] = bindUrl;
    // Fleet tools detect an installed node by this line: valid JSON whatever bytes a
    // tool's note held.
    std::fprintf(out, "%s\n", object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    return kExitSuccess;
  }
  std::string text;
  text += fmt::format("虚拟机：{}\n", status.at("vm"));
  text += fmt::format("网卡：{}\n", status.at("nic"));
  text += fmt::format("初始化完成：{}\n", status.at("initDone") == "true" ? "是" : "否");
  text += fmt::format("节点 ID：{}\n", status.at("nodeId").empty() ? "-" : status.at("nodeId"));
  text += autostartLine(autostart);
  if (!bindUrl.empty()) {
    text += fmt::format("绑定链接：{}\n", bindUrl);
    // The code is drawn only for a terminal. If it cannot be made, the link printed above still
    // stands.
    if (terminal) {
      if (auto blocks = qrCodeTextBlocks(bindUrl)) {
        text += "\n用手机 App 扫描下面的二维码绑定节点：\n" + *blocks;
      }
    }
  }
  std::fputs(text.c_str(), out);
  return kExitSuccess;
}

// Borrows the stream and does not close it, so the stream has to outlive the sink. A short write
// shows as a smaller count, not as an error.
class StreamSink final : public ByteSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  Result<std::size_t> write(std::string_view bytes) override {
    const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    // Flushed after each write, so the bytes do not wait in the stdio buffer.
    std::fflush(stream_);
    return n;
  }

 private:
  std::FILE* stream_;
};

}  // namespace

std::shared_ptr<ByteSink> streamSink(std::FILE* stream) {
  return std::make_shared<StreamSink>(stream);
}

int runCliCommand(const CliArguments& args, AppRuntime& runtime, std::FILE* out, std::FILE* err,
                  bool terminal) {
  // Status and diagnostics fall under Install here; the task only selects step names and their
  // order in the reporter.
  const CliTask task =
      args.kind == CliCommandKind::Uninstall ? CliTask::Uninstall : CliTask::Install;
  CliReporter reporter(out, err, args.json, terminal, task);
  // Startup comes before any command, so the context is in place when the work begins.
  runtime.startup(std::make_shared<CliShellContext>(&reporter));
  switch (args.kind) {
    case CliCommandKind::Install:
      return install(args, runtime, reporter);
    case CliCommandKind::Uninstall:
      return uninstall(args, runtime, reporter);
    case CliCommandKind::Status:
      return status(args, runtime, out, terminal);
    // Diagnostics leaves the switch and runs below, without the reporter: its result is plain
    // text, as the command takes no --json.
    case CliCommandKind::Diagnostics:
      break;
  }
  // Relative to where the command was given, and said in full.
  const std::string output = absolutePath(args.output).value_or(args.output);
  if (auto written = runtime.exportDiagnostics(args.appPath, output); !written) {
    std::fprintf(err, "Error: %s\n", written.error().message().c_str());
    return kExitFailed;
  }
  std::fprintf(out, "诊断信息已保存到 %s\n", output.c_str());
  return kExitSuccess;
}

}  // namespace pelira
