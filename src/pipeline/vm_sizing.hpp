#pragma once
// How big the machine is made: data disk, memory, processors, and the disk's format and
// storage variant. A gigabyte is 1024 megabytes, a megabyte 1,048,576 bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_info.hpp"
#include "support/error.hpp"

namespace pelira {

namespace vmsize {
inline constexpr std::int64_t kMinDataDiskGB = 5;
inline constexpr std::int64_t kMinDataDiskMB = 5120;
inline constexpr double kFreeSpaceShare = 0.8;
inline constexpr std::int64_t kMinMemoryMB = 4096;
inline constexpr std::int64_t kMaxMemoryMB = 16384;
inline constexpr int kMaxProcessors = 8;
}  // namespace vmsize

// Accepts 0 (size from free space) and 5 upwards. Fails with "invalid data disk size:
// <n>GB" below 0 or when the size in megabytes cannot be represented, and with "invalid
// data disk size: <n>GB, must be larger than 5GB" for 1 to 4.
Status checkDataDiskSize(std::int64_t sizeGB);

// The room of the volume that holds a folder.
struct VolumeSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t totalBytes = 0;
};

// Whether `sizeGB` gigabytes fit in `bytes`.
bool fitsInBytes(std::int64_t sizeGB, std::uint64_t bytes);

// Refuses a data disk of `sizeGB` (above 0) that can never be made on the volume of
// `folder`: a growing disk larger than the whole volume, or a pre-allocated one (`fixed`)
// larger than its free space. A growing disk larger than the free space is made at once
// and only fills as the guest writes, so it is left to the caller to warn of. Fails with
// "invalid VmDiskSizeGB: <n>GB does not fit on the volume of <folder>: <total>GB in all"
// or "invalid VmDiskSizeGB: <n>GB does not fit on the volume of <folder>: <free>GB free
// for a pre-allocated disk".
Status checkDataDiskFits(std::int64_t sizeGB, bool fixed, const VolumeSpace& space,
                         std::string_view folder);

// Free megabytes of the volume holding `path`, as a real number; the platform's error
// unchanged.
Result<double> availableSpaceMB(SystemInfo& system, const std::string& path);

// The data disk in megabytes for a checked size: sizeGB x 1024, or for 0 four fifths of
// `freeMB` with the fraction dropped; never below 5120.
std::int64_t dataDiskSizeMB(std::int64_t sizeGB, double freeMB);

// Available physical memory in whole megabytes, kept within 4096..16384; 4096 when the
// query fails.
std::int64_t determineMemoryMB(SystemInfo& system);

// Logical processors available to this process, kept within 1..8.
int determineProcessors(SystemInfo& system);

// "VDI" for .vdi, "VHD" for .vhd and .vhdx (any letter case), "VMDK" for anything else;
// the extension is taken after the last "\" or "/".
std::string determineDiskFormat(std::string_view path);

// "Fixed" when "Fixed" was asked for (any letter case); "RawDisk" for "RawDisk" on VMDK
// only; "Standard" otherwise.
std::string normalizeVariantForFormat(std::string_view variant, std::string_view format);

}  // namespace pelira
