#pragma once
// Security attributes that give this user, and no one else, access to a new object.

#include <windows.h>

#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

// The security identifier of the user this process runs as, as bytes.
Result<std::vector<unsigned char>> tokenUserSid();
// The same for the user of `token` (opened with TOKEN_QUERY).
Result<std::vector<unsigned char>> tokenUserSid(HANDLE token);

// "S-1-5-21-..." for a security identifier; "?" where the system cannot say.
std::string sidText(PSID sid);

// Makes `acl` the whole access list of `descriptor`, protected from inheritance, and points
// `attributes` at it. The list must outlive both.
Status describeWithOnly(ACL* acl, SECURITY_DESCRIPTOR& descriptor, SECURITY_ATTRIBUTES& attributes);

// A descriptor whose list grants this user everything and no one else anything, with
// nothing inherited from the parent: a temp folder's own entries would let others in.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  Status init();
  // For CreateFileW and the like; valid after init() while this object lives.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace pelira
