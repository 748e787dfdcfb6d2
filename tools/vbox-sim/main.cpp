// vbox-sim: answers VBoxManage command lines from a simulated VirtualBox kept under
// VBOXSIM_HOME. See README.md.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vbox_sim.hpp"

namespace {

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto env = vboxsim::readEnvironment();
  if (!env) {
    writeAll(2, "vbox-sim: " + env.error().message() + "\n");
    return 1;
  }
  auto result = vboxsim::runVBoxSim(args, *env);
  writeAll(1, result.out);
  writeAll(2, result.err);
  return result.exitCode;
}
