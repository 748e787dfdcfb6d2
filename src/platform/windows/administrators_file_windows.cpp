#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/administrators_file.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

// Rights that let an account change the file's content, or give itself that right.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

class LocalMemory {
 public:
  explicit LocalMemory(void* p) : p_(p) {}
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_ != nullptr) ::LocalFree(p_);
  }

 private:
  void* p_;
};

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  LocalMemory guard(text);
  return fromWide(text);
}

// The administrators, the system, and the account this process runs as.
class TrustedAccounts {
 public:
  Status init() {
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
      std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
      DWORD size = static_cast<DWORD>(sid.size());
      if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
        return fail(windowsErrorText(::GetLastError()));
      }
      sid.resize(size);
      sids_.push_back(std::move(sid));
    }
    auto self = tokenUserSid();
    if (!self) return std::unexpected(self.error());
    sids_.push_back(std::move(*self));
    return {};
  }
  bool contains(PSID sid) const {
    for (const auto& trusted : sids_) {
      if (::EqualSid(sid, const_cast<unsigned char*>(trusted.data()))) return true;
    }
    return false;
  }

 private:
  std::vector<std::vector<unsigned char>> sids_;
};

Status checkSecurity(HANDLE file, const std::string& path) {
  TrustedAccounts trusted;
  if (auto ready = trusted.init(); !ready) return wrap("check " + path, ready.error());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetSecurityInfo(file, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return failf("check {}: {}", path, windowsErrorText(rc));
  LocalMemory guard(descriptor);
  if (owner == nullptr || !trusted.contains(owner)) {
    return failf("{} is owned by {}, not by the administrators", path,
                 owner == nullptr ? std::string("no one") : sidText(owner));
  }
  if (dacl == nullptr) return failf("{} can be written by everyone (no access list)", path);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace))
      return failf("check {}: {}", path, windowsErrorText(::GetLastError()));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Inherit-only entries apply to a folder's children, not to the file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kWriteRights) != 0 && !trusted.contains(sid)) {
      return failf("{} can be written by {}", path, sidText(sid));
    }
  }
  return {};
}

std::string openErrorText(DWORD code) {
  // The same words as a missing file gives on every other path of the program.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return systemErrorText(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return windowsErrorText(code);
}

}  // namespace

Result<std::string> readAdministratorsFile(const std::string& path, std::size_t maxBytes) {
  // A link is opened as itself and refused below, never followed.
  Handle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return failf("open {}: {}", path, openErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return failf("check {}: {}", path, windowsErrorText(::GetLastError()));
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return failf("{} is not a regular file", path);
  }
  if (auto secure = checkSecurity(file.get(), path); !secure) {
    return std::unexpected(secure.error());
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return failf("{} is larger than {} bytes", path, maxBytes);

  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return failf("read {}: {}", path, windowsErrorText(::GetLastError()));
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > maxBytes) return failf("{} is larger than {} bytes", path, maxBytes);
  }
  return bytes;
}

}  // namespace pelira
