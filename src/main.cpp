/*
 * Starts the program in one of two modes picked from its arguments: a CLI command that runs and
 * returns its own exit code, or the window shell. Both modes share the steps between: load the
 * settings from the environment, replace them with a demo environment's when asked, and build one
 * AppRuntime from the result. The runtime is built from the settings as they stand at that point,
 * so the demo has to start first.
 */
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app_runtime.hpp"
#include "app/build_info.hpp"
#include "app/version_report.hpp"
#include "cli/cli_arguments.hpp"
#include "cli/cli_commands.hpp"
#include "demo/demo_environment.hpp"
#include "demo/demo_host_facts.hpp"
#include "pipeline/settings.hpp"
#include "platform/environment_variables.hpp"
#include "platform/process_self.hpp"
#include "platform/terminal.hpp"
#include "shell/program_options.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  pelira::joinParentConsole();
  pelira::keepStandardStreamsBinary();
  // The version report comes before anything else starts.
  if (pelira::runVersionReport(argc, argv, pelira::compiledBuildInfo(), stdout)) return 0;

  // UTF-8 whatever the system's code page: folder names in Chinese arrive intact.
  const std::vector<std::string> all = pelira::programArguments(argc, argv);
  // Drops the program name. The empty check keeps the iterator from stepping past the end when
  // there are no arguments at all.
  const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  std::optional<pelira::CliArguments> command;
  pelira::ProgramOptions windowOptions;
  if (pelira::isCliCommand(args)) {
    auto parsed = pelira::parseCliArguments(args);
    if (!parsed) {
      std::fprintf(stderr, "Error: %s\n%s\n", parsed.error().message().c_str(),
                   pelira::cliUsage().c_str());
      return pelira::kExitUsage;
    }
    command = std::move(*parsed);
    // The shared steps below read windowOptions in both modes, so a command's demo flag is copied
    // there.
    windowOptions.demo = command->demo;
  } else {
    auto options = pelira::parseProgramOptions(args);
    if (!options) {
      std::fprintf(stderr, "Error: %s\n%s\n", options.error().message().c_str(),
                   pelira::programUsage().c_str());
      return pelira::kExitUsage;
    }
    windowOptions = *options;
  }
  const pelira::ProgramOptions* options = &windowOptions;
  // Whatever changes settings (the PELIRA_* variables) must happen here: the runtime
  // reads them once, below.
  auto environment = pelira::makeHostEnvironmentVariables();
  auto settings = pelira::loadSettings(*environment);
  // Declared before the runtime and so destroyed after it, because the runtime is given the demo's
  // adapter source.
  std::unique_ptr<pelira::DemoEnvironment> demo;
  if (options->demo) {
    auto demoOptions = pelira::defaultDemoOptions();
    // A failure to get the demo options becomes the error of `started`, so the one check below
    // covers both steps.
    auto started = demoOptions ? pelira::DemoEnvironment::start(*demoOptions, settings)
                               : std::unexpected(demoOptions.error());
    if (!started) {
      std::fprintf(stderr, "Error: %s\n", started.error().message().c_str());
      return pelira::kExitFailed;
    }
    demo = std::move(*started);
    settings = demo->settings();
    std::fprintf(stderr, "demo: working in %s, image server %s, VBoxManage stand-in %s\n",
                 demoOptions->demoDir.c_str(), demo->imageServerUrl().c_str(),
                 settings.VBoxManagePath.c_str());
  }

  pelira::AppRuntime runtime(settings, demo ? demo->adapterSource() : nullptr,
                             demo ? pelira::makeDemoHostFacts(pelira::makeHostFacts()) : nullptr,
                             command ? pelira::streamSink(stderr) : nullptr);
  if (command) {
    // A null result falls back to stdout; the terminal check below is made on whichever stream is
    // used.
    std::FILE* out = pelira::reserveStandardOutput();
    if (out == nullptr) out = stdout;
    const int code = pelira::runCliCommand(*command, runtime, out, stderr, pelira::isTerminal(out));
    std::fflush(out);
    return code;
  }
  // The startup callback holds the runtime by reference, so the runtime must outlive the shell's
  // use of this binding.
  const pelira::ShellBinding binding{
      .methods = runtime.methods(),
      .startup =
          [&runtime](std::shared_ptr<pelira::ShellContext> ctx) {
            runtime.startup(std::move(ctx));
          },
      .pageDefaults = {.appPath = runtime.settings().DefaultAppPath},
  };
  auto ended = pelira::runProgramShell(binding, *options, *environment, argc, argv, stdout, stderr);
  if (!ended) {
    std::fprintf(stderr, "Error: %s\n", ended.error().message().c_str());
    return 0;
  }
  if (ended->callsInFlight > 0) {
    // Quitting ends the process even while a run still works on another thread: nothing
    // cancels a run, and tearing the runtime down under it would not be safe.
    std::fflush(nullptr);
    // _Exit runs no destructors, neither the runtime's nor the demo's, and may leave stdio buffers
    // unwritten, hence the flush before it.
    std::_Exit(0);
  }
  return 0;
}
