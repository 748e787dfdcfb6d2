#include "platform/code_pages.hpp"

namespace pelira {

// Programs here write in their locale's encoding, and VBoxManage runs with a UTF-8 one
// (vbox/vboxmanage.cpp): there is no second encoding to fall back on.
unsigned systemAnsiCodePage() {
  return 0;
}
unsigned consoleCodePage() {
  return 0;
}
CodePageDecoder codePageDecoder(OutputEncoding) {
  return nullptr;
}

}  // namespace pelira
