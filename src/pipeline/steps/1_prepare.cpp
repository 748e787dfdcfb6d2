#include "pipeline/steps/1_prepare.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pipeline/install_record.hpp"
#include "pipeline/replace_file.hpp"
#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_info.hpp"
#include "pipeline/vm_sizing.hpp"
#include "platform/administrators_file.hpp"
#include "platform/host_path.hpp"
#include "support/parse_int.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = steptag::kPrepare;
constexpr std::string_view kRawDisk = "RawDisk";
constexpr std::string_view kFixed = "Fixed";
constexpr fs::perms kRecordPermissions =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string recordPath(const std::string& appPath) {
  return hostpath::join(appPath, kInstallRecordName);
}

// Any answer but "there is something" counts as no record, a failed query included.
bool recordPresent(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(fsPath(path), ec);
  return !ec && fs::exists(status);
}

// The nearest folder of `path`, or of its parents, that exists: the volume the data
// disk will land on, before its folder is made.
std::string nearestExistingFolder(std::string path) {
  for (;;) {
    std::error_code ec;
    if (fs::is_directory(fsPath(path), ec)) return path;
    std::string parent = hostpath::dir(path);
    if (parent == path) return path;
    path = std::move(parent);
  }
}

// A size the volume can never hold is refused before the record, and with it the machine
// and the disk, comes into being.
Status checkDiskFitsVolume(std::int64_t sizeGB, std::string_view variant,
                           const std::string& diskPath, SystemInfo& system) {
  if (sizeGB <= 0) return {};  // 0 is sized from the free space; below 0 the import refuses
  const std::string folder = nearestExistingFolder(diskPath);
  auto free = system.freeBytes(folder);
  if (!free) return wrap("check free space", free.error());
  auto total = system.totalBytes(folder);
  if (!total) return wrap("check free space", total.error());
  return checkDataDiskFits(sizeGB, equalsIgnoringCase(variant, kFixed),
                           VolumeSpace{.freeBytes = *free, .totalBytes = *total}, folder);
}

// The record is one line of six short values; anything this large was not written here.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

Result<PrepareResult> decodeRecord(std::string_view bytes) {
  auto record = decodeInstallRecord(bytes);
  if (!record) return wrap("unmarshal existing config", record.error());
  if (record->VmDiskVariant.empty()) record->VmDiskVariant = kRawDisk;
  return record;
}

// The five values an install is bound to, in the order they are compared.
bool sameInstallation(const PrepareResult& stored, const PrepareResult& wanted) {
  return stored.VmDiskSizeGB == wanted.VmDiskSizeGB && stored.VmDiskPath == wanted.VmDiskPath &&
         stored.VmDiskVariant == wanted.VmDiskVariant && stored.Uid == wanted.Uid &&
         stored.AppPath == wanted.AppPath;
}

}  // namespace

Result<PrepareResult> Prepare(const PrepareOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  logStepInfo(logger, kTag, "prepare step started");
  if (logger == nullptr) return fail("logger is required");

  PrepareResult result;
  if (auto uid = trimSpace(options.Uid); !uid.empty()) {
    auto parsed = parseLeadingInt(uid);
    if (!parsed) return wrap("invalid uid", parsed.error());
    result.Uid = *parsed;
  }
  auto size = parseLeadingInt(options.VmDiskSizeGB);
  if (!size) return wrap("invalid VmDiskSizeGB", size.error());
  result.VmDiskSizeGB = *size;

  if (auto dir = ensureDirExists(options.AppPath); !dir)
    return wrap("ensure app path", dir.error());
  result.AppPath = hostpath::clean(options.AppPath);

  if (auto dir = ensureDirExists(hostpath::dir(options.VmDiskPath)); !dir) {
    return wrap("ensure vm disk path dir", dir.error());
  }
  result.VmDiskPath = hostpath::clean(options.VmDiskPath);

  result.VmDiskVariant = trimSpace(options.VmDiskVariant);
  if (result.VmDiskVariant.empty()) result.VmDiskVariant = kRawDisk;

  if (recordPresent(recordPath(result.AppPath))) {
    auto existing = ReadExistingConfig(result.AppPath);
    if (!existing) return wrap("read existing config", existing.error());
    if (!sameInstallation(*existing, result)) {
      return fail(
          "existing installation configuration differs; please uninstall before reinstalling");
    }
    // The size was checked when this installation began; its disk may fill that space now.
  } else if (auto fits = checkDiskFitsVolume(result.VmDiskSizeGB, result.VmDiskVariant,
                                             result.VmDiskPath, ctx.system);
             !fits) {
    return std::unexpected(fits.error());
  }

  if (auto written = writeConfig(result); !written) {
    return wrap("write prepare config", written.error());
  }
  logStepInfo(logger, kTag, "prepare step finished");
  return result;
}

Result<PrepareResult> ReadExistingConfig(const std::string& appPath) {
  if (appPath.empty()) return fail("app path is required");
  auto bytes = readWholeFile(recordPath(appPath));
  if (!bytes) return wrap("read existing config", bytes.error());
  return decodeRecord(*bytes);
}

Result<PrepareResult> ReadTrustedConfig(const std::string& appPath) {
  if (appPath.empty()) return fail("app path is required");
  const std::string path = recordPath(appPath);
  auto bytes = readAdministratorsFile(path, kMaxRecordBytes);
  if (!bytes) return wrap("read existing config", bytes.error());
  auto record = decodeRecord(*bytes);
  if (!record) return record;
  // A record copied from another installation would point the removal at that one's disks.
  if (!samePath(record->AppPath, appPath, hostPathRules())) {
    return failf(
        "read existing config: {} names the working directory {}, not the folder it lies in", path,
        record->AppPath);
  }
  return record;
}

Status writeConfig(const PrepareResult& result) {
  if (result.AppPath.empty()) return fail("app path is required");
  const std::string path = recordPath(result.AppPath);
  // A new file renamed over the old one: a crash mid-write must not leave a truncated
  // record, which would block both a reinstall and the uninstall.
  if (auto written = replaceFileContents(path, encodeInstallRecord(result), kRecordPermissions);
      !written) {
    return failf("write config {}: {}", path, written.error().message());
  }
  return {};
}

}  // namespace pelira
