#include <windows.h>

#include <bit>

#include "platform/host.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

class WindowsSystemInfo final : public SystemInfo {
 public:
  int logicalProcessors() override {
    // The affinity mask covers one processor group only, so it speaks for the whole
    // machine only where there is one group.
    int count = 0;
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (::GetActiveProcessorGroupCount() == 1 &&
        ::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask)) {
      count = std::popcount(static_cast<unsigned long long>(processMask));
    }
    if (count < 1) count = static_cast<int>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return count < 1 ? 1 : count;
  }

  Result<std::uint64_t> availableMemoryBytes() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) {
      return failf("global memory status: {}", windowsErrorText(::GetLastError()));
    }
    return status.ullAvailPhys;
  }

  Result<std::uint64_t> freeBytes(const std::string& path) override {
    ULARGE_INTEGER forCaller{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER allFree{};
    if (!::GetDiskFreeSpaceExW(toWide(path).c_str(), &forCaller, &total, &allFree)) {
      return failf("free space of {}: {}", path, windowsErrorText(::GetLastError()));
    }
    // The whole volume's free bytes, not only what a disk quota leaves this user.
    return allFree.QuadPart;
  }

  Result<std::uint64_t> totalBytes(const std::string& path) override {
    ULARGE_INTEGER forCaller{};
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExW(toWide(path).c_str(), &forCaller, &total, nullptr)) {
      return failf("size of {}: {}", path, windowsErrorText(::GetLastError()));
    }
    return total.QuadPart;
  }

  Result<bool> processElevated() override {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
      return failf("open process token: {}", windowsErrorText(::GetLastError()));
    }
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
      return failf("query token elevation: {}", windowsErrorText(::GetLastError()));
    }
    return elevation.TokenIsElevated != 0;
  }
};

}  // namespace

std::unique_ptr<SystemInfo> makeHostSystemInfo() {
  return std::make_unique<WindowsSystemInfo>();
}

}  // namespace pelira
