#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/secret_file.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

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

// A descriptor whose list grants this user everything and no one else anything, with
// nothing inherited from the folder: the temp folder's own entries would let others in.
class OwnerOnlyDescriptor {
 public:
  Status init() {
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
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

Result<std::wstring> tempFolder() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (n == 0 || n > dir.size()) return fail(windowsErrorText(::GetLastError()));
  dir.resize(n);
  return dir;
}

Status writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return fail(windowsErrorText(::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Result<SecretFile> SecretFile::create(std::string_view contents) {
  OwnerOnlyDescriptor security;
  if (auto ready = security.init(); !ready) return wrap("create secret file", ready.error());
  auto dir = tempFolder();
  if (!dir) return wrap("create secret file", dir.error());
  std::random_device random;
  // CREATE_NEW never opens a file someone else made under the same name; another name
  // is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = *dir + toWide(fmt::format("pelira-secret-{:08x}{:08x}", random(), random()));
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      return failf("create secret file: {}", windowsErrorText(error));
    }
    SecretFile secret(fromWide(path));
    Status written = writeAll(file.get(), contents);
    file.reset();
    if (!written) return wrap("create secret file", written.error());
    return secret;
  }
  return fail("create secret file: no free name in the temp folder");
}

void SecretFile::remove() noexcept {
  if (path_.empty()) return;
  try {
    ::DeleteFileW(toWide(path_).c_str());
  } catch (...) {
  }
  path_.clear();
}

}  // namespace pelira
