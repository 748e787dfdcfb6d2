#pragma once
// Whether a person watches a stream, so the command line can draw a live progress bar and
// a QR code there and keep pipes and log collectors to plain lines.

#include <cstdio>

namespace pelira {

// True when stream is an interactive terminal (a console window on Windows). There,
// Windows is also told that the bytes are UTF-8.
bool isTerminal(std::FILE* stream);

// Keeps standard output for the command's own lines: returns a stream on it, and from
// then on whatever else writes to standard output (this process's stdout, child programs
// that inherit it) reaches standard error. nullptr, with nothing changed, when that fails.
std::FILE* reserveStandardOutput();

// Lets go of a console window that exists for this process alone (Windows opens one for a
// console program started by a double-click, a shortcut or Explorer), so that closing it
// cannot end the program. A console shared with the shell that started us stays. Returns
// whether one was let go; elsewhere there is nothing to do.
bool releaseOwnConsole();

}  // namespace pelira
