#pragma once
// JSON text for the page. Log lines carry child programs' raw bytes, which need not be
// UTF-8; they are replaced rather than failing the answer.

#include <string>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace pelira {

// Compact JSON; bytes that are not UTF-8 become U+FFFD. asciiOnly escapes every other
// character as \uXXXX (safe inside script source).
std::string pageJson(const nlohmann::json& value, bool asciiOnly = false);

// The answer body of a page call: {"ok":true,"result":...} or {"ok":false,"error":"..."}.
nlohmann::json callAnswer(const Result<nlohmann::json>& result);

}  // namespace pelira
