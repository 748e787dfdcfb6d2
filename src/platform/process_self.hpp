#pragma once
// Facts about and changes to this process itself.

#include <string>

#include "support/error.hpp"

namespace pelira {

// Absolute path of the running program.
Result<std::string> currentExecutablePath();

// Sets a variable in this process's environment; child programs started afterwards
// inherit it. Not safe while other threads read the environment: call it at start-up.
Status setEnvironmentVariable(const std::string& name, const std::string& value);
// Removes a variable from this process's environment, with the same caveat.
Status unsetEnvironmentVariable(const std::string& name);

// Standard output and error pass bytes on as written. Windows' C runtime would turn each
// line feed into CR LF, so the log's own CR LF lines would reach a pipe as CR CR LF.
void keepStandardStreamsBinary();

}  // namespace pelira
