#include "pipeline/step_helpers.hpp"

#include "platform/guarded_files.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pelira {

namespace fs = std::filesystem;

bool fileExists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(fsPath(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

Status ensureDirExists(const std::string& path) {
  return ensureGuardedDir(path);
}

void removeFileQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(fsPath(path), ec);
}

std::string readFileIfExists(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return buf.str();
}

Result<std::string> readWholeFile(const std::string& path) {
  std::FILE* file = openFileUtf8(path, "rb");
  if (file == nullptr) return failf("open {}: {}", path, systemErrorText(errno));
  std::string bytes;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int err = errno;
  std::fclose(file);
  if (failed) return failf("read {}: {}", path, systemErrorText(err));
  return bytes;
}

}  // namespace pelira
