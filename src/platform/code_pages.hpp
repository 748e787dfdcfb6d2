#pragma once
// The code pages other programs write in, and reading their text as UTF-8. On Windows a
// program that is not Unicode writes to a pipe in the system's ANSI code page (936 on a
// Chinese Windows) or, as console tools do, in the console's code page; this program's own
// code page is UTF-8 (its manifest), so neither can be taken from GetACP(). POSIX programs
// write in their locale's encoding, UTF-8 here, so there nothing is converted.

#include <string>
#include <string_view>

#include "platform/process_runner.hpp"
#include "support/program_text.hpp"

namespace pelira {

// The system's ANSI code page (the registry's Nls ACP, else the system locale's); 0 on
// hosts without code pages.
unsigned systemAnsiCodePage();

// The code page console tools write in: this process's console's output code page, else
// the system's OEM code page; 0 on hosts without code pages.
unsigned consoleCodePage();

// How `encoding`'s code page is read as UTF-8 on this host; null for Raw and on hosts
// without code pages (ill-formed bytes are then only replaced).
CodePageDecoder codePageDecoder(OutputEncoding encoding);

// A child's whole output as UTF-8 (support/program_text.hpp with codePageDecoder()).
std::string textFromProgram(std::string_view bytes, OutputEncoding encoding);

}  // namespace pelira
