#include "support/host_expectations.hpp"

namespace pelira::testing {

const char kBuiltInAppPath[] = R"(C:\ProgramData\PeliraCloud)";
const char kBuiltInVBoxManagePath[] = R"(C:\Program Files\Oracle\VirtualBox\VBoxManage.exe)";
// Windows refuses to open a directory as a file with ERROR_ACCESS_DENIED.
const char kOpenDirectoryForWritingError[] = "permission denied";

std::string hostSystemTool(const std::string& name) {
  return R"(C:\windows\system32\)" + name + ".exe";
}

std::string hostTextEditor() {
  return hostSystemTool("notepad");
}

std::string readingDirectoryError(const std::string& path) {
  return "open " + path + ": permission denied";
}

}  // namespace pelira::testing
