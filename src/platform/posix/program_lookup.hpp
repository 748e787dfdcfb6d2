#pragma once
// Finding the file to execute for a program name, the way a shell would but without one.

#include <string>

#include "support/error.hpp"

namespace pelira::posix {

// `program` itself when it contains a slash; otherwise the first executable regular file
// named `program` in a directory of this process's PATH. Fails with
// `exec: "<program>": executable file not found in $PATH` when there is none.
Result<std::string> lookPath(const std::string& program);

}  // namespace pelira::posix
