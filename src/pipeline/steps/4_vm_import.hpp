#pragma once
// Install step that registers the downloaded image as the machine and gives it an empty
// data disk. A healthy machine in the right folder is left alone; a broken or misplaced
// one is deleted and imported afresh.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Imports options.VmImagePath as options.VmName under options.DataDir with a data disk,
// unless a healthy machine of that name is already registered there. Such a machine
// without its data disk (an interrupted run) gets the disk file that run made attached
// by its path, or, when there is none or it cannot be attached, a new one created and
// attached. Fails with the first error: a missing setting ("... is required"), "invalid data disk
// size: ...", "list vms failed: ...", "read vm info failed: ...", "delete vm <vm> failed: ...",
// "create preferred dir failed: ...", the free-space query's error, "import vm failed:
// ...", "remove existing data disk failed: ...", "create data disk failed: ..." or
// "attach data disk failed: ..." (the machine deleted before the last two).
Status EnsureVmImported(const VmImportOptions& options, StepContext& ctx);

}  // namespace pelira
