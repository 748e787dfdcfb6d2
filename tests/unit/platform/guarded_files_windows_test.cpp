/*
 * Checks the Windows side of the guards in three ways: who else may write, judged from security
 * descriptors built in memory; creation of nested folders and its error text; and the lock a held
 * file puts on its path. The descriptor cases touch no files, while the other two work in a
 * temporary folder.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/guarded_files.hpp"
#include "platform/windows/folder_access.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Owns the memory the conversion allocates and frees it with LocalFree, as the API asks. Pointers
// taken out of the descriptor are valid only while this object lives.
class Descriptor {
 public:
  // Text that cannot be parsed leaves a null pointer and ok() false, so callers assert ok() before
  // they use get().
  explicit Descriptor(const std::wstring& sddl) {
    ok_ = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &p_,
                                                                 nullptr) != 0;
  }
  ~Descriptor() {
    if (p_ != nullptr) ::LocalFree(p_);
  }
  bool ok() const { return ok_; }
  PSECURITY_DESCRIPTOR get() const { return p_; }

 private:
  PSECURITY_DESCRIPTOR p_ = nullptr;
  bool ok_ = false;
};

// Wine keeps no security descriptors on files, so the rules are checked on descriptors
// written out in SDDL: the ones Windows gives folders, and the one we give ours.
TEST(FolderAccess, WhoElseMayWriteIntoAFolder) {
  // The account that counts as "you". The row with another owner differs only in the last number,
  // 1002 instead of 1001, so the whole SID has to be compared.
  const std::wstring self = L"S-1-5-21-1-2-3-1001";
  // `others` is the expected describe() text, empty when nobody else can write. An inherit-only
  // entry does not apply to the folder itself, so the creator-owner row is empty. A descriptor
  // without any access list grants everyone full access, hence "everyone" in the last row.
  const struct {
    const char* name;
    std::wstring sddl;
    std::string others;
  } cases[] = {
      {"ours", kAdminOnlyFolderSddl, ""},
      {"the user who started us", L"O:BAD:P(A;OICI;FA;;;" + self + L")(A;OICI;FA;;;SY)", ""},
      {"under C:\\ProgramData: users may add files and folders",
       L"O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
       L"(A;CIID;DCLCRPCR;;;BU)",
       "S-1-5-32-545"},
      {"a drive root's: authenticated users may modify",
       L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)", "S-1-5-11"},
      {"creator owner, inherit only", L"D:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)", ""},
      {"everyone may write", L"D:P(A;;FA;;;BA)(A;;0x100002;;;WD)", "S-1-1-0"},
      {"read and list only", L"D:P(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)", ""},
      {"another user owns it", L"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;BA)",
       "its owner S-1-5-21-1-2-3-1002"},
      {"no list at all", L"O:BA", "everyone"},
  };
  // Built only to obtain a SID. GetSecurityDescriptorOwner returns a pointer into the descriptor,
  // so selfOwned has to outlive the loop that uses selfSid.
  Descriptor selfOwned(L"O:" + self);
  PSID selfSid = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(selfOwned.get(), &selfSid, &defaulted));
  for (const auto& c : cases) {
    Descriptor descriptor(c.sddl);
    ASSERT_TRUE(descriptor.ok()) << c.name;
    EXPECT_EQ(otherWritersOf(descriptor.get(), selfSid).describe(), c.others) << c.name;
  }

  Descriptor ours(kAdminOnlyFolderSddl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(ours.get(), &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing may be inherited from the parent";
}

TEST(GuardedDirWindows, MakesEveryLevelAndNamesTheGivenPathInErrors) {
  TempDir tmp;
  ASSERT_TRUE(ensureGuardedDir(tmp.file("a\\b\\c")).has_value());
  // Asks the system directly, so the result does not rest on the function's own report.
  EXPECT_NE(::GetFileAttributesW(toWide(tmp.file("a\\b\\c")).c_str()), INVALID_FILE_ATTRIBUTES);
  writeFile(tmp.file("plain"), "x");
  // The forward slash is mixed in on purpose: the message must repeat the path as the caller wrote
  // it, not in a converted form.
  auto underFile = ensureGuardedDir(tmp.file("plain") + "/sub");
  ASSERT_FALSE(underFile.has_value());
  EXPECT_EQ(underFile.error().message(),
            "create dir " + tmp.file("plain") + "/sub: not a directory");
}

TEST(HeldFileWindows, NoOneCanWriteRenameOrDeleteItWhileHeld) {
  TempDir tmp;
  const std::string path = tmp.file("setup.exe");
  writeFile(path, "checked bytes");
  {
    // The inner scope ends the hold before the last check, which needs the file to be free again.
    auto held = HeldFile::hold(path);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // This open shares reading, writing and deleting, so it raises no conflict of its own and can
    // fail only because of what the hold denies.
    Handle writer(::CreateFileW(toWide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer) << "opened for writing while held";
    // Deleting and renaming both need delete access to the file, which the hold must refuse
    // separately from write access.
    EXPECT_FALSE(::DeleteFileW(toWide(path).c_str()));
    EXPECT_FALSE(::MoveFileW(toWide(path).c_str(), toWide(tmp.file("other.exe")).c_str()));
    // Reading, as the run itself does, still works.
    EXPECT_EQ(readFile(path), "checked bytes");
  }
  EXPECT_TRUE(::DeleteFileW(toWide(path).c_str())) << "released when the hold ends";
}

}  // namespace
}  // namespace pelira
