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

// Windows builds the program without a console of its own (a double-click opens none):
// started from a console (through its console launcher, or typed by its .exe name), it
// writes into its parent's console wherever its standard streams do not already lead
// elsewhere (a pipe, a file). Elsewhere there is nothing to do. Call before any output.
void joinParentConsole();

}  // namespace pelira
