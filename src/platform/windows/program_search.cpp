/*
 * Turns a bare program name into a file path by giving SearchPathW an explicit folder list. That
 * list is PATH, read afresh on each call and cut down to its absolute entries; if none remain, the
 * search is skipped and the lookup fails.
 */
#include "platform/windows/program_search.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// "C:\bin" and "\\server\share" pass; "C:bin" and "\bin" do not, as they depend on the current
// drive or directory.
bool absoluteFolder(std::wstring_view dir) {
  const bool drive = dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/');
  return drive || dir.starts_with(L"\\\\");
}

// PATH with the relative entries left out, which would name folders under the current
// directory.
std::wstring absolutePathFolders() {
  // Without a buffer the call counts the terminator, or returns 0 when PATH is unset; the second
  // call returns the length without it.
  std::wstring value(::GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (value.empty()) return {};
  value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
  std::wstring kept;
  std::wstring_view rest = value;
  while (!rest.empty()) {
    std::wstring_view dir = rest.substr(0, rest.find(L';'));
    // The last entry has no semicolon after it, so the step is capped at what is left.
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    if (!absoluteFolder(dir)) continue;
    if (!kept.empty()) kept += L';';
    kept += dir;
  }
  return kept;
}

}  // namespace

Result<std::string> findProgram(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  const std::wstring folders = absolutePathFolders();
  const std::wstring name = toWide(program);
  if (!folders.empty() && !name.empty()) {
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = ::SearchPathW(folders.c_str(), name.c_str(), L".exe",
                              static_cast<DWORD>(found.size()), found.data(), nullptr);
      if (n == 0) break;
      // On success n leaves out the terminator; otherwise it is the size needed, and the loop
      // tries again.
      if (n < found.size()) {
        found.resize(n);
        DWORD attributes = ::GetFileAttributesW(found.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return fromWide(found);
        }
        break;
      }
      found.resize(n);
    }
  }
  return failf("exec: \"{}\": executable file not found in %PATH%", program);
}

}  // namespace pelira
