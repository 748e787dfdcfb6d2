#include "support/vbox_sim_records.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace pelira::testing {

namespace fs = std::filesystem;

std::vector<Args> readSimCalls(const fs::path& home) {
  const std::string text = readFile(home / "calls.jsonl");
  std::vector<Args> calls;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    if (end == start) continue;
    calls.push_back(nlohmann::json::parse(text.substr(start, end - start)).at("args").get<Args>());
  }
  return calls;
}

std::optional<std::string> readGuestFile(const fs::path& home, const std::string& guestPath) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home / "machines", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().string().ends_with("/guest/upper" + guestPath)) return readFile(it->path());
  }
  return std::nullopt;
}

}  // namespace pelira::testing
