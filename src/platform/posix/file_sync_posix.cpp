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

}  // namespace pelira
