#include "platform/process_self.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide_text.hpp"
#include "support/windows_path.hpp"

namespace pelira {

Result<std::string> currentExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return failf("module file name: {}", windowsErrorText(::GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return fromWide(path);
    }
    path.resize(path.size() * 2);  // truncated
  }
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(fromWide(wide[i]));
  ::LocalFree(wide);
  return args;
}

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring name = toWide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return failf("{}: {}", path, windowsErrorText(::GetLastError()));
    if (n < full.size()) {
      full.resize(n);
      return windowspath::clean(fromWide(full));
    }
    full.resize(n);  // too small: n is the size it needs
  }
}

Status setEnvironmentVariable(const std::string& name, const std::string& value) {
  const std::wstring wideName = toWide(name);
  const std::wstring wideValue = toWide(value);
  // The C runtime keeps its own copy for getenv; it is updated first, because it also
  // writes the system's block and removes the variable for an empty value.
  (void)::_wputenv_s(wideName.c_str(), wideValue.c_str());
  if (!::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    return failf("setenv {}: {}", name, windowsErrorText(::GetLastError()));
  }
  return {};
}

Status unsetEnvironmentVariable(const std::string& name) {
  const std::wstring wideName = toWide(name);
  (void)::_wputenv_s(wideName.c_str(), L"");  // an empty value removes it from the runtime's copy
  if (!::SetEnvironmentVariableW(wideName.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return failf("unsetenv {}: {}", name, windowsErrorText(::GetLastError()));
  }
  return {};
}

void keepStandardStreamsBinary() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace pelira
