#pragma once
// A zip archive of a few files, written in one go: deflate, UTF-8 names, no zip64 (a
// diagnostics bundle stays far below 4 GiB).

#include <cstdint>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

struct ZipEntry {
  std::string name;  // forward slashes, relative
  std::string bytes;
};

// The archive's bytes.
Result<std::string> makeZip(const std::vector<ZipEntry>& entries);

}  // namespace pelira
