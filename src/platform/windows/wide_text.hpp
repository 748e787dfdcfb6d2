#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the one place that converts.

#include <string>
#include <string_view>

namespace pelira {

// Invalid UTF-8 becomes U+FFFD rather than failing: these texts are names and messages.
std::wstring toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view utf16);

// Output of a console program (in the console's code page, or the OEM one where this
// program has no console) as UTF-8.
std::string consoleTextToUtf8(std::string_view text);

// The system's text for a GetLastError() code, first letter lower-cased and without the
// closing full stop, in the form our messages use ("access is denied").
std::string windowsErrorText(unsigned long code);

}  // namespace pelira
