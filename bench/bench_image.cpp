// Measurements behind bench/run.sh. Each command prints one line of numbers.
//
//   md5 FILE                      seconds and digest of fileMD5
//   serve DIR                     serves DIR under /p on loopback until stdin closes;
//                                 prints the base URL
//   step WORKDIR BASEURL          runs the image step once (child of `rss`, `killhalf`)
//   rss DIR WORKDIR               serves DIR (manifest and parts) on loopback, runs `step`
//                                 as a child and prints its peak RSS in KiB and seconds
//   killhalf DIR WORKDIR          the same, killed with SIGKILL once half the parts' bytes
//                                 were served, then run again to the end; prints the bytes
//                                 the client had on disk and fetched again, the parts the
//                                 kill cut off, and the bytes the server sent twice
//   tail DIR WORKDIR MBPS         the same served at most MBPS MB/s in all; prints the
//                                 seconds from the last byte served to the step's end
//   status DIR WORKDIR VBOXMANAGE the service's GetStatus, called over and over while a run
//                                 (the image step) is in flight; prints the p50 and p95
//                                 latency in milliseconds and the number of calls

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "log/logger.hpp"
#include "net/download.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/image_journal.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "platform/clock.hpp"
#include "platform/host.hpp"
#include "support/loopback_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_image: %s\n", message.c_str());
  std::exit(1);
}

int md5Command(const std::string& file) {
  auto start = Clock::now();
  auto md5 = pelira::fileMD5(file);
  double s = secondsSince(start);
  if (!md5) die(md5.error().message());
  std::printf("%.3f %s\n", s, md5->c_str());
  return 0;
}

// Serves dir under /p until standard input closes; prints the base URL first.
int serveCommand(const fs::path& dir) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/p", dir);
  std::printf("%s\n", server.url("/p").c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

int stepCommand(const std::string& workDir, const std::string& baseURL) {
  pelira::VmImageOptions options;
  options.Logger = pelira::Logger::create("warn");
  options.ImageWorkDir = workDir;
  options.ImageBaseURL = baseURL;
  options.ManifestName = "zrvm1.ova.md5";
  options.ImageName = "zrvm1.ova";
  pelira::HostStepContext host;
  auto result = pelira::EnsureVmImageReady(options, host.context());
  if (!result) die(result.error().message());
  return 0;
}

// Starts `step` as a child of this program.
pid_t spawnStep(const char* self, std::string work, std::string url) {
  std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("step"), work.data(),
                             url.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) die("spawn");
  return pid;
}

std::uint64_t bytesOfParts(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".md5") total += entry.file_size();
  }
  return total;
}

int killHalfCommand(const char* self, const fs::path& dir, const fs::path& workDir) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/iso", dir);
  const std::uint64_t parts = bytesOfParts(dir);
  const std::uint64_t manifest = fs::file_size(dir / "zrvm1.ova.md5");
  std::atomic<pid_t> child{0};
  std::atomic<bool> killed{false};
  server.setBodyObserver([&](std::uint64_t total) {
    if (total >= manifest + parts / 2 && !killed.exchange(true)) ::kill(child.load(), SIGKILL);
  });
  child = spawnStep(self, workDir.string(), server.url("/iso"));
  int status = 0;
  if (waitpid(child, &status, 0) < 0) die("waitpid");
  if (!WIFSIGNALED(status)) die("the step ended before half of the image was served");
  server.setBodyObserver(nullptr);
  // What the kill left, as the journal beside the image tells it: verified parts and the
  // bytes of the parts it cut off.
  auto parsed = pelira::parseManifest((dir / "zrvm1.ova.md5").string());
  if (!parsed) die(parsed.error().message());
  auto journal = pelira::readImageJournal((workDir / "zrvm1.ova.journal").string(),
                                          pelira::imageIdentity(*parsed));
  if (!journal) die("the kill left no journal");
  int partial = 0;
  std::uint64_t kept = 0;
  for (const auto& [part, size] : journal->verified) kept += size;
  for (const auto& [part, bytes] : journal->written) {
    partial += bytes > 0;
    kept += bytes;
  }
  const std::uint64_t firstRun = server.bytesServed() - manifest;
  child = spawnStep(self, workDir.string(), server.url("/iso"));
  if (waitpid(child, &status, 0) < 0) die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("image step failed after the kill");
  const std::uint64_t secondRun = server.bytesServed() - 2 * manifest - firstRun;
  // Bytes the client had on disk and asked for again; besides, what the server sent twice,
  // which also counts what was still in the sockets at the kill.
  std::printf("%lld %d %llu\n",
              static_cast<long long>(secondRun) - static_cast<long long>(parts - kept), partial,
              static_cast<unsigned long long>(firstRun + secondRun - parts));
  return 0;
}

int tailCommand(const char* self, const fs::path& dir, const fs::path& workDir, double mbps) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/iso", dir);
  const auto start = Clock::now();
  const double bytesPerSecond = mbps * 1e6;
  std::mutex mu;
  Clock::time_point lastByte = start;
  // Each connection's thread waits until the bytes sent so far fit the rate.
  server.setBodyObserver([&](std::uint64_t total) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(total / bytesPerSecond));
    std::this_thread::sleep_until(due);
    std::lock_guard lock(mu);
    lastByte = std::max(lastByte, Clock::now());
  });
  pid_t pid = spawnStep(self, workDir.string(), server.url("/iso"));
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) die("waitpid");
  const auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("image step failed");
  server.setBodyObserver(nullptr);
  std::lock_guard lock(mu);
  std::printf("%.3f %.3f\n", std::chrono::duration<double>(end - lastByte).count(),
              std::chrono::duration<double>(end - start).count());
  return 0;
}

// The run the status calls overlap: the image step into the run's folder.
class ImageStepRun final : public pelira::PipelineRunner {
 public:
  explicit ImageStepRun(std::string baseURL) : baseURL_(std::move(baseURL)) {}
  pelira::Status install(std::shared_ptr<pelira::Logger> logger, const std::string&,
                         const std::string& appPath, const std::string&, const std::string&,
                         bool) override {
    pelira::VmImageOptions options;
    options.Logger = logger;
    options.ImageWorkDir = (fs::path(appPath) / "vmimage").string();
    options.ImageBaseURL = baseURL_;
    options.ManifestName = "zrvm1.ova.md5";
    options.ImageName = "zrvm1.ova";
    pelira::HostStepContext host;
    auto result = pelira::EnsureVmImageReady(options, host.context());
    if (!result) return std::unexpected(result.error());
    return {};
  }
  pelira::Status uninstall(const std::string&, std::shared_ptr<pelira::Logger>) override {
    return {};
  }

 private:
  std::string baseURL_;
};

int statusCommand(const fs::path& dir, const fs::path& workDir, const std::string& vboxManage) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/iso", dir);
  ImageStepRun run(server.url("/iso"));
  auto runner = pelira::makeHostProcessRunner();
  auto adapters = pelira::makeHostNetworkAdapterSource();
  pelira::SystemClock clock;
  pelira::Settings settings;
  settings.DefaultAppPath = workDir.string();
  settings.VBoxManagePath = vboxManage;
  settings.VmName = "zrvm1";
  pelira::App app(pelira::AppHost{.pipeline = run,
                                  .runner = *runner,
                                  .adapters = *adapters,
                                  .clock = clock,
                                  .settings = settings});
  std::atomic<bool> running{true};
  std::thread install([&] {
    pelira::PipelineRequest request;
    request.AppPath = workDir.string();
    auto result = app.RunPipeline(request);
    running = false;
    if (!result) die(result.error().message());
  });
  std::vector<double> ms;
  while (running) {
    auto start = Clock::now();
    (void)app.GetStatus();
    ms.push_back(secondsSince(start) * 1000);
  }
  install.join();
  if (ms.empty()) die("no status call overlapped the run");
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%.1f %.1f %zu\n", at(0.5), at(0.95), ms.size());
  return 0;
}

int rssCommand(const char* self, const fs::path& dir, const fs::path& workDir) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/iso", dir);
  std::string url = server.url("/iso");
  std::string work = workDir.string();
  auto start = Clock::now();
  pid_t pid = spawnStep(self, work, url);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) die("wait4");
  double s = secondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("image step failed");
  std::printf("%ld %.3f\n", usage.ru_maxrss, s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "md5") return md5Command(args[1]);
  if (args.size() == 2 && args[0] == "serve") return serveCommand(args[1]);
  if (args.size() == 3 && args[0] == "step") return stepCommand(args[1], args[2]);
  if (args.size() == 3 && args[0] == "rss") return rssCommand(argv[0], args[1], args[2]);
  if (args.size() == 3 && args[0] == "killhalf") return killHalfCommand(argv[0], args[1], args[2]);
  if (args.size() == 4 && args[0] == "tail") {
    return tailCommand(argv[0], args[1], args[2], std::stod(args[3]));
  }
  if (args.size() == 4 && args[0] == "status") return statusCommand(args[1], args[2], args[3]);
  die("unknown command; see the comment at the top of bench_image.cpp");
}
