#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_sync.hpp"
#include "support/text.hpp"

namespace pelira {

Status syncToStableStorage(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    return failf("sync {}: {}", path, systemErrorText(errno));
  }
  return {};
}

void startWriteback(std::FILE* file) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Length 0: to the end of the file. A failure only loses the head start.
  (void)::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

}  // namespace pelira
