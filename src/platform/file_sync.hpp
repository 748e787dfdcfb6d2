#pragma once
// Making a written file durable.

#include <cstdio>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Flushes the stream's buffer, then asks the system to put the file's data on stable
// storage. Fails with "sync <path>: <reason>"; path only names the file in the message.
Status syncToStableStorage(std::FILE* file, const std::string& path);

// Asks the system to start writing the file's data written so far to storage, without
// waiting, so that a later syncToStableStorage has less left to wait for. Only a hint:
// where the system has no such request it does nothing.
void startWriteback(std::FILE* file);

}  // namespace pelira
