#include "platform/guarded_text_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/guarded_files.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

Result<std::optional<std::string>> readGuardedFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec))) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return failf("open {}: {}", path, systemErrorText(ec));
  }
  auto file = openGuardedFile(path, "rb");
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file->get())) > 0) bytes.append(buffer, got);
  if (std::ferror(file->get())) return failf("read {}: {}", path, systemErrorText(errno));
  return bytes;
}

Status writeGuardedFile(const std::string& path, const std::string& bytes) {
  auto file = openGuardedFile(path, "wb");
  if (!file) return std::unexpected(file.error());
  if (std::fwrite(bytes.data(), 1, bytes.size(), file->get()) != bytes.size() ||
      std::fflush(file->get()) != 0) {
    return failf("write {}: {}", path, systemErrorText(errno));
  }
  return {};
}

}  // namespace pelira
