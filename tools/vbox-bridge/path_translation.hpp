#pragma once
// The one path a vbox-bridge call translates: a VBOXSIM_* setting given as a Windows path
// (the state folder) becomes the Linux path vbox-sim can open. Paths in the arguments stay
// as the caller wrote them: vbox-sim simulates the Windows host and resolves them itself.

#include <string>

namespace vboxbridge {

// "C:\x" or "C:/x": a setting the caller means as a file or folder.
inline bool isWindowsAbsolutePath(const std::string& arg) {
  return arg.size() >= 3 &&
         ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}

}  // namespace vboxbridge
