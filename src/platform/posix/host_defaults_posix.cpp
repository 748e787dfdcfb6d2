/*
 * Supplies the POSIX build's fixed paths and an OS tag picked by the preprocessor; tool names come
 * back unchanged, with no directory added.
 */
#include "platform/host_defaults.hpp"

namespace pelira {

std::string hostDefaultAppPath() {
  return "/var/lib/pelira-cloud";
}

std::string hostVBoxManagePath() {
  return "/usr/bin/VBoxManage";
}

std::string systemToolPath(std::string_view name) {
  return std::string(name);
}

std::string_view hostOsName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

}  // namespace pelira
