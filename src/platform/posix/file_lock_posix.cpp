#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.hpp"

namespace pelira {
namespace {

class FlockHold final : public HeldFileLock {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}
  FlockHold(const FlockHold&) = delete;
  FlockHold& operator=(const FlockHold&) = delete;
  ~FlockHold() override { ::close(fd_); }  // closing the descriptor releases the lock

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<HeldFileLock>> tryLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failf("open lock file {}: {}", path, systemErrorText(errno));
  // flock, not fcntl locks: those belong to the process, so a second holder in the same
  // process would be let in and closing any descriptor of the file would drop them.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<HeldFileLock>();
    return failf("lock {}: {}", path, systemErrorText(err));
  }
  return std::unique_ptr<HeldFileLock>(std::make_unique<FlockHold>(fd));
}

}  // namespace pelira
