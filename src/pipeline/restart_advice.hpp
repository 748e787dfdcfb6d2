#pragma once
// An installer's advice to restart the computer, kept in the working directory until the
// computer has restarted, so the done screen can repeat it.

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

// Keeps `why` as advice given now.
Status recordRestartAdvice(const std::string& workDir, std::string_view why);

// The advice kept in workDir while the computer has not restarted since it was given;
// empty when there is none. Advice from before the last start is removed.
std::string pendingRestartAdvice(const std::string& workDir);

}  // namespace pelira
