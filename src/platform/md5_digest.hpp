#pragma once
// MD5 (RFC 1321) fed in pieces, from the system's cryptographic library.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "support/error.hpp"

namespace pelira {

class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(const void* data, std::size_t size) {
    update(std::span(static_cast<const std::byte*>(data), size));
  }
  // 32 lower-case hex digits, or the first failure of the library ("md5: ..."). Ends the
  // digest, so call it once.
  Result<std::string> finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of bytes held in memory.
Result<std::string> md5Hex(std::span<const std::byte> bytes);

}  // namespace pelira
