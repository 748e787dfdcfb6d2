#pragma once
// Where this host keeps things before any setting says otherwise.

#include <string>
#include <string_view>

namespace pelira {

// The directory the installer works in when the user names none.
std::string hostDefaultAppPath();

// Where VirtualBox's installer puts its command-line tool.
std::string hostVBoxManagePath();

// The operating system's name as the version report prints it: "linux", "windows", ...
std::string_view hostOsName();

}  // namespace pelira
