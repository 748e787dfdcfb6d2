#pragma once
// Whole small files read and written with the guarded file functions: never through a
// link planted at the last component.

#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelira {

// The file's bytes; nullopt when it does not exist. Fails with "open <path>: ..." or
// "read <path>: ...".
Result<std::optional<std::string>> readGuardedFile(const std::string& path);

// Creates or truncates the file and writes `bytes`. Fails with "open <path>: ..." or
// "write <path>: ...".
Status writeGuardedFile(const std::string& path, const std::string& bytes);

}  // namespace pelira
