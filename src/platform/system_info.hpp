#pragma once
// Facts about the host that steps size things by.

#include <cstdint>
#include <string>

#include "support/error.hpp"

namespace pelira {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // Logical processors this process may run on (at least 1).
  virtual int logicalProcessors() = 0;
  // Physical memory available to new allocations, in bytes.
  virtual Result<std::uint64_t> availableMemoryBytes() = 0;
  // All free bytes of the volume holding `path` (not only the caller's quota).
  virtual Result<std::uint64_t> freeBytes(const std::string& path) = 0;
  // The size of the volume holding `path`, free or not.
  virtual Result<std::uint64_t> totalBytes(const std::string& path) = 0;
  // Whether this process has administrator rights (root on POSIX).
  virtual Result<bool> processElevated() = 0;
};

}  // namespace pelira
