#pragma once
// One argument of a Windows command line, written so that the splitting rules of
// CommandLineToArgvW (which the C runtime follows too) give it back exactly.

#include <string>
#include <string_view>

namespace pelira {

// As it is when it needs no quotes, else in double quotes with quotes and the
// backslashes before them escaped.
std::string quoteWindowsArgument(std::string_view arg);
// Always in double quotes, escaped the same way: for text that must stay one word
// whatever it holds (a task definition's arguments).
std::string quoteWindowsArgumentAlways(std::string_view arg);

}  // namespace pelira
