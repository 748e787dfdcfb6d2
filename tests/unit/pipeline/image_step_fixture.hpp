#pragma once
// A loopback image server and a working directory for the image step's tests.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/logger.hpp"
#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/loopback_server.hpp"
#include "support/md5_hex.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_step_fakes.hpp"

namespace pelira::testing {

class LogLines final : public ByteSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override;
  // Messages of "[step:vmimage]" lines, without the tag, in order.
  std::vector<std::string> stepMessages() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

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

  TempDir serverRoot;
  TempDir workRoot;
  LoopbackServer server;
  std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();
  std::shared_ptr<Logger> logger = Logger::create("info", {}, 0, 0, lines);
  // The step reaches only the downloads' settings through its context.
  VmStepHost host;
  StepContext ctx = host.context();
};

}  // namespace pelira::testing
