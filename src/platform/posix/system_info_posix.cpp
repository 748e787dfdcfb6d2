#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "platform/host.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

// Processors in this process's affinity mask; the set may be larger than the default
// cpu_set_t on big machines, so it grows until the kernel accepts it.
int affinityCount() {
  for (int cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    int rc = ::sched_getaffinity(0, size, set);
    int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    int err = errno;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (err != EINVAL) return 0;
  }
  return 0;
}

class PosixSystemInfo final : public SystemInfo {
 public:
  int logicalProcessors() override {
    int count = affinityCount();
    if (count < 1) count = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    return count < 1 ? 1 : count;
  }

  Result<std::uint64_t> availableMemoryBytes() override {
    std::ifstream meminfo("/proc/meminfo");
    if (!meminfo) return fail("read /proc/meminfo: cannot open");
    std::string line;
    while (std::getline(meminfo, line)) {
      // "MemAvailable:   12345678 kB"
      if (!line.starts_with("MemAvailable:")) continue;
      auto digits = line.find_first_of("0123456789");
      std::uint64_t kib = 0;
      if (digits == std::string::npos ||
          std::from_chars(line.data() + digits, line.data() + line.size(), kib).ec != std::errc{}) {
        return failf("read /proc/meminfo: bad line \"{}\"", line);
      }
      return kib * 1024;
    }
    return fail("read /proc/meminfo: no MemAvailable");
  }

  Result<std::uint64_t> freeBytes(const std::string& path) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
      return failf("statvfs {}: {}", path, systemErrorText(errno));
    // f_bfree, not f_bavail: blocks reserved for root count too.
    return static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
  }

  Result<std::uint64_t> totalBytes(const std::string& path) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
      return failf("statvfs {}: {}", path, systemErrorText(errno));
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  }

  Result<bool> processElevated() override { return ::geteuid() == 0; }
};

}  // namespace

std::unique_ptr<SystemInfo> makeHostSystemInfo() {
  return std::make_unique<PosixSystemInfo>();
}

}  // namespace pelira
