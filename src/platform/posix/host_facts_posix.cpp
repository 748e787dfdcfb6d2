/*
 * Answers questions about the machine by reading a whole /proc file into memory and handing the
 * text to a parser; a file that cannot be opened becomes an error before any parsing.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/host_facts.hpp"

namespace pelira {

namespace {

Result<std::string> readProcFile(const char* path) {
  std::ifstream in(path);
  if (!in) return failf("open {}: cannot read", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PosixHostFacts final : public HostFacts {
 public:
  Result<std::uint64_t> physicalMemoryBytes() override {
    auto text = readProcFile("/proc/meminfo");
    if (!text) return std::unexpected(text.error());
    return memTotalFromMeminfo(*text);
  }
  Result<Virtualization> virtualization() override {
    auto text = readProcFile("/proc/cpuinfo");
    if (!text) return std::unexpected(text.error());
    return virtualizationFromCpuInfo(*text);
  }
  bool canCreateIn(const std::string& path) override {
    // Creating an entry in a directory takes both write and search permission; access() tests them
    // for the real user ID, not the effective one.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
  }
};

}  // namespace

std::unique_ptr<HostFacts> makeHostFacts() {
  return std::make_unique<PosixHostFacts>();
}

}  // namespace pelira
