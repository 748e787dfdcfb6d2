// Runs the image step once, as the installer would, so a test can kill it at any moment.
// Usage: image_step_child <work dir> <image base URL>. Log lines go to standard output.

#include <cstdio>

#include "log/logger.hpp"
#include "pipeline/host_step_context.hpp"
#include "pipeline/steps/3_vm_image.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <work dir> <image base URL>\n", argv[0]);
    return 2;
  }
  pelira::VmImageOptions options;
  options.Logger = pelira::Logger::create("info");
  options.ImageWorkDir = argv[1];
  options.ImageBaseURL = argv[2];
  options.ManifestName = "zrvm1.ova.md5";
  options.ImageName = "zrvm1.ova";
  pelira::HostStepContext host;
  auto result = pelira::EnsureVmImageReady(options, host.context());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
