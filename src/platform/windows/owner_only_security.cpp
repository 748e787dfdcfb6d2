#include "platform/windows/owner_only_security.hpp"

#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

Result<std::vector<unsigned char>> tokenUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

Status OwnerOnlySecurity::init() {
  auto sid = tokenUserSid();
  if (!sid) return std::unexpected(sid.error());
  sid_ = std::move(*sid);
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid_.size());
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid_.data()) ||
      !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return {};
}

}  // namespace pelira
