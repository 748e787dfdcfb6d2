#pragma once
// Reading a file the administrator process is about to act on: only one that no account
// but the administrators, or the account this process runs as, can have written.

#include <cstddef>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Reads the whole regular file at `path` when it is owned by root (Windows: the
// Administrators group or SYSTEM) or by the account this process runs as, no one else
// may write it (POSIX: no group or other write bit; Windows: no entry of its access list
// lets another account write it), and it holds at most `maxBytes`. The checks and the
// read go through one open handle, so the file cannot be swapped in between; a symbolic
// link is not followed. Fails with "open <path>: <reason>", "<path> is not a regular
// file", "<path> is owned by <owner>, not by the administrators", "<path> can be
// written by <who>", "<path> is larger than <maxBytes> bytes" or "read <path>: <reason>".
Result<std::string> readAdministratorsFile(const std::string& path, std::size_t maxBytes);

}  // namespace pelira
