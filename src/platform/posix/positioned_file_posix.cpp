/*
 * Reads and writes a file at explicit offsets, using the descriptor beneath its stdio handle. The
 * transfers bypass the stdio buffer and neither use nor move the file position. Interrupted
 * transfers are retried, and other failures become errors naming the path. Starting writeback is a
 * hint whose result is dropped; sync is the call that waits for the data and reports failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/positioned_file.hpp"
#include "support/text.hpp"

namespace pelira {

Status PositionedFile::writeAt(std::uint64_t offset, std::span<const char> bytes) {
  const int fd = ::fileno(file_.get());
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("write {}: {}", path_, systemErrorText(errno));
    }
    // A short write continues with the remainder: if 4 of 10 bytes go out at offset 100, the next
    // call writes 6 at 104.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> PositionedFile::readAt(std::uint64_t offset, std::span<char> bytes) {
  const int fd = ::fileno(file_.get());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("read {}: {}", path_, systemErrorText(errno));
    }
    // End of file is not an error: asking for 100 bytes at offset 950 of a 1000-byte file returns
    // 50, so callers must check the count.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status PositionedFile::resize(std::uint64_t size) {
  if (::ftruncate(::fileno(file_.get()), static_cast<off_t>(size)) != 0) {
    return failf("resize {}: {}", path_, systemErrorText(errno));
  }
  return {};
}

Status PositionedFile::reserve(std::uint64_t size) {
  // Setting the length first means that where reservation is unsupported the file still has its
  // full size, only without guaranteed disk space. A smaller size cuts the file.
  if (auto resized = resize(size); !resized) return resized;
#ifdef __linux__
  // Not posix_fallocate: where the file system cannot reserve, glibc would write zeros
  // over the whole file, and each byte is to be written once.
  if (size > 0 && ::fallocate(::fileno(file_.get()), 0, 0, static_cast<off_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return failf("resize {}: {}", path_, systemErrorText(errno));
  }
#endif
  return {};
}

Result<std::uint64_t> PositionedFile::size() {
  struct stat st {};
  if (::fstat(::fileno(file_.get()), &st) != 0) {
    return failf("read {}: {}", path_, systemErrorText(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void PositionedFile::startWriteback(std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(::fileno(file_.get()), static_cast<off_t>(offset),
                          static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

Status PositionedFile::sync() {
  if (::fsync(::fileno(file_.get())) != 0) {
    return failf("sync {}: {}", path_, systemErrorText(errno));
  }
  return {};
}

}  // namespace pelira
