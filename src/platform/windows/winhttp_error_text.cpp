#include "platform/windows/winhttp_error_text.hpp"

#include <winhttp.h>

#include <optional>

#include <fmt/format.h>

#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// Windows' own texts for the errors a download meets most, for systems whose winhttp.dll
// carries no message table (Wine).
std::optional<std::string> knownWinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "a connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "a security error occurred";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string winHttpErrorText(DWORD code) {
  const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = fromWide(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = knownWinHttpText(code).value_or("");
  if (text.empty()) return fmt::format("WinHTTP error {}", code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace pelira
