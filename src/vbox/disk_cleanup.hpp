#pragma once
// Clearing VirtualBox's hard-disk registry of entries whose files are gone, so that a new
// import or data disk at the same place is not refused.

#include <string>
#include <string_view>
#include <vector>

#include "log/logger.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {

// One entry of `list hdds`, every field as printed.
struct VMDisk {
  std::string UUID;
  std::string ParentUUID;
  std::string State;
  std::string Type;
  std::string Location;
  std::string StorageFormat;
  std::string Capacity;
  std::string Encryption;
  friend bool operator==(const VMDisk&, const VMDisk&) = default;
};

// The disks of a `list hdds` listing in listing order. Fails with
// "error reading HDD output: <reason>" when a line does not fit in 65536 bytes.
Result<std::vector<VMDisk>> parseVMHDDOutput(std::string_view listing);

// Runs `closemedium disk <UUID> --delete`. When that succeeds, removes the file at
// Location, if any (failure ignored). When it is refused, the file stays: the failure is
// written to `log` at error level as "failed to delete disk: <error>", followed by a
// warning naming the kept file and VirtualBox's reason. Returns the tool's error.
Status deleteVMDisk(const VBoxManage& tool, const VMDisk& disk, Logger* log);

// Deletes every registered disk whose state is exactly "inaccessible", in listing order,
// going on past disks that fail. `log` is the process-wide logger that receives those
// failures (null: not written). Fails only with "failed to list disks: <error>" or
// "failed to parse VM HDD output: <error>".
Status VBoxDeleteInaccessibleDisks(const VBoxManage& tool, Logger* log);

}  // namespace pelira
