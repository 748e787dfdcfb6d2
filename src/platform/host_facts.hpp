#pragma once
// What the pre-flight check asks of the machine before an install changes anything: its
// memory, whether the processor's virtualisation is there for a hypervisor of ours, and
// whether a folder lets us create in it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

struct Virtualization {
  // VT-x or AMD-V is switched on and free for VirtualBox to use.
  bool available = false;
  // A hypervisor already runs this system (Hyper-V on Windows; on Linux the machine is
  // itself a guest), which holds or hides the processor's virtualisation.
  bool hypervisorPresent = false;
};

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // All physical memory, used or not.
  virtual Result<std::uint64_t> physicalMemoryBytes() = 0;
  virtual Result<Virtualization> virtualization() = 0;
  // Whether this process may create files and folders in the existing folder `path`.
  virtual bool canCreateIn(const std::string& path) = 0;
};

// This host's facts.
std::unique_ptr<HostFacts> makeHostFacts();

// Linux's /proc/cpuinfo read for its "flags" lines: vmx or svm make it available,
// "hypervisor" says the machine is a guest.
Virtualization virtualizationFromCpuInfo(std::string_view cpuinfo);
// "MemTotal:  <n> kB" of /proc/meminfo in bytes; fails when the line is missing.
Result<std::uint64_t> memTotalFromMeminfo(std::string_view meminfo);

}  // namespace pelira
