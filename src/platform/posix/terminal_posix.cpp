#include "platform/terminal.hpp"

#include <unistd.h>

namespace pelira {

bool isTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

}  // namespace pelira
