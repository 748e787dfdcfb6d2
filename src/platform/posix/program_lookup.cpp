#include "platform/posix/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace pelira::posix {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* pathVar = std::getenv("PATH");
  std::string_view dirs = pathVar ? pathVar : "";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory; running a program from there by
    // accident is a classic hazard, so such a match is refused rather than used.
    if (dir.empty() || dir.front() != '/') {
      std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
      if (isExecutableFile(candidate)) {
        return failf("exec: \"{}\": cannot run executable found relative to current directory",
                     program);
      }
    } else {
      std::string candidate = std::string(dir) + "/" + program;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
    if (dirs.empty()) dirs = ".";  // a trailing colon also names the current directory
  }
  return failf("exec: \"{}\": executable file not found in $PATH", program);
}

}  // namespace pelira::posix
