/*
 * Reads the owner and access list of a security descriptor and reports the first account outside
 * an accepted set that could change the object; it also puts Windows error codes into errno
 * wording. The owner is judged before the list, because an owner can rewrite the list whatever it
 * says. The result names one account even where several qualify. A caller has to fetch both the
 * owner and the list into the descriptor.
 */
#include "platform/windows/folder_access.hpp"

#include <sddl.h>

#include <cerrno>

#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {
namespace {

// For a file: write or append data; for both: delete, re-permission, take ownership.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// CREATOR OWNER is a placeholder that inheritance replaces with the creating account, so it stands
// for no one by itself. A null `self` just drops the last exemption.
bool trusted(PSID sid, PSID self) {
  for (WELL_KNOWN_SID_TYPE type :
       {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinCreatorOwnerSid}) {
    if (::IsWellKnownSid(sid, type)) return true;
  }
  if (sidText(sid).starts_with("S-1-5-80-956008885-")) return true;  // TrustedInstaller
  return self != nullptr && ::EqualSid(sid, self);
}

}  // namespace

std::string OtherWriters::describe() const {
  switch (kind) {
    case Kind::None:
      return "";
    case Kind::Owner:
      return "its owner " + sid;
    case Kind::Entry:
      return sid;
    case Kind::NoList:
      return "everyone";
  }
  return "";
}

OtherWriters otherWritersOf(PSECURITY_DESCRIPTOR descriptor, PSID self) {
  using Kind = OtherWriters::Kind;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr &&
      !trusted(owner, self)) {
    return {Kind::Owner, sidText(owner)};
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    // A missing list grants everyone full access. An empty one grants nothing and passes through
    // the loop below to None.
    return {Kind::NoList, ""};
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Deny entries only take away; inherit-only ones apply to what is created inside.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry, starting at this field, so the pointer is valid only as
    // long as the descriptor.
    PSID sid = &allowed->SidStart;
    // One shared bit is enough. Read and execute, 0x1200a9, shares none with kWriteRights; modify,
    // 0x1301bf, shares the two add rights and DELETE.
    if ((allowed->Mask & kWriteRights) != 0 && !trusted(sid, self)) {
      return {Kind::Entry, sidText(sid)};
    }
  }
  return {};
}

// Several codes share one text: a sharing violation reads as "permission denied" too. Codes
// without a counterpart keep the Windows text.
std::string fileErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return systemErrorText(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return systemErrorText(EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return systemErrorText(EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return systemErrorText(ENOSPC);
    case ERROR_DIRECTORY:
      return systemErrorText(ENOTDIR);
    case ERROR_TOO_MANY_OPEN_FILES:
      return systemErrorText(EMFILE);
    case ERROR_INVALID_PARAMETER:
      return systemErrorText(EINVAL);
    default:
      return windowsErrorText(code);
  }
}

}  // namespace pelira
