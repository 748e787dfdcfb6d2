#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/secret_file.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

// What a security descriptor's access list allows.
struct Access {
  bool protectedFromInheritance = false;
  std::vector<std::pair<std::vector<unsigned char>, ACCESS_MASK>> allowed;
  int otherEntries = 0;
};

Access accessIn(PSECURITY_DESCRIPTOR descriptor) {
  Access access;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.protectedFromInheritance = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++access.otherEntries;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    auto* sid = reinterpret_cast<unsigned char*>(&allowed->SidStart);
    access.allowed.emplace_back(
        std::vector<unsigned char>(sid, sid + ::GetLengthSid(reinterpret_cast<PSID>(sid))),
        allowed->Mask);
  }
  return access;
}

void expectOwnerOnly(const Access& access) {
  auto user = tokenUserSid();
  ASSERT_TRUE(user.has_value()) << user.error().message();
  EXPECT_TRUE(access.protectedFromInheritance);
  EXPECT_EQ(access.otherEntries, 0);
  ASSERT_EQ(access.allowed.size(), 1u);
  EXPECT_EQ(access.allowed[0].first, *user);
  EXPECT_EQ(access.allowed[0].second & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
}

// Wine does not keep a file's security descriptor: it makes one up from the Unix mode.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(SecretFileWindows, TheDescriptorHandedToTheSystemAdmitsOnlyThisUser) {
  OwnerOnlySecurity security;
  ASSERT_TRUE(security.init().has_value());
  expectOwnerOnly(accessIn(security.attributes()->lpSecurityDescriptor));
}

TEST(SecretFileWindows, ExactContentOwnerOnlyAndRemovedAtTheEnd) {
  const std::string secret("line one\r\nbinary\0byte", 21);
  std::string path;
  {
    auto file = SecretFile::create(secret);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    path = file->path();
    EXPECT_EQ(testing::readFile(std::filesystem::path(toWide(path))), secret);

    if (!underWine()) {
      PSECURITY_DESCRIPTOR stored = nullptr;
      ASSERT_EQ(
          ::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &stored),
          static_cast<DWORD>(ERROR_SUCCESS));
      expectOwnerOnly(accessIn(stored));
      ::LocalFree(stored);
    }

    auto other = SecretFile::create("", ".html");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->path(), path);
    EXPECT_TRUE(other->path().ends_with(".html")) << other->path();
  }
  EXPECT_EQ(::GetFileAttributesW(toWide(path).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace pelira
