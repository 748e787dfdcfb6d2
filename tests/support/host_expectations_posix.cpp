#include "support/host_expectations.hpp"

namespace pelira::testing {

const char kBuiltInAppPath[] = "/var/lib/pelira-cloud";
const char kBuiltInVBoxManagePath[] = "/usr/bin/VBoxManage";
const char kOpenDirectoryForWritingError[] = "is a directory";

std::string hostTextEditor() {
  return "xdg-open";
}

std::string hostSystemTool(const std::string& name) {
  return name;
}

// A directory opens for reading; the read fails.
std::string readingDirectoryError(const std::string& path) {
  return "read " + path + ": is a directory";
}

}  // namespace pelira::testing
