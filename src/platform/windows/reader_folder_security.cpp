/*
 * Builds a protected access list with two inheritable entries: full control for Administrators,
 * read and execute for the given reader. The account running this process gets no entry of its
 * own. init() copies both SIDs into members, sizes the list from them, and hands it to
 * describeWithOnly().
 */
#include "platform/windows/reader_folder_security.hpp"

#include <sddl.h>

#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

Status ReaderFolderSecurity::init(const std::string& readerSid) {
  PSID parsed = nullptr;
  // The system also reads names such as "BU" (all users) as identifiers: only the
  // numbered form names one account.
  if (!readerSid.starts_with("S-1-") ||
      !::ConvertStringSidToSidW(toWide(readerSid).c_str(), &parsed)) {
    return failf("not a security identifier: {}", readerSid);
  }
  LocalMemory owned(parsed);
  const auto* bytes = static_cast<const unsigned char*>(parsed);
  reader_.assign(bytes, bytes + ::GetLengthSid(parsed));

  // Goes in as the buffer's capacity and comes back as the SID's real length, to which the buffer
  // is then cut.
  DWORD size = SECURITY_MAX_SID_SIZE;
  administrators_.resize(size);
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_.data(), &size)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  administrators_.resize(size);

  constexpr DWORD kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // Each entry's struct overlaps its SID by four bytes, so eight are spare: SIDs of 28 and 16
  // bytes give 8 + 24 + 28 + 16 = 76, and 68 are used.
  acl_.resize(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + reader_.size() +
              administrators_.size());
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_ALL_ACCESS,
                               administrators_.data()) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherited, FILE_GENERIC_READ | FILE_EXECUTE,
                               reader_.data())) {
    return fail(windowsErrorText(::GetLastError()));
  }
  return describeWithOnly(acl, descriptor_, attributes_);
}

}  // namespace pelira
