#include "sim_output.hpp"

namespace vboxsim {

void Output::append(std::string& to, std::string_view text) {
  if (!crlf_) {
    to.append(text);
    return;
  }
  for (char c : text) {
    if (c == '\n') to += '\r';
    to += c;
  }
}

}  // namespace vboxsim
