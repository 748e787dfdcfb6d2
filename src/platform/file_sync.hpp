#pragma once
// Making a written file durable.

#include <cstdio>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Flushes the stream's buffer, then asks the system to put the file's data on stable
// storage. Fails with "sync <path>: <reason>"; path only names the file in the message.
Status syncToStableStorage(std::FILE* file, const std::string& path);

}  // namespace pelira
