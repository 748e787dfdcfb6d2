#pragma once
// The environment handed to a child program on Windows.

#include <string>
#include <vector>

namespace pelira {

// This process's environment with the `extra` "NAME=value" entries replacing those of
// the same name (names compared without regard to letter case, as Windows does), as a
// CREATE_UNICODE_ENVIRONMENT block: entries ended by a zero, the block by another.
std::wstring childEnvironmentBlock(const std::vector<std::string>& extra);

}  // namespace pelira
