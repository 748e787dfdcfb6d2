#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/guarded_files.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/windows_path.hpp"

namespace pelira {
namespace {

// Protected, so nothing is inherited: under C:\ProgramData the parent lets every user
// create files. Administrators and SYSTEM have full control, Users may read and list.
constexpr wchar_t kAdminOnlyDirSddl[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_ != nullptr) ::LocalFree(p_);
  }
  void** out() { return &p_; }
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

std::string sidText(PSID sid) {
  LocalMemory text;
  if (!::ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.out()))) return "?";
  return fromWide(static_cast<const wchar_t*>(text.get()));
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != 0;
}

// The administrators, the system, the installer service, and the user we run as.
bool trustedSid(PSID sid, const std::vector<unsigned char>& self) {
  if (isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinLocalSystemSid) ||
      isWellKnown(sid, WinCreatorOwnerSid)) {
    return true;
  }
  if (sidText(sid).starts_with("S-1-5-80-956008885-")) return true;  // TrustedInstaller
  return !self.empty() && ::EqualSid(sid, const_cast<unsigned char*>(self.data())) != 0;
}

// Who besides the trusted accounts may write into the folder, or "".
Result<std::string> otherWriters(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  const DWORD got = ::GetNamedSecurityInfoW(
      toWide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &owner, nullptr, &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()));
  if (got != ERROR_SUCCESS) return fail(windowsErrorText(got));
  auto self = tokenUserSid();
  const std::vector<unsigned char> selfSid = self ? *self : std::vector<unsigned char>{};
  if (owner != nullptr && !trustedSid(owner, selfSid)) return "its owner " + sidText(owner);
  if (dacl == nullptr) return std::string("everyone");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kWriteRights) != 0 && !trustedSid(sid, selfSid)) return sidText(sid);
  }
  return std::string();
}

Status makeLevel(const std::string& path) {
  LocalMemory descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          kAdminOnlyDirSddl, SDDL_REVISION_1,
          reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()), nullptr)) {
    return failf("create dir {}: {}", path, windowsErrorText(::GetLastError()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  if (::CreateDirectoryW(toWide(path).c_str(), &attributes)) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD found = ::GetFileAttributesW(toWide(path).c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  }
  return failf("create dir {}: {}", path, windowsErrorText(error));
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct OpenMode {
  DWORD access = 0;
  DWORD disposition = 0;
  bool truncate = false;
  int crtFlags = 0;
  const char* stdioMode = "";
};

std::optional<OpenMode> parseMode(std::string_view mode) {
  if (mode == "rb") return OpenMode{GENERIC_READ, OPEN_EXISTING, false, _O_RDONLY, "rb"};
  if (mode == "wb") return OpenMode{GENERIC_WRITE, OPEN_ALWAYS, true, 0, "wb"};
  if (mode == "ab") return OpenMode{GENERIC_WRITE, OPEN_ALWAYS, false, _O_APPEND, "ab"};
  if (mode == "wbx") return OpenMode{GENERIC_WRITE, CREATE_NEW, false, 0, "wb"};
  return std::nullopt;
}

// Opens without following a reparse point and refuses one: a symbolic link or a
// junction would send the write elsewhere.
Result<Handle> openPlainFile(const std::string& path, DWORD access, DWORD share,
                             DWORD disposition) {
  Handle file(::CreateFileW(toWide(path).c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(windowsErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return fail(windowsErrorText(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("is a symbolic link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("not a regular file");
  return file;
}

}  // namespace

Status ensureGuardedDir(const std::string& path) {
  if (path.empty()) return fail("dir path is empty");
  const std::string cleaned = windowspath::clean(path);
  std::vector<std::string> missing;
  for (std::string level = cleaned; !exists(level); level = windowspath::dir(level)) {
    missing.push_back(level);
    if (level == windowspath::dir(level)) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = makeLevel(*it); !made) return made;
  }
  const DWORD attributes = ::GetFileAttributesW(toWide(cleaned).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failf("create dir {}: {}", path, windowsErrorText(::GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return failf("create dir {}: {}", path, windowsErrorText(ERROR_DIRECTORY));
  }
  auto who = otherWriters(cleaned);
  if (!who) return failf("create dir {}: {}", path, who.error().message());
  if (!who->empty()) {
    return failf(
        "folder {} can be written by {}, not only by the administrators and you; choose another "
        "folder or take away their right to write there",
        path, *who);
  }
  return {};
}

Result<FilePtr> openGuardedFile(const std::string& path, const char* mode) {
  const auto parsed = parseMode(mode);
  if (!parsed) return failf("open {}: unsupported mode {}", path, mode);
  // Shared like fopen's files: the log is read and rotated while it is open.
  auto file =
      openPlainFile(path, parsed->access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    parsed->disposition);
  if (!file) return failf("open {}: {}", path, file.error().message());
  if (parsed->truncate && !::SetEndOfFile(file->get())) {
    return failf("open {}: {}", path, windowsErrorText(::GetLastError()));
  }
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(file->get()), parsed->crtFlags | _O_BINARY);
  if (fd < 0) return failf("open {}: cannot make a file descriptor", path);
  file->release();  // the descriptor owns it now
  std::FILE* stream = ::_fdopen(fd, parsed->stdioMode);
  if (stream == nullptr) {
    ::_close(fd);
    return failf("open {}: cannot make a stream", path);
  }
  return FilePtr(stream);
}

Result<HeldFile> HeldFile::hold(const std::string& path) {
  // Sharing read only: the run itself may open it, no one may write, rename or delete it.
  auto file = openPlainFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return failf("hold {}: {}", path, file.error().message());
  return HeldFile(reinterpret_cast<std::intptr_t>(file->release()));
}

HeldFile::HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

HeldFile::~HeldFile() {
  release();
}

void HeldFile::release() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace pelira
