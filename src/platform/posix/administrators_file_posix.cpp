#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/administrators_file.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Status checkOwnerAndMode(const struct stat& st, const std::string& path, std::size_t maxBytes) {
  if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", path);
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return failf("{} is owned by uid {}, not by the administrators", path, st.st_uid);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return failf("{} can be written by group or others (mode {:04o})", path, st.st_mode & 07777);
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return failf("{} is larger than {} bytes", path, maxBytes);
  }
  return {};
}

}  // namespace

Result<std::string> readAdministratorsFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking, so a FIFO in the file's place cannot hold the open; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failf("open {}: {}", path, systemErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failf("stat {}: {}", path, systemErrorText(errno));
  if (auto checked = checkOwnerAndMode(st, path, maxBytes); !checked) {
    return std::unexpected(checked.error());
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("read {}: {}", path, systemErrorText(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Grown since the check: still capped.
    if (bytes.size() > maxBytes) return failf("{} is larger than {} bytes", path, maxBytes);
  }
  return bytes;
}

}  // namespace pelira
