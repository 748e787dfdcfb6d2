#include "platform/process_self.hpp"
#include "support/posix_path.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pelira {

Result<std::string> currentExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("read /proc/self/exe: {}", systemErrorText(ec));
  return pathUtf8(path);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) return posixpath::clean(path);
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return failf("{}: {}", path, systemErrorText(ec));
  return posixpath::join(pathUtf8(here), path);
}

Status setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return failf("setenv {}: {}", name, systemErrorText(errno));
  }
  return {};
}

// POSIX streams never translate line ends.
void keepStandardStreamsBinary() {}

Status unsetEnvironmentVariable(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) {
    return failf("unsetenv {}: {}", name, systemErrorText(errno));
  }
  return {};
}

}  // namespace pelira
