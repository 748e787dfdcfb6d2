#pragma once
// A loopback image server and a working directory for the image step's tests.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/captured_log.hpp"
#include "support/loopback_server.hpp"
#include "support/md5_hex.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

class ImageStepTest : public ::testing::Test {
 protected:
  static constexpr const char* kManifest = "zrvm1.ova.md5";
  static constexpr const char* kImage = "zrvm1.ova";

  ImageStepTest();

  VmImageOptions options() const;
  // Serves the manifest from memory (never held by the stream gate).
  void publishManifest(const std::string& text);
  // Puts a file into the server's /iso directory.
  void publishFile(const std::string& name, const std::string& bytes);
  // count parts of partSize bytes named zrvm1.ova.1..count, and a manifest listing them
  // after the whole image's line. Returns the whole image.
  std::string publishParts(int count, std::size_t partSize);
  static std::string partName(int i) { return std::string(kImage) + "." + std::to_string(i); }
  static std::string partBytes(int i, std::size_t size);

  std::string work(const std::string& name) const;
  bool workHas(const std::string& name) const;
  std::string isoPath(const std::string& name) const { return "/iso/" + name; }
  // The step's own messages, without the tag, in order.
  std::vector<std::string> stepMessages() const { return log.stepMessages("vmimage"); }

  TempDir serverRoot;
  TempDir workRoot;
  LoopbackServer server;
  CapturedLog log{"info"};
  // The step reaches only the downloads' settings through its context.
  VmStepHost host;
  StepContext ctx = host.context();
};

}  // namespace pelira::testing
