#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "net/download.hpp"
#include "support/scoped.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> fileMD5(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return failf("open {}: {}", path, systemErrorText(errno));
  // Our own fixed buffer is the only one: stdio's would copy every byte a second time.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return fail("md5: digest unavailable");
  }
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  for (;;) {
    std::size_t n = std::fread(buffer.get(), 1, kBufferSize, file.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.get(), n) != 1) {
      return fail("md5: digest update failed");
    }
    if (n < kBufferSize) {
      if (std::ferror(file.get())) return failf("read {}: {}", path, systemErrorText(errno));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return fail("md5: digest final failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace pelira
