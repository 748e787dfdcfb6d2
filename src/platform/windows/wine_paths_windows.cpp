#include "platform/wine_paths.hpp"

#include <windows.h>

namespace pelira {
namespace {

// Wine's own exports; absent on Windows itself.
using ToUnix = char*(CDECL*)(const WCHAR*);
using ToDos = WCHAR*(CDECL*)(const char*);

template <typename Function>
Function wineExport(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? GetProcAddress(kernel, name) : nullptr;
  // Through the generic function type, which GCC accepts as a cast to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

}  // namespace

Result<std::string> unixPathUnderWine(const std::string& windowsPath) {
  auto convert = wineExport<ToUnix>("wine_get_unix_file_name");
  if (!convert) return fail("not running under Wine");
  char* converted = convert(widen(windowsPath).c_str());
  if (!converted) return failf("no Linux path for {}", windowsPath);
  std::string out(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

Result<std::string> windowsPathUnderWine(const std::string& unixPath) {
  auto convert = wineExport<ToDos>("wine_get_dos_file_name");
  if (!convert) return fail("not running under Wine");
  WCHAR* converted = convert(unixPath.c_str());
  if (!converted) return failf("no Windows path for {}", unixPath);
  std::string out = narrow(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

}  // namespace pelira
