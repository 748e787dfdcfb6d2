#pragma once
// Where this host keeps things before any setting says otherwise.

#include <string>
#include <string_view>

namespace pelira {

// The directory the installer works in when the user names none.
std::string hostDefaultAppPath();

// Where VirtualBox's installer puts its command-line tool.
std::string hostVBoxManagePath();

// The file of a tool that comes with the operating system ("reg", "schtasks",
// "notepad"). On Windows it is built from the system folder: this program runs as an
// administrator, and a user-writable folder early in PATH could hold a program of the same
// name that would then run with those rights. Elsewhere the name, looked up in PATH.
std::string systemToolPath(std::string_view name);

// The operating system's name as the version report prints it: "linux", "windows", ...
std::string_view hostOsName();

}  // namespace pelira
