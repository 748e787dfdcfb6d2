#include <windows.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/desktop_user.hpp"
#include "platform/random_bytes.hpp"
#include "platform/secret_file.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/reader_folder_security.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

Result<std::wstring> tempFolder() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (n == 0 || n > dir.size()) return fail(windowsErrorText(::GetLastError()));
  dir.resize(n);
  return dir;
}

// The system's own temp folder: every account may make an entry there, none may list,
// rename or delete another's, and the system's clean-up empties it.
Result<std::wstring> systemTempFolder() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  UINT n = ::GetSystemWindowsDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0 || n > dir.size()) return fail(windowsErrorText(::GetLastError()));
  dir.resize(n);
  if (!dir.ends_with(L'\\')) dir += L'\\';
  return dir + L"Temp\\";
}

Result<std::string> randomName(std::string_view prefix, std::string_view suffix) {
  std::array<std::uint8_t, 8> random{};
  if (auto filled = fillRandomBytes(random); !filled) return std::unexpected(filled.error());
  return fmt::format("{}{:02x}{}", prefix, fmt::join(random, ""), suffix);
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

Result<SecretFile> SecretFile::create(std::string_view contents, std::string_view suffix) {
  OwnerOnlySecurity security;
  if (auto ready = security.init(); !ready) return wrap("create secret file", ready.error());
  auto dir = tempFolder();
  if (!dir) return wrap("create secret file", dir.error());
  // CREATE_NEW never opens a file someone else made under the same name; another name
  // is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = randomName("pelira-secret-", suffix);
    if (!name) return wrap("create secret file", name.error());
    std::wstring path = *dir + toWide(*name);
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

Result<SecretFile> SecretFile::createFor(const DesktopUser& reader, std::string_view contents,
                                         std::string_view suffix) {
  // The reader cannot enter this administrator's own temp folder, so the file goes into a
  // folder made for it, with its access list set as it is made.
  ReaderFolderSecurity security;
  if (auto ready = security.init(reader.sid); !ready) {
    return wrap("create secret file", ready.error());
  }
  auto temp = systemTempFolder();
  if (!temp) return wrap("create secret file", temp.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = randomName("pelira-", "");
    if (!name) return wrap("create secret file", name.error());
    const std::wstring folder = *temp + toWide(*name);
    if (!::CreateDirectoryW(folder.c_str(), security.attributes())) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS) continue;
      return failf("create secret file: {}", windowsErrorText(error));
    }
    const std::wstring path = folder + L"\\secret" + toWide(suffix);
    SecretFile secret(fromWide(path), fromWide(folder));
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file) return failf("create secret file: {}", windowsErrorText(::GetLastError()));
    Status written = writeAll(file.get(), contents);
    file.reset();
    if (!written) return wrap("create secret file", written.error());
    return secret;
  }
  return fail("create secret file: no free name in the system's temp folder");
}

void SecretFile::remove() noexcept {
  try {
    if (!path_.empty()) ::DeleteFileW(toWide(path_).c_str());
    if (!folder_.empty()) ::RemoveDirectoryW(toWide(folder_).c_str());
  } catch (...) {
  }
  path_.clear();
  folder_.clear();
}

}  // namespace pelira
