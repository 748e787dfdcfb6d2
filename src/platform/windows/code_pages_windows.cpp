#include "platform/code_pages.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.hpp"
#include "support/parse_int.hpp"

namespace pelira {
namespace {

// A value of HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage ("ACP", "OEMCP"): the
// code pages the system gives programs that are not Unicode, 65001 included when
// "Use Unicode UTF-8 for worldwide language support" is on.
unsigned registryCodePage(const wchar_t* name) {
  wchar_t value[16] = {};
  DWORD size = sizeof(value);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", name,
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return 0;
  }
  auto parsed = parseLeadingInt(fromWide(value));
  return parsed && *parsed > 0 && *parsed < 65536 ? static_cast<unsigned>(*parsed) : 0;
}

unsigned localeCodePage(LCTYPE kind) {
  DWORD page = 0;
  if (::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, kind | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&page), sizeof(page) / sizeof(wchar_t)) == 0) {
    return 0;
  }
  return page;
}

std::string fromCodePage(std::string_view bytes, unsigned page) {
  if (bytes.empty()) return {};
  // UTF-8 lines never get here; a system whose code page is UTF-8 only has broken bytes.
  if (page == 0 || page == CP_UTF8) return std::string(bytes);
  const int size = static_cast<int>(bytes.size());
  // No MB_ERR_INVALID_CHARS: a byte the code page lacks becomes its default character
  // rather than failing the whole line.
  const int needed = ::MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return std::string(bytes);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), needed);
  return fromWide(wide);
}

}  // namespace

unsigned systemAnsiCodePage() {
  if (unsigned page = registryCodePage(L"ACP"); page != 0) return page;
  return localeCodePage(LOCALE_IDEFAULTANSICODEPAGE);
}

unsigned consoleCodePage() {
  // A console of ours (the command line in a console window) is what console tools
  // that share it write for.
  if (unsigned page = ::GetConsoleOutputCP(); page != 0) return page;
  if (unsigned page = registryCodePage(L"OEMCP"); page != 0) return page;
  return localeCodePage(LOCALE_IDEFAULTCODEPAGE);
}

CodePageDecoder codePageDecoder(OutputEncoding encoding) {
  switch (encoding) {
    case OutputEncoding::Raw:
      return nullptr;
    case OutputEncoding::AnsiCodePage:
      return [page = systemAnsiCodePage()](std::string_view bytes) {
        return fromCodePage(bytes, page);
      };
    case OutputEncoding::ConsoleCodePage:
      return
          [page = consoleCodePage()](std::string_view bytes) { return fromCodePage(bytes, page); };
  }
  return nullptr;
}

}  // namespace pelira
