#pragma once
// A Windows command line: one string that the started program splits back into its
// arguments by the rules of CommandLineToArgvW (which the C runtime follows too).

#include <string>
#include <string_view>
#include <vector>

namespace pelira {

// `arg` written so that the splitting rules give it back exactly: as it is when it needs
// no quotes, else in double quotes with quotes and the backslashes before them escaped.
std::string quoteWindowsArgument(std::string_view arg);

// The program, always in quotes (a program name has no quote of its own, and the first
// word is split without backslash escapes), then each argument quoted as needed.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace pelira
