#pragma once
// Copying the rest of one open file to the end of another.

#include <cstdio>
#include <span>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Copies everything from `from`'s position to `to`'s position, inside the system where
// it can (no bytes pass through this process) and otherwise through `buffer`. Both
// streams must be unbuffered (setvbuf _IONBF). Fails with "read <fromPath>: <reason>",
// "write <toPath>: <reason>" or "copy <fromPath> to <toPath>: <reason>"; the paths only
// name the files in messages.
Status appendRestOfFile(std::FILE* from, const std::string& fromPath, std::FILE* to,
                        const std::string& toPath, std::span<char> buffer);

}  // namespace pelira
