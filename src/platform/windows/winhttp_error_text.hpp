#pragma once
// Texts of WinHTTP's error codes.

#include <windows.h>

#include <string>

namespace pelira {

// The system's text (winhttp.dll holds its own), first letter lower-cased and without the
// closing full stop; a few common ones from our own table where the DLL has none.
std::string winHttpErrorText(DWORD code);

}  // namespace pelira
