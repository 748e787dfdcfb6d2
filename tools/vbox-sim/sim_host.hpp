#pragma once
// How the simulated host shows itself: program name, COM callee, paths and line ends,
// the language of its messages and the code page of its text.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vboxsim {

struct HostStyle {
  HostStyle() = default;
  explicit HostStyle(bool isWindows) : windows(isWindows) {}

  bool windows = false;
  // Messages in VBoxManage's translation (translation.hpp) instead of English.
  bool translated = false;
  // Windows: the ANSI code page its text goes out in (936 on a Chinese Windows); 0 or
  // 65001: UTF-8.
  unsigned ansiCodePage = 0;
  // Windows: where each drive's files live (a Wine prefix's drives); a drive not named
  // here lives under <home>/drives/<letter>.
  std::map<char, std::filesystem::path> drives;

  // A message as this host prints it: translated when it speaks another language.
  std::string tr(std::string_view english) const;

  std::string progName() const { return windows ? "VBoxManage.exe" : "VBoxManage"; }
  // XPCOM hosts report nsISupports, Windows COM reports IUnknown.
  std::string callee() const { return windows ? "IUnknown" : "nsISupports"; }
  // Windows names the generic failure E_FAIL; XPCOM calls the same value NS_ERROR_FAILURE.
  std::string hresultName(std::string_view name) const;
};

// A path as the simulated host shows it and where its bytes really live.
struct SimPath {
  std::string shown;
  std::filesystem::path real;
};

// Makes an argument absolute the way the simulated host would. On a Windows host, drive
// paths ("C:\x", "c:/x") live under <home>/drives/<letter>/ and are shown with
// backslashes; POSIX paths are taken as they are on either host.
SimPath resolvePath(const HostStyle& host, const std::filesystem::path& home, std::string_view arg,
                    const std::filesystem::path& cwd);

// dir/name in both spellings.
SimPath childPath(const HostStyle& host, const SimPath& dir, std::string_view name);

// Last element of a shown path.
std::string shownFileName(std::string_view shown);

// Whether two shown paths name the same file (Windows compares without letter case).
bool samePath(const HostStyle& host, std::string_view a, std::string_view b);

}  // namespace vboxsim
