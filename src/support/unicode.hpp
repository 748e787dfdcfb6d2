#pragma once
// The program's one conversion between its UTF-8 strings and the UTF-16 names of Windows,
// written once in portable C++ so that every host runs its table tests. Names cross to the
// system through these: platform/windows/wide_text.hpp for the Windows API, and fsPath()
// for std::filesystem (on mingw a narrow std::filesystem::path goes through the C
// runtime's locale byte by byte and mangles every non-ASCII name).

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelira {

// U+FFFD, the replacement character, as UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends); valid text comes back unchanged.
std::string validUtf8(std::string_view text);

// UTF-16 of UTF-8 text; ill-formed sequences become U+FFFD. Never fails.
std::u16string utf16FromUtf8(std::string_view utf8);

// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD. Never fails.
std::string utf8FromUtf16(std::u16string_view utf16);

// The std::filesystem name of a UTF-8 path: built from its UTF-16 form where the system's
// names are wide (Windows), its bytes as they are elsewhere.
std::filesystem::path fsPath(std::string_view utf8);

// A std::filesystem path as UTF-8: never path.string(), which on Windows throws on any
// character outside the C runtime's code page.
std::string pathUtf8(const std::filesystem::path& path);

// std::fopen for a UTF-8 path (_wfopen where names are wide): null with errno set when it
// cannot be opened.
std::FILE* openFileUtf8(std::string_view path, const char* mode);

}  // namespace pelira
