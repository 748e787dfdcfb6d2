#include "app/method_table.hpp"

#include <exception>

namespace pelira {

void MethodTable::add(std::string name, MethodHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

bool MethodTable::has(const std::string& name) const {
  return handlers_.contains(name);
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : handlers_) out.push_back(name);
  return out;
}

Result<nlohmann::json> MethodTable::call(const std::string& name,
                                         const nlohmann::json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return failf("unknown method {}", name);
  if (!args.is_array()) return failf("{}: arguments must be a JSON array", name);
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return failf("{}: {}", name, e.what());
  } catch (...) {
    return failf("{}: unexpected failure", name);
  }
}

}  // namespace pelira
