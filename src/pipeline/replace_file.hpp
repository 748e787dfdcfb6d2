#pragma once
// Replacing a small file so that readers see either its old or its new content.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

// Writes bytes to a fresh file next to `path`, puts it on stable storage, gives it
// `permissions` and renames it over `path`. On failure `path` is untouched and the
// temporary file is gone. Errors name the file and the operation that failed.
Status replaceFileContents(const std::string& path, std::string_view bytes,
                           std::filesystem::perms permissions);

}  // namespace pelira
