#pragma once
// The shell command that installs the guest set-up script: the script with the node
// identifier filled in travels as Base64 inside a here-document, so the command is one
// argument whatever the script holds.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelira {

namespace guestfile {
inline constexpr std::string_view kScriptDir = "/opt/.ruv/scripts";
inline constexpr std::string_view kScript = "/opt/.ruv/scripts/win_vm_init.sh";
inline constexpr std::string_view kScriptLog = "/var/log/win_vm_init.log";
inline constexpr std::string_view kIdentity = "/etc/.zorvane-id";
inline constexpr std::string_view kInitDoneMark = "/etc/.win-vm-init-done";
}  // namespace guestfile

// Where the script template takes the identifier.
inline constexpr std::string_view kNodeIdPlaceholder = "__NODEID__";

// Text made safe to stand between single quotes in a shell word: each ' becomes '"'"'.
std::string escapeSingleQuoted(std::string_view text);

// RFC 4648 Base64 (standard alphabet, "=" padding) cut into lines of `width` characters,
// each one, the last included, ending in "\n". Empty input gives "".
std::string base64Lines(std::string_view bytes, std::size_t width = 80);

// The template with every placeholder replaced by nodeId as one single-quoted shell word,
// so no identifier can change what the script does.
std::string fillGuestScript(std::string_view scriptTemplate, std::string_view nodeId);

// The install command: creates the script directory, unpacks the filled script, makes it
// executable, writes the identity file and runs the script with its output in the script
// log. Seven lines (the Base64 lines in between), without surrounding white space.
std::string buildInstallCommand(std::string_view scriptTemplate, std::string_view nodeId);

}  // namespace pelira
