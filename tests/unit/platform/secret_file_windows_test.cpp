#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_user.hpp"
#include "platform/secret_file.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/reader_folder_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"

namespace pelira {
namespace {

// What a security descriptor's access list allows.
struct Access {
  struct Allowed {
    std::vector<unsigned char> sid;
    ACCESS_MASK mask = 0;
    BYTE flags = 0;
  };
  bool protectedFromInheritance = false;
  std::vector<Allowed> allowed;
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
    access.allowed.push_back(
        {std::vector<unsigned char>(sid, sid + ::GetLengthSid(reinterpret_cast<PSID>(sid))),
         allowed->Mask, allowed->Header.AceFlags});
  }
  return access;
}

void expectOwnerOnly(const Access& access) {
  auto user = tokenUserSid();
  ASSERT_TRUE(user.has_value()) << user.error().message();
  EXPECT_TRUE(access.protectedFromInheritance);
  EXPECT_EQ(access.otherEntries, 0);
  ASSERT_EQ(access.allowed.size(), 1u);
  EXPECT_EQ(access.allowed[0].sid, *user);
  EXPECT_EQ(access.allowed[0].mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
}

// Another account than the one the tests run as; the access list takes any.
constexpr char kReaderSid[] = "S-1-5-21-1004336348-1177238915-682003330-1001";

std::vector<unsigned char> sidBytes(const char* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidA(text, &sid)) return {};
  auto* bytes = static_cast<unsigned char*>(sid);
  std::vector<unsigned char> out(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

// The reader may read and list, nothing more; the administrators everything; nobody else
// anything, and nothing comes from the parent folder. A folder's entries pass on to what is
// made in it.
void expectReaderAndAdministratorsOnly(const Access& access, bool folder = true) {
  constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                   FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  EXPECT_TRUE(access.protectedFromInheritance);
  EXPECT_EQ(access.otherEntries, 0);
  ASSERT_EQ(access.allowed.size(), 2u);
  int administrators = 0;
  int reader = 0;
  for (const auto& entry : access.allowed) {
    PSID sid = const_cast<unsigned char*>(entry.sid.data());
    if (folder) {
      EXPECT_EQ(entry.flags & kInherited, kInherited);
    }
    EXPECT_EQ(entry.flags & INHERITED_ACE, 0);
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      ++administrators;
      EXPECT_EQ(entry.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    } else if (entry.sid == sidBytes(kReaderSid)) {
      ++reader;
      EXPECT_EQ(entry.mask & FILE_GENERIC_READ, static_cast<ACCESS_MASK>(FILE_GENERIC_READ));
      EXPECT_EQ(entry.mask & kChanges, 0u) << std::hex << entry.mask;
    } else {
      ADD_FAILURE() << "an entry for someone else: " << sidText(sid);
    }
  }
  EXPECT_EQ(administrators, 1);
  EXPECT_EQ(reader, 1);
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

TEST(SecretFileWindows, TheReaderFolderDescriptorAdmitsTheReaderAndTheAdministratorsOnly) {
  ReaderFolderSecurity security;
  ASSERT_TRUE(security.init(kReaderSid).has_value());
  expectReaderAndAdministratorsOnly(accessIn(security.attributes()->lpSecurityDescriptor));

  // The reader's name is parsed as an identifier, never spliced into an access list.
  for (const char* notASid : {"", "张三", "S-1-5-21-1)(A;OICI;FA;;;WD", "BU", "WD"}) {
    ReaderFolderSecurity other;
    auto refused = other.init(notASid);
    ASSERT_FALSE(refused.has_value()) << notASid;
    EXPECT_EQ(refused.error().message(), std::string("not a security identifier: ") + notASid);
  }
}

TEST(SecretFileWindows, AFileForAnotherAccountSitsInAFolderOfItsOwnThatGoesWithIt) {
  DesktopUser reader;
  reader.sid = kReaderSid;
  std::wstring path;
  std::wstring folder;
  {
    auto file = SecretFile::createFor(reader, "<p>page</p>", ".html");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    path = toWide(file->path());
    folder = std::filesystem::path(path).parent_path().wstring();
    EXPECT_TRUE(path.ends_with(L".html"));
    EXPECT_EQ(testing::readFile(std::filesystem::path(path)), "<p>page</p>");
    // In the system's temp folder, where no other account can rename or list it.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(::GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(std::filesystem::path(folder).parent_path(),
              std::filesystem::path(windows) / L"Temp");

    if (!underWine()) {
      for (const auto& made : {folder, path}) {
        PSECURITY_DESCRIPTOR stored = nullptr;
        ASSERT_EQ(::GetNamedSecurityInfoW(made.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &stored),
                  static_cast<DWORD>(ERROR_SUCCESS));
        expectReaderAndAdministratorsOnly(accessIn(stored), made == folder);
        ::LocalFree(stored);
      }
    }
  }
  EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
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
