#include "pipeline/vm_directory.hpp"

#include <filesystem>
#include <system_error>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace fs = std::filesystem;

Status cleanupVmDirectory(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  auto status = fs::status(fsPath(path), ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove_all(fsPath(path), ec);
  if (ec) return failf("remove {}: {}", path, systemErrorText(ec));
  return {};
}

}  // namespace pelira
