#pragma once
// Looking things up in the simulated registry, and making new identities.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "sim_host.hpp"
#include "state_model.hpp"

namespace vboxsim {

// A fresh lower-case UUID (version 4).
std::string newUuid();
// A MAC address in VirtualBox's range: "080027" and six random hex digits, upper case.
std::string newMac();

// "{uuid}" or "uuid" in any letter case, as lower case without braces; "" when not a UUID.
std::string normalizeUuid(std::string_view text);

// By UUID (with or without braces) or by exact name; inaccessible machines only by UUID.
Machine* findMachine(SimState& state, std::string_view nameOrUuid);

Medium* findMediumByUuid(SimState& state, std::string_view uuid);
Medium* findMediumByLocation(SimState& state, const HostStyle& host, std::string_view shown);

// Machines that have the medium attached.
std::vector<const Machine*> machinesUsing(const SimState& state, std::string_view mediumUuid);

// "created", "inaccessible" (file gone) or "locked write" (attached to a running machine).
std::string mediumState(const SimState& state, const Medium& medium);

// Storage format chosen from a file's extension: ".vmdk" VMDK, ".vhd" VHD, else VDI.
std::string formatFromExtension(std::string_view path);

// Removes a directory tree, first making read-only parts writable (overlay work dirs).
void removeTreeForcefully(const std::filesystem::path& dir);

}  // namespace vboxsim
