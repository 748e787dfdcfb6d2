#pragma once
// The page's form as the service receives and returns it.

#include <string>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace pelira {

struct PipelineRequest {
  std::string Uid;  // decimal digits; "0" when none
  std::string AppPath;
  std::string VmDiskPath;
  std::string VmDiskSizeGB;
  bool PreFormatDataDisk = false;  // true: data disk "Fixed", false: "RawDisk"
  friend bool operator==(const PipelineRequest&, const PipelineRequest&) = default;
};

// {"uid", "appPath", "vmDiskPath", "vmDiskSizeGB", "preFormatDataDisk"}.
nlohmann::json toJson(const PipelineRequest& request);

// From the page's object: missing keys (or null) stay empty, other keys are ignored, a
// value of the wrong type is an error naming the key.
Result<PipelineRequest> pipelineRequestFromJson(const nlohmann::json& value);

}  // namespace pelira
