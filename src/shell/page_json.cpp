#include "shell/page_json.hpp"

#include "support/url_credentials.hpp"

namespace pelira {

std::string pageJson(const nlohmann::json& value, bool asciiOnly) {
  return value.dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
}

nlohmann::json callAnswer(const Result<nlohmann::json>& result) {
  if (result) return {{"ok", true}, {"result", *result}};
  return {{"ok", false}, {"error", withoutUrlCredentials(result.error().message())}};
}

}  // namespace pelira
