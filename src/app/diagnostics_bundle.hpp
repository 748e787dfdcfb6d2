#pragma once
// One zip a person can send to support: the run logs (current and rotated), the
// installation record, what VirtualBox says about our machine and its disks, the host's
// facts and the pre-flight findings, with every secret masked.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/settings.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

struct DiagnosticsSources {
  StepContext& host;
  const Settings& settings;
  std::string workDir;               // the working directory: its logs and record
  nlohmann::json findings;           // the pre-flight findings, as the page gets them
  std::vector<std::string> secrets;  // beyond the guest password: e.g. the page's token
};

// The bundle's file name for a folder: "pelira-diagnostics-<YYYYMMDD-HHMMSS>.zip".
std::string diagnosticsFileName(std::time_t now);

// Writes the bundle to zipPath (replacing it). Parts that cannot be read are noted in
// the bundle, not fatal; fails only when the zip cannot be written.
Status writeDiagnosticsBundle(const DiagnosticsSources& sources, const std::string& zipPath);

}  // namespace pelira
