#include <cerrno>
#include <cstdio>
#include <memory>

#include "net/download.hpp"
#include "platform/md5_digest.hpp"
#include "support/scoped.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;

}  // namespace

Result<std::string> fileMD5(const std::string& path) {
  FilePtr file(openFileUtf8(path, "rb"));
  if (!file) return failf("open {}: {}", path, systemErrorText(errno));
  // Our own fixed buffer is the only one: stdio's would copy every byte a second time.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  Md5Digest digest;
  auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  for (;;) {
    std::size_t n = std::fread(buffer.get(), 1, kBufferSize, file.get());
    digest.update(buffer.get(), n);
    if (n < kBufferSize) {
      if (std::ferror(file.get())) return failf("read {}: {}", path, systemErrorText(errno));
      break;
    }
  }
  return digest.finishHex();
}

}  // namespace pelira
