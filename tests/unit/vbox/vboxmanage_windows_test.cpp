// The Windows stand-in VBoxManage: a copy of this test program named VBoxManage.exe,
// which plays the part instead of running the tests.
#include <windows.h>

#include <shellapi.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process_self.hpp"
#include "platform/windows/wide_text.hpp"
#include "stand_in_vboxmanage.hpp"
#include "support/own_process_windows.hpp"
#include "support/utf8_fs.hpp"

namespace pelira::testing {
namespace {

namespace fs = pelira::testing::utf8fs;

// Used both to name the copy and to recognise it at start, so the two sides cannot drift apart.
constexpr wchar_t kStandInName[] = L"VBoxManage.exe";

// Prints "path|content" for each --passwordfile option, so a test can see which file was passed
// and what it held while the tool ran. The loop bound leaves out an option without a value, and
// binary mode keeps line ends as they are.
int playGuestControl(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--passwordfile") continue;
    std::ifstream in(fs::path(toWide(args[i + 1])), std::ios::binary);
    writeTo(STD_OUTPUT_HANDLE,
            args[i + 1] + "|" + std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return 0;
}

// Example: the arguments "3" and "x" print "[3][x]", then the four lines, and return 3. Other than
// for guestcontrol the first argument must be a number, because std::stoi throws on anything else.
int playVBoxManage(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "guestcontrol") return playGuestControl(args);
  if (!args.empty()) {
    std::string line;
    for (const auto& a : args) line += "[" + a + "]";
    writeTo(STD_OUTPUT_HANDLE, line + "\n");
  }
  writeTo(STD_OUTPUT_HANDLE, "o1\n");
  writeTo(STD_ERROR_HANDLE, "e1\n");
  writeTo(STD_OUTPUT_HANDLE, "o2\n");
  writeTo(STD_ERROR_HANDLE, "e2\n");
  return args.empty() ? 0 : std::stoi(args[0]);
}

// Set during static initialisation, before main runs, so in the copy ExitProcess ends the process
// before any test starts. Under another file name it is just false and the tests run as usual.
const bool kPlayedVBoxManage = [] {
  auto self = currentExecutablePath();
  if (!self || _wcsicmp(fs::path(toWide(*self)).filename().c_str(), kStandInName) != 0) {
    return false;
  }
  ::ExitProcess(static_cast<UINT>(playVBoxManage(ownArguments())));
}();

}  // namespace

std::string makeStandInVBoxManage(const TempDir& dir) {
  const fs::path path = dir.path() / kStandInName;
  fs::copy_file(fs::path(toWide(currentExecutablePath().value())), path);
  return fromWide(path.native());
}

}  // namespace pelira::testing
