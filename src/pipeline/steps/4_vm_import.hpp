#pragma once
// Install step that registers the downloaded image as the machine and gives it an empty
// data disk. A healthy machine in the right folder is left alone; a broken or misplaced
// one is deleted and imported afresh.

#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Imports options.VmImagePath as options.VmName under options.DataDir with a data disk,
// unless a healthy machine of that name is already registered there. Fails with the
// first error; see the messages in the implementation.
Status EnsureVmImported(const VmImportOptions& options, StepContext& ctx);

// Whether `list vms` names the machine (in double quotes, letter case significant);
// fails with "list vms failed: <error> (<output>)".
Result<bool> vmExists(ProcessRunner& runner, const std::string& vboxManagePath,
                      const std::string& vm);

// Removes the directory tree at `path`. An empty path or one that cannot be looked at
// succeeds without doing anything; otherwise the removal's error is returned.
Status cleanupVmDirectory(const std::string& path);

}  // namespace pelira
