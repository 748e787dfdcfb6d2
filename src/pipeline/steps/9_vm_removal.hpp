#pragma once
// Uninstall step that takes the machine out of VirtualBox and deletes its files.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Waits for options.VmName to stop (powering it off after 2m0s), unregisters it with its
// disks, retrying while VirtualBox holds it locked, and removes its folder under
// options.DataDir. An unregistered machine is success with nothing touched; fails with
// the first error.
Status EnsureVmDeleted(const VmRemovalOptions& options, StepContext& ctx);

}  // namespace pelira
