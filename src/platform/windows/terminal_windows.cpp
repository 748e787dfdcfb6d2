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

}  // namespace pelira
