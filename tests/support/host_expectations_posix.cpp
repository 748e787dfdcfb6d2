#include "support/host_expectations.hpp"

namespace pelira::testing {

const char kBuiltInAppPath[] = "/var/lib/pelira-cloud";
const char kBuiltInVBoxManagePath[] = "/usr/bin/VBoxManage";
const char kHostTextEditor[] = "xdg-open";
const char kOpenDirectoryForWritingError[] = "is a directory";

// A directory opens for reading; the read fails.
std::string readingDirectoryError(const std::string& path) {
  return "read " + path + ": is a directory";
}

}  // namespace pelira::testing
