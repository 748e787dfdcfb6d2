#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <string>

#include "platform/guarded_files.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The folder's access list in SDDL, without owner and group.
std::string daclOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  LPWSTR text = nullptr;
  std::string out = "<unconvertible>";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = fromWide(text);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return out;
}

void setDacl(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  const DWORD set = ::SetNamedSecurityInfoW(
      const_cast<wchar_t*>(toWide(path).c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
      nullptr);
  ::LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(GuardedDirWindows, CreatedLevelsGetTheAdministratorsOnlyList) {
  TempDir tmp;
  ASSERT_TRUE(ensureGuardedDir(tmp.file("a\\b")).has_value());
  for (const char* level : {"a", "a\\b"}) {
    EXPECT_EQ(daclOf(tmp.file(level)), "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)")
        << level;
  }
}

TEST(GuardedDirWindows, RefusesAFolderOthersCanWriteTo) {
  TempDir tmp;
  const std::string shared = tmp.file("shared");
  std::filesystem::create_directory(shared);
  // Users may add files, as a folder under C:\ProgramData inherits.
  setDacl(shared, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;CI;0x100116;;;BU)");
  auto checked = ensureGuardedDir(shared);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(),
            "folder " + shared +
                " can be written by S-1-5-32-545, not only by the administrators and you; choose "
                "another folder or take away their right to write there");

  // Read and list rights alone are fine.
  setDacl(shared, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)");
  EXPECT_TRUE(ensureGuardedDir(shared).has_value());
}

TEST(GuardedFileWindows, ModesBehaveAsFopens) {
  TempDir tmp;
  const std::string path = tmp.file("f");
  const auto put = [&](const char* mode, const std::string& text) {
    auto opened = openGuardedFile(path, mode);
    if (!opened) return opened.error().message();
    std::fputs(text.c_str(), opened->get());
    return std::string();
  };
  EXPECT_EQ(put("wbx", "one\n"), "");
  EXPECT_NE(put("wbx", "two"), "");
  EXPECT_EQ(put("ab", "+"), "");
  EXPECT_EQ(readFile(path), "one\n+") << "binary: no CR added";
  EXPECT_EQ(put("wb", "new"), "");
  EXPECT_EQ(readFile(path), "new");
}

TEST(HeldFileWindows, NoOneCanWriteRenameOrDeleteItWhileHeld) {
  TempDir tmp;
  const std::string path = tmp.file("setup.exe");
  writeFile(path, "checked bytes");
  {
    auto held = HeldFile::hold(path);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    Handle writer(::CreateFileW(toWide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer) << "opened for writing while held";
    EXPECT_FALSE(::DeleteFileW(toWide(path).c_str()));
    EXPECT_FALSE(::MoveFileW(toWide(path).c_str(), toWide(tmp.file("other.exe")).c_str()));
    // Reading, as the run itself does, still works.
    EXPECT_EQ(readFile(path), "checked bytes");
  }
  EXPECT_TRUE(::DeleteFileW(toWide(path).c_str())) << "released when the hold ends";
}

}  // namespace
}  // namespace pelira
