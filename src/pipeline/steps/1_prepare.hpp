#pragma once
// First install step: turns the user's request into typed values, creates the
// directories, refuses to install over an installation made with other values, and
// writes the installation record.

#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Parses and checks the request and writes config.json into the working directory.
// Fails with "logger is required", "invalid uid: ...", "invalid VmDiskSizeGB: ...",
// "ensure app path: ...", "ensure vm disk path dir: ...", "read existing config: ...",
// "existing installation configuration differs; please uninstall before reinstalling",
// "invalid VmDiskSizeGB: <n>GB does not fit on the volume of ...", "check free space: ..."
// or "write prepare config: ...". The size is checked against the free space (from
// ctx.system) only when no record is there yet: a re-run's disk may already take it.
Result<PrepareResult> Prepare(const PrepareOptions& options, StepContext& ctx);

// Reads config.json from appPath; an empty or missing variant reads as "RawDisk".
// Fails with "app path is required", "read existing config: ..." or
// "unmarshal existing config: ...".
Result<PrepareResult> ReadExistingConfig(const std::string& appPath);

// The record the uninstall acts on: read as ReadExistingConfig, but only when the file is
// owned by the administrators (or this process's account), no one else may write it, it
// holds at most 64 KiB, and its AppPath, cleaned, is the folder it lies in. Otherwise
// fails with "read existing config: <why>" and nothing is acted on.
Result<PrepareResult> ReadTrustedConfig(const std::string& appPath);

// Writes the record into result.AppPath/config.json (mode 0644), replacing the old one
// as a whole. Fails with "app path is required" or "write config <path>: ...".
Status writeConfig(const PrepareResult& result);

}  // namespace pelira
