#pragma once
// MD5 computed apart from the code under test, as 32 lower-case hex digits.

#include <cstddef>
#include <filesystem>
#include <string>

#include <openssl/evp.h>

namespace pelira::testing {

// Of bytes in memory.
std::string md5Hex(const std::string& bytes);
// Of a file read in pieces, or "" when it cannot be read.
std::string md5OfFile(const std::filesystem::path& path);

// Of bytes fed in pieces.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, std::size_t n);
  // Ends the digest; call once.
  std::string hex();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace pelira::testing
