#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API. Both directions are the support
// layer's conversion (support/unicode.hpp), the program's only one.

#include <string>
#include <string_view>

namespace pelira {

// Invalid UTF-8 becomes U+FFFD rather than failing: these texts are names and messages.
std::wstring toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view utf16);

// The system's text for a GetLastError() code, first letter lower-cased and without the
// closing full stop, in the form our messages use ("access is denied").
std::string windowsErrorText(unsigned long code);

}  // namespace pelira
