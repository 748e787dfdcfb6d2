/*
 * Brings the machine to one end state, registered with its data disk attached, from whatever an
 * earlier run left. A healthy machine with its disk is kept, one without it only gets the disk,
 * and an unhealthy one is deleted and then imported like one that never existed. The data disk's
 * path is built once from the data directory and the machine's name; the same string is compared
 * with VirtualBox's report and handed to the helpers that create and attach the disk. When
 * creating or attaching a new disk fails, the helpers try to delete the machine, so that the next
 * run starts again from the import.
 */
#include "pipeline/steps/4_vm_import.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "pipeline/step_helpers.hpp"
#include "pipeline/vm_directory.hpp"
#include "pipeline/vm_info.hpp"
#include "pipeline/vm_queries.hpp"
#include "pipeline/vm_sizing.hpp"
#include "platform/host_path.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"
#include "vbox/disk_cleanup.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = steptag::kVmImport;
constexpr std::string_view kDefaultVariant = "RawDisk";
// The controller and slot the image leaves free for the data disk.
constexpr std::string_view kDataDiskController = "SATA";

Result<VmInfo> readVmInfo(const VBoxManage& tool, const std::string& vm) {
  auto shown = showVmInfo(tool, vm);
  if (!shown) return std::unexpected(shown.error());
  return parseVmInfo(*shown);
}

// With --delete VirtualBox also removes the machine's files, including the disks attached to it,
// so this must not be called for a machine whose data is to be kept.
Status deleteExistingVm(const VBoxManage& tool, const std::string& vm, Logger* logger) {
  auto deleted = tool.run({"unregistervm", vm, "--delete"}, Output::toLog(logger));
  if (!deleted.ok()) return failf("delete vm {} failed: {}", vm, deleted.error().message());
  return {};
}

// Removes what is left of a deleted machine's folder. VirtualBox reports where the
// settings file is; its folder is removed only when it is a machine folder of this name,
// so a settings file lying in some shared folder cannot take that folder with it.
void removeSettingsFolder(const VmInfo& info, const std::string& vm, Logger* logger) {
  // Without a reported settings file there is no folder to judge, so nothing is removed.
  if (info.cfgFile.empty()) return;
  const std::string folder = folderOf(info.cfgFile, hostPathRules());
  // For a machine "box", a settings file in vms/box gives the folder name "box" and the folder
  // goes; one lying directly in vms gives "vms" and the folder stays. Case is ignored, so "Box"
  // matches too.
  if (!equalsIgnoringCase(hostpath::base(folder), vm)) {
    logStepInfo(logger, kTag, "warning: folder {} left in place: not the folder of vm {}", folder,
                vm);
    return;
  }
  std::error_code ec;
  // The error code is not read: a folder that cannot be removed does not stop the step.
  fs::remove_all(fsPath(folder), ec);
}

// Replaced means that the old machine has been deleted and the caller still has to import the new
// one.
enum class Health { Healthy, Replaced };

// For Replaced, info still describes the deleted machine, as it was read before the deletion.
struct ExistingVm {
  Health health;
  VmInfo info;
};

// Reads the machine's state and has it judged against the folder it should occupy, dataDir/VmName.
// An unhealthy machine is unregistered and its folder removed; if the unregistering fails, the
// error goes back and the folder is left untouched.
Result<ExistingVm> ensureExistingVmHealthy(const VBoxManage& tool, const std::string& dataDir,
                                           Logger* logger, const VmImportOptions& options) {
  const std::string& vm = options.VmName;
  auto info = readVmInfo(tool, vm);
  // A machine that cannot be read is deleted as far as possible, but this run still ends with the
  // read error; the import is left to the next run.
  if (!info) {
    (void)deleteExistingVm(tool, vm, logger);
    return wrap("read vm info failed", info.error());
  }
  if (isHealthyVm(*info, hostpath::join(dataDir, vm), hostPathRules())) {
    return ExistingVm{Health::Healthy, *info};
  }

  logStepInfo(logger, kTag, "existing vm {} at {} (state {}) is unhealthy, deleting", vm,
              info->cfgFile, info->state);
  if (auto deleted = deleteExistingVm(tool, vm, logger); !deleted) {
    return std::unexpected(deleted.error());
  }
  // Has to follow the deletion, since the machine is registered until then; the folder's location
  // comes from the info read earlier.
  removeSettingsFolder(*info, vm, logger);
  return ExistingVm{Health::Replaced, *info};
}

// Where the machine goes and how large its data disk will be, in megabytes.
struct VmDataDir {
  std::string baseDir;
  std::int64_t diskSizeMB = 0;
};

// Creates the data directory if needed and settles the disk size. A size of 0 GB means that the
// size is derived from the free space.
Result<VmDataDir> resolveVmDataDir(const std::string& dataDir, std::int64_t sizeGB,
                                   SystemInfo& system) {
  // Comes first so that the free space below is asked of a directory that exists.
  if (auto created = ensureDirExists(dataDir); !created) {
    return wrap("create preferred dir failed", created.error());
  }
  double freeMB = 0;
  // Free space is queried only for an automatic size; with a size such as 50 GB, freeMB stays 0
  // and a failing query cannot stop the import.
  if (sizeGB == 0) {
    auto free = availableSpaceMB(system, dataDir);
    if (!free) return std::unexpected(free.error());
    freeMB = *free;
  }
  return VmDataDir{dataDir, dataDiskSizeMB(sizeGB, freeMB)};
}

// Imports the image with its processor count and memory set on the way. No machine name is passed,
// while the later disk commands address the machine by VmName, so the image itself has to bring
// that name.
Status importVmImage(const VBoxManage& tool, const std::string& imagePath,
                     const std::string& baseDir, int processors, std::int64_t memoryMB) {
  // Each --vsys 0 names the virtual system inside the image to which the option after it applies.
  auto imported = tool.run(
      {"import", imagePath, "--vsys", "0", "--basefolder", baseDir, "--vsys", "0", "--cpus",
       std::to_string(processors), "--vsys", "0", "--memory", std::to_string(memoryMB)},
      Output::own());
  if (!imported.ok()) return wrap("import vm failed", imported.error());
  return {};
}

// Shared by the attachment of new and of leftover disks, so both use the same slot. Ports count
// from 0, which makes port 1 the second one on the controller.
std::vector<std::string> dataDiskAttachArgs(const std::string& vm, const std::string& diskPath) {
  return {"storageattach", vm,    "--storagectl", std::string(kDataDiskController),
          "--port",        "1",   "--device",     "0",
          "--type",        "hdd", "--medium",     diskPath};
}

// Puts the disk in the data-disk slot. A machine that cannot take it is deleted, so the
// next run imports afresh; the disk's registration is left to the inaccessible-disk
// clean-up once its file is gone.
Status attachDataDisk(const VBoxManage& tool, const std::string& vm, const std::string& diskPath) {
  auto attached = tool.run(dataDiskAttachArgs(vm, diskPath), Output::none());
  if (!attached.ok()) {
    (void)tool.run({"unregistervm", vm, "--delete"}, Output::none());
    // The disk did not get attached, so deleting the machine does not take its file along; it is
    // removed separately.
    removeFileQuietly(diskPath);
    return wrap("attach data disk failed", attached.error());
  }
  return {};
}

// Expects a registered machine and makes a new, empty disk for it. Whatever file lies at diskPath
// is deleted first, so callers must have ruled out that it holds data.
Status createAndAttachDataDisk(const VBoxManage& tool, const std::string& vm,
                               const std::string& diskPath, std::int64_t sizeMB,
                               std::string_view variant) {
  // createmedium does not overwrite an existing file. If the old file cannot be removed, the
  // machine stays registered, unlike after the failures further down.
  if (fileExists(diskPath)) {
    std::error_code ec;
    fs::remove(fsPath(diskPath), ec);
    if (ec)
      return failf("remove existing data disk failed: remove {}: {}", diskPath,
                   systemErrorText(ec));
  }
  const std::string format = determineDiskFormat(diskPath);
  // The variant depends on the format, so the format has to be determined first.
  const std::string diskVariant = normalizeVariantForFormat(variant, format);

  // --size is given in megabytes, the unit of sizeMB.
  auto created = tool.run({"createmedium", "disk", "--filename", diskPath, "--variant", diskVariant,
                           "--format", format, "--size", std::to_string(sizeMB)},
                          Output::none());
  if (!created.ok()) {
    (void)tool.run({"unregistervm", vm, "--delete"}, Output::none());
    return wrap("create data disk failed", created.error());
  }
  return attachDataDisk(tool, vm, diskPath);
}

// Blank and missing variants both become RawDisk, while surrounding spaces are dropped from
// others. The returned view may point into options, so it must not outlive them.
std::string_view requestedVariant(const VmImportOptions& options) {
  std::string_view variant = trimAsciiSpace(options.VmDiskVariant);
  return variant.empty() ? kDefaultVariant : variant;
}

Status createDataDisk(const VBoxManage& tool, const std::string& vm, const std::string& diskPath,
                      std::int64_t diskSizeMB, std::string_view variant, Logger* logger) {
  // Format and variant are worked out here for the log line; createAndAttachDataDisk derives them
  // again from the same inputs.
  const std::string format = determineDiskFormat(diskPath);
  logStepInfo(logger, kTag, "creating data disk {} ({}MB) format={} variant={}", diskPath,
              diskSizeMB, format, normalizeVariantForFormat(variant, format));
  return createAndAttachDataDisk(tool, vm, diskPath, diskSizeMB, variant);
}

// A registered machine without its data disk was interrupted between the import and the
// attachment. A disk file that run left is attached by its path, which VirtualBox matches
// with its own registration of that path: nothing here reads a path back from VirtualBox
// (`list hdds` prints it in the ANSI code page, with "?" for what that lacks). A disk that
// cannot be attached is closed (by the same path) and made again: it never held data.
Status completeDataDisk(const VBoxManage& tool, const std::string& dataDir,
                        const std::string& diskPath, const VmImportOptions& options,
                        StepContext& ctx) {
  const std::string& vm = options.VmName;
  Logger* logger = options.Logger.get();
  if (fileExists(diskPath)) {
    logStepInfo(logger, kTag, "attaching existing data disk {}", diskPath);
    auto attached = tool.run(dataDiskAttachArgs(vm, diskPath), Output::none());
    // A leftover disk that attaches keeps the size it was made with; DataDiskSizeGB is not applied
    // to it.
    if (attached.ok()) return {};
    logStepInfo(logger, kTag, "warning: existing data disk {} not attached ({}), creating it again",
                diskPath, attached.error().message());
    (void)tool.run({"closemedium", "disk", diskPath}, Output::none());
  }
  // Reached when there was no file or it could not be attached. Closing the medium drops only its
  // registration; the file itself is removed in createAndAttachDataDisk.
  auto resolved = resolveVmDataDir(dataDir, options.DataDiskSizeGB, ctx.system);
  if (!resolved) return std::unexpected(resolved.error());
  return createDataDisk(tool, vm, diskPath, resolved->diskSizeMB, requestedVariant(options),
                        logger);
}

}  // namespace

Status EnsureVmImported(const VmImportOptions& options, StepContext& ctx) {
  Logger* logger = options.Logger.get();
  if (logger == nullptr) return fail("logger is required");
  if (options.VmImagePath.empty()) return fail("vm image path is required");
  logStepInfo(logger, kTag, "vm import step started");
  if (options.VmName.empty()) return fail("vm name is required");
  if (options.VBoxManagePath.empty()) return fail("vbox manage path is required");
  if (options.DataDir.empty()) return fail("data dir is required");

  const std::string& vm = options.VmName;
  // Cleaned once here, so that the folder and disk paths built from it and compared with
  // VirtualBox's report share one form.
  const std::string dataDir = hostpath::clean(options.DataDir);
  // Checked before the first VirtualBox command, so a size that is refused leaves machines and
  // disks untouched.
  if (auto size = checkDataDiskSize(options.DataDiskSizeGB); !size) return size;

  const VBoxManage tool(ctx.runner, options.VBoxManagePath);
  // Runs before anything else touches the machine, because a disk from a failed run may still be
  // registered although its file is gone. A failure is only logged, and the step goes on.
  if (auto cleaned = VBoxDeleteInaccessibleDisks(tool, ctx.processLog); !cleaned) {
    logStepInfo(logger, kTag, "warning: cleanup inaccessible disks failed: {}",
                cleaned.error().message());
  }

  // The base folder is the data directory itself.
  const std::string diskPath = hostpath::join(dataDir, vm, vm + "-disk002.vdi");
  auto exists = isVmRegistered(tool, vm);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    auto existing = ensureExistingVmHealthy(tool, dataDir, logger, options);
    if (!existing) return std::unexpected(existing.error());
    if (existing->health == Health::Healthy) {
      // The path follows from the name: for a machine "box" it is box/box-disk002.vdi under the
      // data directory. If VirtualBox does not report that disk, the machine is kept and only the
      // disk is added.
      if (hasDataDisk(existing->info, diskPath, hostPathRules())) {
        logStepInfo(logger, kTag, "vm {} already exists, skip import", vm);
        return {};
      }
      logStepInfo(logger, kTag, "vm {} already exists without its data disk", vm);
      if (auto disk = completeDataDisk(tool, dataDir, diskPath, options, ctx); !disk) return disk;
      logStepInfo(logger, kTag, "vm {} imported finished", vm);
      return {};
    }
    // Falls through to the import below, the same path as for a machine that was never registered.
    logStepInfo(logger, kTag, "stale vm {} removed, re-importing", vm);
  }

  // Comes after the removal of a stale machine, so an automatic size counts the space that removal
  // gave back.
  auto resolved = resolveVmDataDir(dataDir, options.DataDiskSizeGB, ctx.system);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [baseDir, diskSizeMB] = *resolved;

  const std::string_view variant = requestedVariant(options);
  logStepInfo(logger, kTag, "vm base dir: {}, data disk size: {}MB, variant: {}", baseDir,
              diskSizeMB, variant);

  // No machine of this name is registered at this point, so what lies in its folder is left over
  // from earlier. If it cannot be cleared, the import is tried all the same.
  if (auto cleaned = cleanupVmDirectory(hostpath::join(baseDir, vm)); !cleaned) {
    logStepInfo(logger, kTag, "warning: cleanup vm directory failed: {}",
                cleaned.error().message());
  }

  // Processors and memory are set only at import; a healthy machine that is kept is not adjusted
  // to the computer.
  const int processors = determineProcessors(ctx.system);
  const std::int64_t memoryMB = determineMemoryMB(ctx.system);
  logStepInfo(logger, kTag, "importing OVA {} to {} with {} CPU / {}MB memory", options.VmImagePath,
              baseDir, processors, memoryMB);
  if (auto imported = importVmImage(tool, options.VmImagePath, baseDir, processors, memoryMB);
      !imported) {
    return imported;
  }

  // Follows both the folder clean-up, which could otherwise take the new disk file, and the
  // import, which registers the machine the disk is attached to.
  if (auto disk = createDataDisk(tool, vm, diskPath, diskSizeMB, variant, logger); !disk) {
    return disk;
  }

  logStepInfo(logger, kTag, "vm {} imported finished", vm);
  return {};
}

}  // namespace pelira
