// Runs Install once against vbox-sim, as the installer would, so a drill can kill it with
// SIGKILL at a chosen point. Log lines go to standard output. With a stop text, the run
// halts for good right after writing the first log output that contains it, so the
// killer finds it exactly there.
// Usage: install_child <vbox-sim> <sysfs root> <image base URL> <uid> <app path>
//                      <vm disk path> <disk size GB> <pre-format 0|1> [<stop text>]

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "log/logger.hpp"
#include "pipeline/drivers.hpp"
#include "platform/host.hpp"
#include "platform/posix/sysfs_network_adapters.hpp"
#include "support/map_environment.hpp"
#include "support/scripted_signatures.hpp"
#include "support/vbox_sim_clock.hpp"

namespace {

class StdoutStoppingAt final : public pelira::ByteSink {
 public:
  explicit StdoutStoppingAt(std::string stopText) : stopText_(std::move(stopText)) {}

  pelira::Result<std::size_t> write(std::string_view bytes) override {
    writeAll(bytes);
    if (!stopText_.empty() && bytes.find(stopText_) != std::string_view::npos) {
      // Held inside the logger, so no other line of this run gets out either.
      for (;;) ::pause();
    }
    return bytes.size();
  }

 private:
  static void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string stopText_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <vbox-sim> <sysfs root> <image base URL> <uid> <app path> "
                 "<vm disk path> <disk size GB> <pre-format 0|1> [<stop text>]\n",
                 argv[0]);
    return 2;
  }
  const std::string sim = argv[1];
  auto runner = pelira::makeHostProcessRunner();
  auto system = pelira::makeHostSystemInfo();
  auto adapters = pelira::makeSysfsNetworkAdapterSource(argv[2]);
  pelira::testing::VBoxSimClock clock(*runner, sim);
  pelira::testing::ScriptedSignatures signatures;
  pelira::testing::MapEnvironment environment;
  pelira::StepContext context{*runner,    clock,       *system, *adapters,
                              signatures, environment, {},      nullptr};
  pelira::PipelineHost host{context};

  pelira::Settings settings = pelira::builtInSettings();
  settings.VBoxManagePath = sim;
  settings.ImageBaseURL = argv[3];
  settings.RequireAdmin = false;
  // The start at boot goes into the working directory's own host tree, never the host's.
  settings.AutostartRoot = std::string(argv[5]) + "/host-root";

  auto sink = std::make_shared<StdoutStoppingAt>(argc == 10 ? argv[9] : "");
  auto logger = pelira::Logger::create("debug", {}, 0, 0, sink);
  auto installed = pelira::Install(logger, argv[4], argv[5], argv[6], argv[7],
                                   std::string_view(argv[8]) == "1", host, settings);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message().c_str());
    return 1;
  }
  return 0;
}
