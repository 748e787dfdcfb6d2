#pragma once
// Finding the file to execute for a program name, without the system's own search, which
// would look in the current directory and this program's folder first.

#include <string>

#include "support/error.hpp"

namespace pelira {

// `program` itself when it names a folder or a drive; otherwise the first file of that
// name (".exe" added when it has no extension) in an absolute folder of this process's
// PATH. Fails with `exec: "<program>": executable file not found in %PATH%`.
Result<std::string> findProgram(const std::string& program);

}  // namespace pelira
