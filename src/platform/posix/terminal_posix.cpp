#include "platform/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace pelira {

bool isTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

std::FILE* reserveStandardOutput() {
  std::fflush(stdout);
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return nullptr;
  std::FILE* out = ::fdopen(kept, "w");
  if (out == nullptr) {
    ::close(kept);
    return nullptr;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(out);
    return nullptr;
  }
  return out;
}

void joinParentConsole() {}

}  // namespace pelira
