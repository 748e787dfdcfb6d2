#include <windows.h>

#include <cpuid.h>

#include "platform/host_facts.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// Processor feature 21: the firmware switched virtualisation on and no hypervisor took it.
constexpr DWORD kVirtFirmwareEnabled = 21;

// CPUID leaf 1, ECX bit 31: this system runs under a hypervisor (Hyper-V's root too).
bool hypervisorPresent() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 31)) != 0;
}

class WindowsHostFacts final : public HostFacts {
 public:
  Result<std::uint64_t> physicalMemoryBytes() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) return fail("global memory status failed");
    return status.ullTotalPhys;
  }
  Result<Virtualization> virtualization() override {
    return Virtualization{.available = ::IsProcessorFeaturePresent(kVirtFirmwareEnabled) != 0,
                          .hypervisorPresent = hypervisorPresent()};
  }
  // Opening the folder for adding entries asks its access list without creating anything.
  bool canCreateIn(const std::string& path) override {
    HANDLE folder = ::CreateFileW(toWide(path).c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(folder);
    return true;
  }
};

}  // namespace

std::unique_ptr<HostFacts> makeHostFacts() {
  return std::make_unique<WindowsHostFacts>();
}

}  // namespace pelira
