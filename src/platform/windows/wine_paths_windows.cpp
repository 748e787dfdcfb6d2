#include "platform/wine_paths.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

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

}  // namespace

Result<std::string> unixPathUnderWine(const std::string& windowsPath) {
  auto convert = wineExport<ToUnix>("wine_get_unix_file_name");
  if (!convert) return fail("not running under Wine");
  char* converted = convert(toWide(windowsPath).c_str());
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
  std::string out = fromWide(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

}  // namespace pelira
