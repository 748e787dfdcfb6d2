// The uninstall's record read on Windows: the record the install wrote is taken, one
// whose access list lets everyone write it is not.
#include <windows.h>

#include <aclapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide_text.hpp"
#include "prepare_fixture.hpp"

namespace pelira {
namespace {

using testing::PrepareTest;

// Replaces the file's access list with one entry: everyone may do anything.
bool letEveryoneWrite(const std::string& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return false;
  }
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  bool done = ::SetEntriesInAclW(1, &entry, nullptr, &acl) == ERROR_SUCCESS;
  if (done) {
    std::wstring wide = toWide(path);
    done = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(acl);
  }
  ::FreeSid(everyone);
  return done;
}

TEST_F(PrepareTest, TrustedReadTakesTheInstallsRecordAndRefusesOneEveryoneMayWrite) {
  ASSERT_TRUE(prepare(request()));
  auto got = ReadTrustedConfig(app());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->VmDiskPath, disk());

  ASSERT_TRUE(letEveryoneWrite(record()));
  auto refused = ReadTrustedConfig(app());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "read existing config: " + record() + " can be written by S-1-1-0");
}

}  // namespace
}  // namespace pelira
