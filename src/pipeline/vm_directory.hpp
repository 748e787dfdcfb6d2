#pragma once
// The machine's folder under the data directory, cleared before an import and after a
// removal.

#include <string>

#include "support/error.hpp"

namespace pelira {

// Removes the directory tree at `path`. An empty path or one that cannot be looked at
// succeeds without doing anything; otherwise fails with "remove <path>: <error>".
Status cleanupVmDirectory(const std::string& path);

}  // namespace pelira
