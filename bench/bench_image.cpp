// Measurements behind bench/run.sh. Each command prints one line of numbers.
//
//   md5 FILE                      seconds and digest of fileMD5
//   merge IMAGE PART...           seconds of mergeParts
//   serve DIR                     serves DIR under /p on loopback until stdin closes;
//                                 prints the base URL
//   fetch BASEURL OUTDIR LIMIT NAME[=MD5]...
//                                 downloadPartsConcurrently of those parts
//   step WORKDIR BASEURL          runs the image step once (child of `rss`)
//   rss DIR WORKDIR               serves DIR (manifest and parts) on loopback, runs `step`
//                                 as a child and prints its peak RSS in KiB and seconds

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "net/download.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/steps/3_vm_image.hpp"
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

int mergeCommand(const std::string& image, const std::vector<std::string>& parts) {
  auto start = Clock::now();
  auto merged = pelira::mergeParts(parts, image);
  double s = secondsSince(start);
  if (!merged) die(merged.error().message());
  std::printf("%.3f\n", s);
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

// Fetches "name" or "name=md5" entries from baseURL into outDir, limit at a time.
int fetchCommand(const std::string& baseURL, const std::string& outDir, int limit,
                 const std::vector<std::string>& entries) {
  std::vector<pelira::manifestEntry> parts;
  for (const auto& entry : entries) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    std::string md5 = eq == std::string::npos ? "" : entry.substr(eq + 1);
    parts.push_back({name, md5, static_cast<std::int64_t>(parts.size())});
  }
  fs::create_directories(outDir);
  auto got =
      pelira::downloadPartsConcurrently(nullptr, parts, baseURL, outDir, std::chrono::seconds(600),
                                        limit, pelira::DownloadSettings{});
  if (!got) die(got.error().message());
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

int rssCommand(const char* self, const fs::path& dir, const fs::path& workDir) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/iso", dir);
  std::string url = server.url("/iso");
  std::string work = workDir.string();
  std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("step"), work.data(),
                             url.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) die("spawn");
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
  if (args.size() >= 3 && args[0] == "merge") {
    return mergeCommand(args[1], {args.begin() + 2, args.end()});
  }
  if (args.size() == 2 && args[0] == "serve") return serveCommand(args[1]);
  if (args.size() >= 5 && args[0] == "fetch") {
    return fetchCommand(args[1], args[2], std::atoi(args[3].c_str()),
                        {args.begin() + 4, args.end()});
  }
  if (args.size() == 3 && args[0] == "step") return stepCommand(args[1], args[2]);
  if (args.size() == 3 && args[0] == "rss") return rssCommand(argv[0], args[1], args[2]);
  die("unknown command; see the comment at the top of bench_image.cpp");
}
