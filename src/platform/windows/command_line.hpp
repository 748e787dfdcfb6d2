#pragma once
// A Windows command line: one string that the started program splits back into its
// arguments by the rules of CommandLineToArgvW (which the C runtime follows too).

#include <string>
#include <string_view>
#include <vector>

#include "support/windows_argument.hpp"

namespace pelira {

// The program, always in quotes (a program name has no quote of its own, and the first
// word is split without backslash escapes), then each argument quoted as needed.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace pelira
