#pragma once
// Reading a value of the Windows registry through the `reg` command.

#include <string_view>

#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Whether the DWORD value `name` under `key` reads 1, by `reg query <key> /v <name>` run
// through `runner`. false when the key or the value does not exist (reg's exit code 1); an
// error when reg cannot be run or fails otherwise, with its output when it printed any.
Result<bool> registryDwordIsOne(ProcessRunner& runner, std::string_view key, std::string_view name);

// Whether `reg query` output shows the value set to 1.
bool regQueryShowsOne(std::string_view output);

}  // namespace pelira
