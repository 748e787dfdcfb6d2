#include "demo/demo_environment.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <httplib.h>

#include "demo/demo_image.hpp"
#include "demo/stand_in.hpp"
#include "demo/throttled_files.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/environment_variables.hpp"
#include "platform/host.hpp"
#include "platform/host_path.hpp"
#include "platform/process_self.hpp"

namespace pelira {

namespace {

// Serves as the URL path and, without its leading slash, as the folder below the server root. The
// plain mount works only while the two agree.
constexpr std::string_view kImageDir = "/iso/zrvm1-demo";
constexpr int kImageParts = 4;

// Waits for one simulator command. Failing to run it and a bad exit status are separate errors;
// the second includes the captured output, with standard error merged in, so the tool's own
// message is kept.
Status runSim(ProcessRunner& runner, const std::string& sim, std::vector<std::string> args) {
  ProcessRequest request;
  request.program = sim;
  request.args = std::move(args);
  request.out.target = OutputTarget::Capture;
  request.mergeErrIntoOut = true;
  auto outcome = runner.run(request);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto st = outcome->status(); !st)
    return failf("{}: {} ({})", sim, st.error().message(), outcome->out);
  return {};
}

}  // namespace

// Runs the HTTP server on its own thread, which uses this object's members until the destructor
// has joined it.
class DemoEnvironment::FileServer {
 public:
  Result<int> start(const std::string& root, const std::string& imageDir,
                    std::uint64_t imageBytesPerSecond) {
    // A rate above zero serves just the image folder at that speed; zero mounts the whole root.
    // The image has the same URL either way.
    if (imageBytesPerSecond > 0) {
      if (auto served =
              serveFilesThrottled(server_, imageDir, std::string(kImageDir), imageBytesPerSecond);
          !served) {
        return std::unexpected(served.error());
      }
    } else if (!server_.set_mount_point("/", root)) {
      return failf("cannot serve {}", root);
    }
    // The system picks a free port, and only this machine can connect.
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("cannot listen on 127.0.0.1");
    // The socket already listens after the bind; early connections wait in its backlog.
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      // Also set when listening fails, so the wait below ends in that case too.
      ended_ = true;
    });
    // stop() before the loop runs is lost and the loop would never end: a short-lived
    // command (a status, a diagnostics bundle) would hang at its exit.
    while (!server_.is_running() && !ended_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }
  ~FileServer() {
    server_.stop();
    // If start() failed before creating the thread there is nothing to join. A running thread must
    // be joined, because destroying it joinable terminates the program.
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

Result<DemoOptions> defaultDemoOptions() {
  auto env = makeHostEnvironmentVariables();
  DemoOptions options;
  options.demoDir =
      envOr(*env, "PELIRA_DEMO_DIR", hostpath::join(userStateHome(*env), "pelira-console-demo"));
  auto self = currentExecutablePath();
  if (!self) return wrap("locate the program", self.error());
  auto standIn = locateStandIn(*env, *self);
  if (!standIn) return std::unexpected(standIn.error());
  options.vboxSimPath = standIn->vboxManage;
  options.ovaPath = standIn->ova;
  // Unset or empty keeps the default rate.
  if (auto rate = env->lookup("PELIRA_DEMO_IMAGE_RATE"); rate && !rate->empty()) {
    std::uint64_t bytes = 0;
    const auto [end, ec] = std::from_chars(rate->data(), rate->data() + rate->size(), bytes);
    // The error code catches missing digits and overflow, the end check trailing text: "500k"
    // parses as 500 but stops at the k and is refused.
    if (ec != std::errc() || end != rate->data() + rate->size()) {
      return failf("PELIRA_DEMO_IMAGE_RATE: not a byte count: {}", *rate);
    }
    options.imageBytesPerSecond = bytes;
  }
  return options;
}

Result<std::unique_ptr<DemoEnvironment>> DemoEnvironment::start(const DemoOptions& options,
                                                                Settings base) {
  std::unique_ptr<DemoEnvironment> demo(new DemoEnvironment());
  const std::string simHome = hostpath::join(options.demoDir, "vbox-sim");
  const std::string serverRoot = hostpath::join(options.demoDir, "image-server");
  const std::string appDir = hostpath::join(options.demoDir, "app");
  for (const auto& dir : {simHome, serverRoot, appDir}) {
    if (auto made = ensureDirExists(dir); !made) return wrap("demo", made.error());
  }

  // vbox-sim reads its state directory and the guest account's password from the
  // environment it inherits; the password never travels on a command line.
  if (auto s = setEnvironmentVariable("VBOXSIM_HOME", simHome); !s) return wrap("demo", s.error());
  // Both variables have to be set before the first child process below, which receives its
  // environment when it starts.
  if (auto s = setEnvironmentVariable("VBOXSIM_GUEST_PASSWORD", base.VmPassword); !s) {
    return wrap("demo", s.error());
  }
  auto environment = makeHostEnvironmentVariables();
  auto service = startStandInService(*environment, options.demoDir);
  if (!service) return wrap("demo", service.error());
  // Handed over at once, so an early return further down releases it together with demo.
  demo->standIn_ = std::move(*service);
  auto runner = makeHostProcessRunner();
  for (auto [key, value] : {std::pair{"bootDelayMs", std::to_string(options.guestBootMs)},
                            std::pair{"acpiShutdownDelayMs", std::string("1000")}}) {
    if (auto s = runSim(*runner, options.vboxSimPath, {"config", "set", key, value}); !s) {
      return wrap("demo: configure vbox-sim", s.error());
    }
  }

  // join() gets "iso/zrvm1-demo", so the files lie below the root just where the URL expects them.
  std::string imageDir = hostpath::join(serverRoot, std::string(kImageDir.substr(1)));
  if (auto s =
          writeDemoImage(options.ovaPath, imageDir, base.ImageName, base.ManifestName, kImageParts);
      !s) {
    return wrap("demo", s.error());
  }

  // The image is complete by now, so no request can meet half-written files.
  demo->server_ = std::make_unique<FileServer>();
  auto port = demo->server_->start(serverRoot, imageDir, options.imageBytesPerSecond);
  if (!port) return wrap("demo: image server", port.error());
  // The port is known only after the bind, so the address cannot be built earlier.
  demo->imageServerUrl_ = fmt::format("http://127.0.0.1:{}", *port);

  // Moved only here because the steps above still read the password and the image names from base.
  // The assignments that follow override the caller's values.
  demo->settings_ = std::move(base);
  demo->settings_.VBoxManagePath = options.vboxSimPath;
  demo->settings_.ImageBaseURL = demo->imageServerUrl_ + std::string(kImageDir);
  demo->settings_.DefaultAppPath = appDir;
  // The start at boot is registered in a host tree of the demo's own: on Linux systemctl
  // enables it there with --root, which needs no running manager and leaves the host alone.
  demo->settings_.AutostartRoot = hostpath::join(options.demoDir, "host-root");
  demo->settings_.RequireAdmin = false;
  return demo;
}

// Defined here, where FileServer is a complete type, as the unique_ptr needs to delete it.
DemoEnvironment::~DemoEnvironment() = default;

}  // namespace pelira
