#include "shell/gtk/page_messages.hpp"

#include "shell/page_json.hpp"

namespace pelira {
namespace {

using nlohmann::json;

// Script text is source code: everything outside ASCII is escaped, so no line separator
// or stray byte can end a string literal early.
std::string scriptJson(const json& value) {
  return pageJson(value, true);
}

// A bridge that is not there (the page is reloading) drops the message quietly.
std::string bridgeCall(const std::string& function, const std::string& arguments) {
  return "window.__pelira && window.__pelira." + function + "(" + arguments + ");";
}

}  // namespace

PageMessage parsePageMessage(std::string_view text) {
  PageMessage message;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    message.problem = "page message is not a JSON object";
    return message;
  }
  if (auto id = value.find("id"); id != value.end()) message.id = *id;
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) {
    message.problem = "page message has no method name";
    return message;
  }
  message.method = method->get<std::string>();
  auto args = value.find("args");
  if (args == value.end() || args->is_null()) {
    message.args = json::array();
  } else if (args->is_array()) {
    message.args = *args;
  } else {
    message.problem = message.method + ": arguments must be a JSON array";
  }
  return message;
}

std::string resolveScript(const json& id, const Result<json>& result) {
  const std::string payload =
      result ? scriptJson(*result) : scriptJson(json(result.error().message()));
  return bridgeCall("resolve", scriptJson(id) + "," + (result ? "true" : "false") + "," + payload);
}

std::string emitScript(const std::string& name, const std::optional<std::string>& data) {
  return bridgeCall("emit",
                    scriptJson(json(name)) + "," + (data ? scriptJson(json(*data)) : "null"));
}

}  // namespace pelira
