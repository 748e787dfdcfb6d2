#include "pipeline/vm_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelira {

namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr std::uint64_t kBytesPerGB = std::uint64_t{1} << 30;

std::string fold(std::string_view s, bool toUpper) {
  std::string out(s);
  for (char& c : out) {
    if (toUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Status checkDataDiskSize(std::int64_t sizeGB) {
  // The second bound keeps sizeGB x 1024 from overflowing.
  if (sizeGB < 0 || sizeGB > std::numeric_limits<std::int64_t>::max() / 1024) {
    return failf("invalid data disk size: {}GB", sizeGB);
  }
  if (sizeGB > 0 && sizeGB < vmsize::kMinDataDiskGB) {
    return failf("invalid data disk size: {}GB, must be larger than {}GB", sizeGB,
                 vmsize::kMinDataDiskGB);
  }
  return {};
}

bool fitsInBytes(std::int64_t sizeGB, std::uint64_t bytes) {
  return sizeGB <= 0 || static_cast<std::uint64_t>(sizeGB) <= bytes / kBytesPerGB;
}

Status checkDataDiskFits(std::int64_t sizeGB, bool fixed, const VolumeSpace& space,
                         std::string_view folder) {
  if (!fitsInBytes(sizeGB, space.totalBytes)) {
    return failf("invalid VmDiskSizeGB: {}GB does not fit on the volume of {}: {}GB in all", sizeGB,
                 folder, space.totalBytes / kBytesPerGB);
  }
  if (fixed && !fitsInBytes(sizeGB, space.freeBytes)) {
    return failf(
        "invalid VmDiskSizeGB: {}GB does not fit on the volume of {}: {}GB free for a "
        "pre-allocated disk",
        sizeGB, folder, space.freeBytes / kBytesPerGB);
  }
  return {};
}

Result<double> availableSpaceMB(SystemInfo& system, const std::string& path) {
  auto bytes = system.freeBytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<double>(*bytes) / kBytesPerMB;
}

std::int64_t dataDiskSizeMB(std::int64_t sizeGB, double freeMB) {
  std::int64_t mb = sizeGB * 1024;
  if (sizeGB == 0) {
    double share = std::floor(freeMB * vmsize::kFreeSpaceShare);
    mb = share >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(share);
  }
  return std::max(mb, vmsize::kMinDataDiskMB);
}

std::int64_t determineMemoryMB(SystemInfo& system) {
  auto bytes = system.availableMemoryBytes();
  if (!bytes) return vmsize::kMinMemoryMB;
  auto mb = static_cast<std::int64_t>(
      std::min<std::uint64_t>(*bytes / 1048576, static_cast<std::uint64_t>(vmsize::kMaxMemoryMB)));
  return std::clamp(mb, vmsize::kMinMemoryMB, vmsize::kMaxMemoryMB);
}

int determineProcessors(SystemInfo& system) {
  return std::clamp(system.logicalProcessors(), 1, vmsize::kMaxProcessors);
}

std::string determineDiskFormat(std::string_view path) {
  std::size_t lastSeparator = path.find_last_of("\\/");
  std::size_t dot = path.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos &&
      (lastSeparator == std::string_view::npos || dot > lastSeparator)) {
    ext = fold(path.substr(dot), false);
  }
  if (ext == ".vdi") return "VDI";
  if (ext == ".vhd" || ext == ".vhdx") return "VHD";
  return "VMDK";
}

std::string normalizeVariantForFormat(std::string_view variant, std::string_view format) {
  const std::string requested = fold(variant, false);
  if (requested == "fixed") return "Fixed";
  if (requested == "rawdisk" && fold(format, true) == "VMDK") return "RawDisk";
  return "Standard";
}

}  // namespace pelira
