#pragma once
// An OVA is a tar archive: the OVF descriptor first, then the disk images (and an
// optional manifest). This reads the member list and copies members out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace vboxsim {

struct OvaMember {
  std::string name;
  std::uint64_t offset = 0;  // of the data within the archive
  std::uint64_t size = 0;
};

class OvaPackage {
 public:
  // Reads the tar headers (ustar, GNU long names, pax path records).
  static pelira::Result<OvaPackage> open(const std::filesystem::path& path);

  const std::vector<OvaMember>& members() const { return members_; }
  // The first member ending in ".ovf", or null.
  const OvaMember* descriptor() const;
  const OvaMember* find(const std::string& name) const;

  pelira::Result<std::string> read(const OvaMember& member) const;
  // Copies a member to a file, replacing it.
  pelira::Status extract(const OvaMember& member, const std::filesystem::path& target) const;

 private:
  std::filesystem::path path_;
  std::vector<OvaMember> members_;
};

}  // namespace vboxsim
