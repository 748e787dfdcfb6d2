// Measurements behind bench/run.sh. Each command prints one line of numbers.
//
//   md5 FILE                      seconds and digest of fileMD5
//   merge IMAGE PART...           seconds of mergeParts
//   download DIR OUTDIR LIMIT     serves DIR/*.part on loopback; seconds of
//                                 downloadPartsConcurrently, then of curl --parallel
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
#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/steps/vm_image.hpp"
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

std::vector<std::string> sortedParts(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int downloadCommand(const fs::path& dir, const fs::path& outDir, int limit) {
  pelira::testing::LoopbackServer server;
  server.serveDirectory("/p", dir);
  std::vector<pelira::manifestEntry> parts;
  std::string curlArgs;
  int index = 0;
  for (const auto& name : sortedParts(dir)) {
    auto md5 = pelira::fileMD5((dir / name).string());
    if (!md5) die(md5.error().message());
    parts.push_back({name, *md5, index++});
    curlArgs += " -o '" + (outDir / name).string() + "' '" + server.url("/p/" + name) + "'";
  }

  fs::create_directories(outDir);
  auto start = Clock::now();
  auto got = pelira::downloadPartsConcurrently(nullptr, parts, server.url("/p"), outDir.string(),
                                               std::chrono::seconds(600), limit);
  double ours = secondsSince(start);
  if (!got) die(got.error().message());
  fs::remove_all(outDir);

  fs::create_directories(outDir);
  std::string curl = "curl -sS --fail --parallel --parallel-max " + std::to_string(limit) +
                     curlArgs;
  start = Clock::now();
  if (std::system(curl.c_str()) != 0) die("curl failed");
  double theirs = secondsSince(start);
  fs::remove_all(outDir);
  std::printf("%.3f %.3f\n", ours, theirs);
  return 0;
}

int stepCommand(const std::string& workDir, const std::string& baseURL) {
  pelira::VmImageOptions options;
  options.Logger = pelira::Logger::create("warn");
  options.ImageWorkDir = workDir;
  options.ImageBaseURL = baseURL;
  options.ManifestName = "zrvm1.ova.md5";
  options.ImageName = "zrvm1.ova";
  auto result = pelira::EnsureVmImageReady(options);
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
  if (args.size() == 4 && args[0] == "download") {
    return downloadCommand(args[1], args[2], std::atoi(args[3].c_str()));
  }
  if (args.size() == 3 && args[0] == "step") return stepCommand(args[1], args[2]);
  if (args.size() == 3 && args[0] == "rss") return rssCommand(argv[0], args[1], args[2]);
  die("unknown command; see the comment at the top of bench_image.cpp");
}
