#pragma once
// The checks made before an install changes anything, so that what would certainly stop it
// later (an old VirtualBox, no hardware virtualisation, a data disk the volume can never
// hold, folders we cannot write, an image host that does not answer) is said at once, all
// together, and what only might (little room or memory) is said as a warning.

#include <string>
#include <vector>

#include "net/download.hpp"
#include "pipeline/image_host_answers.hpp"
#include "pipeline/settings.hpp"
#include "platform/host_facts.hpp"
#include "platform/process_runner.hpp"
#include "platform/system_info.hpp"

namespace pelira {

struct PreflightFinding {
  std::string level;    // "error" stops the install; "warning" only informs
  std::string code;     // stable, for the page and tests
  std::string message;  // short Chinese text saying what to do
  friend bool operator==(const PreflightFinding&, const PreflightFinding&) = default;
};

// The form's values the checks read; empty paths and size as the install fills them.
struct PreflightInput {
  std::string appPath;
  std::string vmDiskPath;
  std::string vmDiskSizeGB;
  bool preFormat = false;
};

// What the checks look at.
struct PreflightHost {
  SystemInfo& system;
  HostFacts& facts;
  ProcessRunner& runner;
  const DownloadSettings& download;
  // Kept for the session: the checks of the form and of the install ask the host once.
  ImageHostAnswers& imageHost;
};

// Every finding, errors and warnings in the order of the checks. Creates nothing.
std::vector<PreflightFinding> runPreflight(const PreflightInput& input, PreflightHost& host,
                                           const Settings& settings);

// Whether any finding is an error.
bool hasPreflightError(const std::vector<PreflightFinding>& findings);

// The first line of a refusal: the run log and the failure advice know it by that.
inline constexpr const char* kPreflightRefusalTitle = "安装前检查未通过：";

// kPreflightRefusalTitle, then the errors' messages, one per line.
std::string preflightRefusal(const std::vector<PreflightFinding>& findings);

}  // namespace pelira
