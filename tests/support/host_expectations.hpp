#pragma once
// What shared tests expect where the answer is the host's own: its built-in paths, its
// programs and the system's error texts. Each platform's host_expectations_*.cpp sets
// them.

#include <string>

namespace pelira::testing {

// The working directory and VirtualBox tool before any setting says otherwise.
extern const char kBuiltInAppPath[];
extern const char kBuiltInVBoxManagePath[];
// The program that shows a text file.
std::string hostTextEditor();
// The file run for a tool that comes with the system ("reg", "schtasks"): on Windows the
// system folder's copy as Wine names it, never a name left to PATH.
std::string hostSystemTool(const std::string& name);
// The system's error text for opening a directory as a file to write.
extern const char kOpenDirectoryForWritingError[];
// The error of reading `path`, a directory, as a file: which call fails and why.
std::string readingDirectoryError(const std::string& path);

}  // namespace pelira::testing
