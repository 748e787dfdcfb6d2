#include "pipeline/step_helpers.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pelira {

namespace fs = std::filesystem;

bool fileExists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

Status ensureDirExists(const std::string& path) {
  if (path.empty()) return fail("dir path is empty");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return failf("create dir {}: {}", path, ec.message());
  return {};
}

std::string readFileIfExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return buf.str();
}

}  // namespace pelira
