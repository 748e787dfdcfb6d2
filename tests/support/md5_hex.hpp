#pragma once
// MD5 for tests, as 32 lower-case hex digits, through the platform's digest (which has
// its own known-answer tests).

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/md5_digest.hpp"
#include "support/unicode.hpp"

namespace pelira::testing {

// Of bytes in memory.
std::string md5Hex(const std::string& bytes);
// Of a file read in pieces, or "" when it cannot be read.
std::string md5OfFile(const std::filesystem::path& path);
// The same for a UTF-8 path.
inline std::string md5OfFile(const std::string& path) {
  return md5OfFile(fsPath(path));
}

// Of bytes fed in pieces.
class Md5 {
 public:
  void update(const void* data, std::size_t n) { digest_.update(data, n); }
  // Ends the digest; call once.
  std::string hex() { return digest_.finishHex().value_or(""); }

 private:
  Md5Digest digest_;
};

}  // namespace pelira::testing
