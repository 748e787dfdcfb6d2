#include "support/md5_hex.hpp"

#include <fstream>
#include <vector>

namespace pelira::testing {

std::string md5Hex(const std::string& bytes) {
  Md5 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::string md5OfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Md5 digest;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    digest.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return digest.hex();
}

}  // namespace pelira::testing
