#pragma once
// The installed VirtualBox's version, as its command-line tool reports it, against the
// oldest version whose guest commands take the "--exe <path> -- <args>" form we send.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelira {

using VBoxVersion = std::array<int, 3>;

inline constexpr VBoxVersion kOldestGuestExeVersion{7, 0, 10};

// "7.0.18r162988" (or "6.1.20_RCr1", a line feed after) as {7, 0, 18}; nullopt when the
// text does not start with three dotted numbers.
std::optional<VBoxVersion> parseVBoxVersion(std::string_view text);

// "7.0.10".
std::string versionText(const VBoxVersion& version);

}  // namespace pelira
