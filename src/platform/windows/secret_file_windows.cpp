#include <windows.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/random_bytes.hpp"
#include "platform/secret_file.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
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
    std::array<std::uint8_t, 8> random{};
    if (auto filled = fillRandomBytes(random); !filled) {
      return wrap("create secret file", filled.error());
    }
    std::wstring path =
        *dir + toWide(fmt::format("pelira-secret-{:02x}{}", fmt::join(random, ""), suffix));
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
