#include "platform/terminal.hpp"

#include <io.h>
#include <windows.h>

namespace pelira {

bool isTerminal(std::FILE* stream) {
  if (_isatty(_fileno(stream)) == 0) return false;
  // The console shows Chinese and block characters only when it reads UTF-8.
  ::SetConsoleOutputCP(CP_UTF8);
  return true;
}

std::FILE* reserveStandardOutput() {
  std::fflush(stdout);
  const int kept = _dup(_fileno(stdout));
  if (kept < 0) return nullptr;
  // Not inherited: a child must not write into the command's own stream.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(kept)), HANDLE_FLAG_INHERIT, 0);
  std::FILE* out = _fdopen(kept, "wb");
  if (out == nullptr) {
    _close(kept);
    return nullptr;
  }
  // For descriptors 0-2 the C runtime also points the process's standard handle at the
  // new target, which is what child programs inherit.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(out);
    return nullptr;
  }
  return out;
}

bool releaseOwnConsole() {
  DWORD processes[2];
  // This process alone on its console: nobody started us from a shell to read it. (0: no
  // console at all.)
  if (::GetConsoleProcessList(processes, 2) != 1) return false;
  return ::FreeConsole() != 0;
}

}  // namespace pelira
