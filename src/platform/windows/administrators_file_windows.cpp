#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/administrators_file.hpp"
#include "platform/windows/folder_access.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

Status checkSecurity(HANDLE file, const std::string& path) {
  auto self = tokenUserSid();
  if (!self) return wrap("check " + path, self.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = ::GetSecurityInfo(file, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return failf("check {}: {}", path, windowsErrorText(rc));
  LocalMemory guard(descriptor);
  const OtherWriters others = otherWritersOf(descriptor, self->data());
  switch (others.kind) {
    case OtherWriters::Kind::None:
      return {};
    case OtherWriters::Kind::Owner:
      return failf("{} is owned by {}, not by the administrators", path, others.sid);
    case OtherWriters::Kind::Entry:
      return failf("{} can be written by {}", path, others.sid);
    case OtherWriters::Kind::NoList:
      return failf("{} can be written by everyone (no access list)", path);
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
