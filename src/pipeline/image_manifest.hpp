#pragma once
// The image manifest: one line "<md5> <name>" for the whole image and one per part,
// parts recognised by a numeric suffix after the name's last dot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pelira {

struct manifestEntry {
  std::string Name;
  std::string MD5;
  std::int64_t Index = -1;  // the part's suffix; -1 for the main entry
  friend bool operator==(const manifestEntry&, const manifestEntry&) = default;
};

struct ImageManifest {
  manifestEntry Main;
  std::vector<manifestEntry> Parts;  // by Index, smallest first
};

// Lines longer than this many bytes (without the line feed) make the parse fail.
inline constexpr std::size_t kMaxManifestLine = 64 * 1024;
// More parts than this make the parse fail: each is a file and a download.
inline constexpr std::size_t kMaxImageParts = 4096;

// The decimal number after the last "." (optional sign, digits only, 64-bit), which may
// be negative; -1 when there is no dot or the suffix is not such a number.
std::int64_t splitSuffixIndex(std::string_view name);

// Parses manifest text. Fails with "manifest missing main file entry", for a part whose
// name is not a plain file name, for a part named twice, for an over-long line and for
// more than kMaxImageParts parts.
Result<ImageManifest> parseManifestText(std::string_view text);
// The same for a file, read line by line; a read failure is returned as the error.
Result<ImageManifest> parseManifest(const std::string& path);

}  // namespace pelira
