#include <cerrno>

#include <unistd.h>

#include "platform/file_sync.hpp"
#include "platform/posix/errno_text.hpp"

namespace pelira {

Status syncToStableStorage(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    return failf("sync {}: {}", path, posix::errnoText(errno));
  }
  return {};
}

}  // namespace pelira
