#pragma once
// For Windows test programs that also play a child program of their own tests: their own
// arguments, and output written straight to the inherited handles.

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace pelira::testing {

inline void writeTo(DWORD stream, std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

// The arguments after the program's name, as the system splits them.
inline std::vector<std::string> ownArguments() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(fromWide(argv[i]));
  ::LocalFree(argv);
  return args;
}

// Runs the command line (program: nullptr to take it from the line) with no handles
// inherited, hidden, and waits for its end: its exit code, or 0xFFFFFFFF when it cannot start.
inline DWORD runToExit(const wchar_t* program, std::wstring line, DWORD flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &process)) {
    return 0xFFFFFFFF;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

}  // namespace pelira::testing
