#pragma once
// The window shell's wire format with the page's bridge: messages posted by the page
// as JSON text {id, method, args}, and the scripts that answer calls and send events.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace pelira {

inline constexpr std::string_view kDragMessage = "__drag";
inline constexpr std::string_view kMinimiseMessage = "__minimise";

struct PageMessage {
  nlohmann::json id;  // echoed in the answer as sent (null when the page sent none)
  std::string method;
  nlohmann::json args;                 // a JSON array
  std::optional<std::string> problem;  // why the message cannot be served; answer it so
};

// Reads a posted message. A message that is not a JSON object with a text "method" and
// an array "args" (missing args mean none) comes back with `problem` set and whatever id
// could be read.
PageMessage parsePageMessage(std::string_view text);

// Script settling the page's call id: window.__pelira.resolve(id, ok, payload), the
// payload being the result, or the error text as a JSON string.
std::string resolveScript(const nlohmann::json& id, const Result<nlohmann::json>& result);

// Script delivering an event: window.__pelira.emit(name, data), data a JSON string or null.
std::string emitScript(const std::string& name, const std::optional<std::string>& data);

}  // namespace pelira
