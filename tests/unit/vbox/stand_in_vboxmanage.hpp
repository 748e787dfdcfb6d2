#pragma once
// A real program run as VBoxManage by the tests of the real process runner. Each
// platform's test file makes it: a shell script on POSIX, a copy of this test program on
// Windows (Windows cannot run a script as a program).
//
// Called with a first argument of "guestcontrol", it prints the path after its
// --passwordfile argument, "|", and what that file holds; on POSIX "<mode>|\n" comes
// before the contents, the file's permission bits in octal. Otherwise it prints its arguments as
// one line
// "[a][b]..." (nothing when it has none), then "o1", "e1", "o2", "e2", each a line of
// its own and one write, the o-lines on standard output and the e-lines on standard
// error, and exits with the status its first argument names.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira::testing {

// Makes the stand-in in `dir` and returns its path.
std::string makeStandInVBoxManage(const TempDir& dir);

class RealToolTest : public ::testing::Test {
 protected:
  VBoxResult run(const std::string& exitCode, const Output& output) {
    return tool.run({exitCode}, output);
  }

  TempDir dir;
  std::string toolPath = makeStandInVBoxManage(dir);
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
  VBoxManage tool{*runner, toolPath};
  CapturedLog log;
};

}  // namespace pelira::testing
