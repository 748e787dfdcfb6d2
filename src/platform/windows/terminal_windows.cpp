#include "platform/terminal.hpp"

#include <io.h>
#include <windows.h>

#include <cstdint>

namespace pelira {

namespace {

// Points the process's standard handle at what `stream` now writes to: children that
// inherit our streams follow it (the C runtime does so itself only for console programs).
void standardHandleFollows(DWORD which, std::FILE* stream) {
  const intptr_t h = _get_osfhandle(_fileno(stream));
  if (h != -1 && h != -2) ::SetStdHandle(which, reinterpret_cast<HANDLE>(h));
}

// A stream that leads nowhere, or to a console, is opened on the console just joined; a
// pipe, a file or NUL it was handed stays.
void reopenOnConsole(DWORD which, std::FILE* stream, const char* device, const char* mode) {
  HANDLE h = ::GetStdHandle(which);
  DWORD consoleMode = 0;
  const bool elsewhere = h != nullptr && h != INVALID_HANDLE_VALUE &&
                         ::GetFileType(h) != FILE_TYPE_UNKNOWN &&
                         !::GetConsoleMode(h, &consoleMode);
  if (elsewhere || std::freopen(device, mode, stream) == nullptr) return;
  standardHandleFollows(which, stream);
}

}  // namespace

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
  // Child programs inherit the process's standard handle, which follows below.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(out);
    return nullptr;
  }
  standardHandleFollows(STD_OUTPUT_HANDLE, stdout);
  return out;
}

void joinParentConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // none: a double-click, a service
  reopenOnConsole(STD_INPUT_HANDLE, stdin, "CONIN$", "r");
  reopenOnConsole(STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w");
  reopenOnConsole(STD_ERROR_HANDLE, stderr, "CONOUT$", "w");
}

}  // namespace pelira
