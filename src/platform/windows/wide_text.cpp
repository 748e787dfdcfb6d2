#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "support/unicode.hpp"

namespace pelira {

std::wstring toWide(std::string_view utf8) {
  // wchar_t is UTF-16 here: the support layer's conversion, the program's only one.
  const std::u16string wide = utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string fromWide(std::wstring_view utf16) {
  return utf8FromUtf16(std::u16string(utf16.begin(), utf16.end()));
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    // Not every system has English texts installed; its own language is next best.
    length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length != 0 && buffer != nullptr) text = fromWide(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    // HRESULT-style codes read better in hex.
    return code >= 0x80000000ul ? fmt::format("error 0x{:08X}", code)
                                : fmt::format("error {}", code);
  }
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace pelira
