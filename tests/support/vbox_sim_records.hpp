#pragma once
// What vbox-sim records under its home directory, read back: the VBoxManage calls it saw
// and the files its guests wrote.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelira::testing {

using Args = std::vector<std::string>;

// Arguments of every VBoxManage call the simulator with this home has seen, in order. A
// last line it is still writing is not yet a call.
std::vector<Args> readSimCalls(const std::filesystem::path& home);

// A guest file as the sandbox keeps it (guest /etc/x lands in <upper>/etc/x) in any
// machine under this home; nullopt when no guest has such a file.
std::optional<std::string> readGuestFile(const std::filesystem::path& home,
                                         const std::string& guestPath);

}  // namespace pelira::testing
