#pragma once
// The page's API as one table: method name -> handler(JSON array of arguments) -> JSON
// result or error text. Both shells carry the same table, so the page sees one API.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace pelira {

using MethodHandler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

class MethodTable {
 public:
  void add(std::string name, MethodHandler handler);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;
  // Runs the handler. Unknown names, a non-array `args` and anything the handler throws
  // come back as errors, so a shell can always answer with valid JSON.
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args) const;

 private:
  std::map<std::string, MethodHandler> handlers_;
};

}  // namespace pelira
