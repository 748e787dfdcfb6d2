#include "app/pipeline_request.hpp"

namespace pelira {
namespace {

Status readText(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return failf("request field {} must be a text", key);
  out = it->get<std::string>();
  return {};
}

}  // namespace

nlohmann::json toJson(const PipelineRequest& request) {
  return {
      {"uid", request.Uid},
      {"appPath", request.AppPath},
      {"vmDiskPath", request.VmDiskPath},
      {"vmDiskSizeGB", request.VmDiskSizeGB},
      {"preFormatDataDisk", request.PreFormatDataDisk},
  };
}

Result<PipelineRequest> pipelineRequestFromJson(const nlohmann::json& value) {
  PipelineRequest request;
  if (value.is_null()) return request;
  if (!value.is_object()) return fail("request must be a JSON object");
  for (auto [key, field] : {std::pair{"uid", &request.Uid}, std::pair{"appPath", &request.AppPath},
                            std::pair{"vmDiskPath", &request.VmDiskPath},
                            std::pair{"vmDiskSizeGB", &request.VmDiskSizeGB}}) {
    if (auto read = readText(value, key, *field); !read) return std::unexpected(read.error());
  }
  if (auto it = value.find("preFormatDataDisk"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("request field preFormatDataDisk must be a boolean");
    request.PreFormatDataDisk = it->get<bool>();
  }
  return request;
}

}  // namespace pelira
