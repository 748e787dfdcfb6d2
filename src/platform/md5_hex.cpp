#include "platform/md5_digest.hpp"

namespace pelira {

Result<std::string> md5Hex(std::span<const std::byte> bytes) {
  Md5Digest digest;
  digest.update(bytes);
  return digest.finishHex();
}

}  // namespace pelira
