#include "shell/page_json.hpp"

namespace pelira {

std::string pageJson(const nlohmann::json& value, bool asciiOnly) {
  return value.dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
}

nlohmann::json callAnswer(const Result<nlohmann::json>& result) {
  if (result) return {{"ok", true}, {"result", *result}};
  return {{"ok", false}, {"error", result.error().message()}};
}

}  // namespace pelira
