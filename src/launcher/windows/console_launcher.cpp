// pelira-console.com: the console face of the windowed pelira-console.exe beside it. cmd
// and PowerShell pick the .com for a typed "pelira-console" and, since it is a console
// program, wait for it: it runs the .exe with the same arguments on the same standard
// handles and ends with its exit code. The .exe itself opens no console, so a double-click
// on it shows none whose closing could end an install.
#include <windows.h>

#include <string>

namespace {

// This program's own path with ".exe" in place of its extension.
std::wstring windowedProgram() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  const auto dot = path.find_last_of(L".\\/");
  if (dot == std::wstring::npos || path[dot] != L'.') return path + L".exe";
  return path.substr(0, dot) + L".exe";
}

// What follows the program name on this command line, as CommandLineToArgvW reads the
// name: up to the closing quote when it starts with one, else up to the first blank.
std::wstring argumentsOf(const wchar_t* commandLine) {
  const wchar_t* p = commandLine;
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

// The child may use the handles this program was given; where it has none (or they cannot
// be passed on), it has none either.
HANDLE passedOn(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

HANDLE child = nullptr;

// Ctrl+C, Ctrl+Break or a closed console end the launcher (the default handling runs on);
// the program it waits for ends with it. The job below does the same where the system lets
// the child join one.
BOOL WINAPI endChildToo(DWORD) {
  if (child != nullptr) ::TerminateProcess(child, STATUS_CONTROL_C_EXIT);
  return FALSE;
}

int fail(const wchar_t* what, const std::wstring& program) {
  const DWORD error = ::GetLastError();
  std::wstring text = L"pelira-console: " + std::wstring(what) + L" " + program + L" (error " +
                      std::to_wstring(error) + L")\r\n";
  DWORD written = 0;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!::WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    // Not a console: a pipe or a file, which take UTF-8 like the program's own output.
    std::string bytes(text.size() * 3, '\0');
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr);
    ::WriteFile(err, bytes.data(), static_cast<DWORD>(n > 0 ? n : 0), &written, nullptr);
  }
  return 1;
}

}  // namespace

int main() {
  const std::wstring program = windowedProgram();
  std::wstring commandLine = L"\"" + program + L"\"" + argumentsOf(::GetCommandLineW());

  DWORD consoleProcesses[2];
  // A console made for this launcher alone (it was double-clicked): nobody reads it, and
  // closing it would end the install. The program starts on its own instead.
  if (::GetConsoleProcessList(consoleProcesses, 2) == 1) {
    ::FreeConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started)) {
      return 1;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return 0;
  }

  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = passedOn(STD_INPUT_HANDLE);
  startup.hStdOutput = passedOn(STD_OUTPUT_HANDLE);
  startup.hStdError = passedOn(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  ::SetConsoleCtrlHandler(endChildToo, TRUE);
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
    return fail(L"cannot start", program);
  }
  child = started.hProcess;
  if (job != nullptr) ::AssignProcessToJobObject(job, started.hProcess);
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  if (!::GetExitCodeProcess(started.hProcess, &code)) code = 1;
  return static_cast<int>(code);
}
