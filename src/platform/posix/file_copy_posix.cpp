#include <cerrno>

#include <unistd.h>

#include "platform/file_copy.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

// Errors after which the plain read/write loop can still do the job.
bool kernelCopyUnsupported(int err) {
  return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
         err == ETXTBSY || err == EPERM;
}

}  // namespace

Status appendRestOfFile(std::FILE* from, const std::string& fromPath, std::FILE* to,
                        const std::string& toPath, std::span<char> buffer) {
  const int in = ::fileno(from);
  const int out = ::fileno(to);
  // The largest chunk the kernel copies per call; the loop repeats until end of file.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool copiedAny = false;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Without a byte copied yet the fallback starts from the same positions; after one,
    // a failure is a real I/O error (the kernel copy works between these files).
    if (copiedAny || !kernelCopyUnsupported(errno)) {
      return failf("copy {} to {}: {}", fromPath, toPath, systemErrorText(errno));
    }
    break;
  }
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("read {}: {}", fromPath, systemErrorText(errno));
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failf("write {}: {}", toPath, systemErrorText(errno));
      }
      done += w;
    }
  }
}

}  // namespace pelira
