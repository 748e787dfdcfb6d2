#pragma once
// Path conversion between Windows and the Linux host when the Windows build runs under
// Wine (the demo and the Windows suites drive the Linux VirtualBox stand-in). Both fail
// where Wine is not underneath.

#include <string>

#include "support/error.hpp"

namespace pelira {

// "C:\users\me\x" -> "/home/me/.wine/drive_c/users/me/x".
Result<std::string> unixPathUnderWine(const std::string& windowsPath);
// "/tmp/x" -> "Z:\tmp\x" (or the drive that maps it).
Result<std::string> windowsPathUnderWine(const std::string& unixPath);

}  // namespace pelira
