#pragma once
// Facts about and changes to this process itself.

#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

// Absolute path of the running program.
Result<std::string> currentExecutablePath();

// The program's arguments as UTF-8, the program's name first: on Windows from the wide
// command line (the C runtime's narrow argv follows a code page), elsewhere argv itself.
std::vector<std::string> programArguments(int argc, char** argv);

// `path` made absolute by the host's rules and cleaned: against the current folder, and on
// Windows a path without a drive ("\data\app") against the current drive. Fails with
// "<path>: <reason>" when the system cannot tell.
Result<std::string> absolutePath(const std::string& path);

// Sets a variable in this process's environment; child programs started afterwards
// inherit it. Not safe while other threads read the environment: call it at start-up.
Status setEnvironmentVariable(const std::string& name, const std::string& value);
// Removes a variable from this process's environment, with the same caveat.
Status unsetEnvironmentVariable(const std::string& name);

// Standard output and error pass bytes on as written. Windows' C runtime would turn each
// line feed into CR LF, so the log's own CR LF lines would reach a pipe as CR CR LF.
void keepStandardStreamsBinary();

}  // namespace pelira
