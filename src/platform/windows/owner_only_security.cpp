/*
 * Builds security attributes whose access list has one entry: full access for the user of the
 * process token. init() reads that user's SID, lays out the list in acl_, and describeWithOnly()
 * links attributes to descriptor and descriptor to list. The links are plain pointers, so acl_
 * must not be resized afterwards.
 */
#include "platform/windows/owner_only_security.hpp"

#include <sddl.h>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

Result<std::vector<unsigned char>> tokenUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  Handle token(raw);
  return tokenUserSid(token.get());
}

Result<std::vector<unsigned char>> tokenUserSid(HANDLE token) {
  // The first call has no buffer, so it fails and only reports the size; if that stays 0, its
  // error is the one returned.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  // The SID lies inside info, so its bytes are copied out before that buffer is freed.
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  LocalMemory owned(text);
  return fromWide(text);
}

Status OwnerOnlySecurity::init() {
  auto sid = tokenUserSid();
  if (!sid) return std::unexpected(sid.error());
  sid_ = std::move(*sid);
  // The ACE struct already counts the SID's first four bytes, so four are spare: a 28-byte SID
  // gives 8 + 12 + 28 = 48, and 44 are used.
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid_.size());
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid_.data())) {
    return fail(windowsErrorText(::GetLastError()));
  }
  return describeWithOnly(acl, descriptor_, attributes_);
}

Status describeWithOnly(ACL* acl, SECURITY_DESCRIPTOR& descriptor,
                        SECURITY_ATTRIBUTES& attributes) {
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = FALSE;
  return {};
}

}  // namespace pelira
