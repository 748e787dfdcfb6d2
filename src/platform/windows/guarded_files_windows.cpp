/*
 * Creates folders, opens files and vets programs while refusing paths that lead through a reparse
 * point. A path is cleaned, split into levels from the volume's root down, and each existing level
 * is opened and inspected before the target itself is touched. Folder creation and the program
 * check then also read the access list and refuse when another account could write; opening a file
 * does not, so that part rests on the folder having been through ensureGuardedDir. Level handles
 * last until the function returns, while a HeldFile keeps its handle until released.
 */
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/guarded_files.hpp"
#include "platform/windows/folder_access.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/windows_path.hpp"

namespace pelira {
namespace {

DWORD attributesOf(const std::string& path) {
  return ::GetFileAttributesW(toWide(path).c_str());
}

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it has to be ruled out
// first.
bool isFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The reason a level could not be made, "" when it was made or is a folder already.
std::string makeLevel(const std::string& level, PSECURITY_DESCRIPTOR adminOnly) {
  // Passing the descriptor at creation means the folder never exists with inherited rights, not
  // even briefly.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), adminOnly, FALSE};
  if (::CreateDirectoryW(toWide(level).c_str(), &attributes)) return "";
  const DWORD error = ::GetLastError();
  // Another process may have made the level since the caller looked. A folder is accepted here,
  // and ensureGuardedDir inspects the finished path afterwards; a file in its place gives the "not
  // a directory" text.
  if (error == ERROR_ALREADY_EXISTS && isFolder(attributesOf(level))) return "";
  return error == ERROR_ALREADY_EXISTS ? fileErrorText(ERROR_DIRECTORY) : fileErrorText(error);
}

// Who besides the trusted accounts may write into the folder, or "".
Result<std::string> otherWriters(const std::string& path) {
  // The system allocates the descriptor, and the owner and list inside it are read in place, so it
  // has to live until describe() has made its text.
  LocalMemory descriptor;
  const DWORD got = ::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, descriptor.out());
  if (got != ERROR_SUCCESS) return fail(fileErrorText(got));
  // If our own SID cannot be read, null is passed and our account loses its exemption: the check
  // gets stricter, not looser.
  auto self = tokenUserSid();
  return otherWritersOf(descriptor.get(), self ? self->data() : nullptr).describe();
}

// One fopen-style mode split over the three calls that carry it out: CreateFileW, _open_osfhandle
// and _fdopen.
struct OpenMode {
  DWORD access = 0;
  DWORD disposition = 0;
  bool truncate = false;
  int crtFlags = 0;
  const char* stdioMode = "";
};

std::optional<OpenMode> parseMode(std::string_view mode) {
  if (mode == "rb") return OpenMode{GENERIC_READ, OPEN_EXISTING, false, _O_RDONLY, "rb"};
  // Truncation is a separate step rather than CREATE_ALWAYS, so that nothing is cut before the
  // opened file has proved not to be a link.
  if (mode == "wb") return OpenMode{GENERIC_WRITE, OPEN_ALWAYS, true, 0, "wb"};
  // The handle itself starts at offset 0; _O_APPEND makes the runtime move to the end before each
  // write.
  if (mode == "ab") return OpenMode{GENERIC_WRITE, OPEN_ALWAYS, false, _O_APPEND, "ab"};
  // CREATE_NEW already fails when the file exists, so the stream needs only plain "wb".
  if (mode == "wbx") return OpenMode{GENERIC_WRITE, CREATE_NEW, false, 0, "wb"};
  return std::nullopt;
}

// Opens without following a reparse point and refuses one: a symbolic link or a
// junction would send the write elsewhere.
Result<Handle> openPlainFile(const std::string& path, DWORD access, DWORD share,
                             DWORD disposition) {
  Handle file(::CreateFileW(toWide(path).c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(fileErrorText(::GetLastError()));
  // Devices (NUL and the like) have no links to follow.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return fail(fileErrorText(::GetLastError()));
  }
  // The flag above opened the link itself, so these attributes are the link's and not its
  // target's.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("is a symbolic link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("not a regular file");
  return file;
}

// The levels of an absolute path from its volume's root down: "C:\", "C:\a", "C:\a\b".
std::vector<std::string> levelsOf(const std::string& cleaned) {
  const std::string volume = windowspath::volumeName(cleaned);
  std::vector<std::string> levels;
  // Without a volume there is no root to start from, and the list stays empty.
  if (volume.empty()) return levels;
  std::string reached = volume + "\\";
  levels.push_back(reached);
  std::size_t start = volume.size();
  while (start < cleaned.size()) {
    while (start < cleaned.size() && windowspath::isSeparator(cleaned[start])) ++start;
    std::size_t end = start;
    while (end < cleaned.size() && !windowspath::isSeparator(cleaned[end])) ++end;
    // A trailing separator leaves end equal to start; without this test the last level would be
    // listed twice.
    if (end > start) {
      // The root already ends in a separator: "C:\" takes "a" directly to give "C:\a", which then
      // needs one before "b".
      if (!reached.ends_with('\\')) reached += '\\';
      reached += cleaned.substr(start, end - start);
      levels.push_back(reached);
    }
    start = end;
  }
  return levels;
}

// Each existing level of `cleaned`, opened without following a reparse point and held:
// while held, no level can be renamed, deleted or swapped for a junction. Fails with
// "<level> is a symbolic link or junction" or the system's reason; a missing level ends
// the walk (the caller makes it, or fails on it).
Result<std::vector<Handle>> holdLevels(const std::string& cleaned) {
  std::vector<Handle> held;
  for (const std::string& level : levelsOf(cleaned)) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attributes alone
    // keeps this working on levels whose contents we may not list.
    Handle h(::CreateFileW(toWide(level).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
      const DWORD error = ::GetLastError();
      // Nothing deeper can exist, so the result may hold fewer handles than the path has levels.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
      return failf("{}: {}", level, fileErrorText(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      return failf("{}: {}", level, fileErrorText(::GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return failf("{} is a symbolic link or junction", level);
    }
    held.push_back(std::move(h));
  }
  return held;
}

}  // namespace

Status ensureGuardedDir(const std::string& path) {
  if (path.empty()) return fail("dir path is empty");
  const std::string cleaned = windowspath::clean(path);
  // A junction at any level would send every later write elsewhere.
  if (auto held = holdLevels(cleaned); !held) {
    return failf("create dir {}: {}", path, held.error().message());
  }
  std::vector<std::string> missing;
  std::string level = cleaned;
  DWORD found = attributesOf(level);
  // Climbs to the nearest existing level. For C:\a\b\c where only C:\a exists, `missing` becomes
  // C:\a\b\c, C:\a\b and `level` stops at C:\a. The root is its own parent, which ends the loop on
  // a drive that is not there.
  while (found == INVALID_FILE_ATTRIBUTES && level != windowspath::dir(level)) {
    missing.push_back(level);
    level = windowspath::dir(level);
    found = attributesOf(level);
  }
  if (found != INVALID_FILE_ATTRIBUTES && !isFolder(found)) {
    return failf("create dir {}: {}", path, fileErrorText(ERROR_DIRECTORY));
  }
  if (!missing.empty()) {
    LocalMemory adminOnly;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kAdminOnlyFolderSddl, SDDL_REVISION_1, adminOnly.out(), nullptr)) {
      return failf("create dir {}: {}", path, windowsErrorText(::GetLastError()));
    }
    // Collected deepest first, so walked backwards: CreateDirectoryW needs the parent to exist.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (auto reason = makeLevel(*it, adminOnly.get()); !reason.empty()) {
        return failf("create dir {}: {}", path, reason);
      }
    }
  }
  // The first walk ended at the first missing level and its handles are closed by now. This one
  // covers the levels made since, by us or by another process.
  auto held = holdLevels(cleaned);
  if (!held) return failf("create dir {}: {}", path, held.error().message());
  // Applies to a folder that was already there as well: wider rights are reported to the user, not
  // changed.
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
  // Only the parent folders; the file's own entry is inspected by openPlainFile. A missing folder
  // does not fail here but in the open below.
  auto held = holdLevels(windowspath::dir(windowspath::clean(path)));
  if (!held) return failf("open {}: {}", path, held.error().message());
  // Shared like fopen's files: the log is read and rotated while it is open.
  auto file =
      openPlainFile(path, parsed->access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    parsed->disposition);
  if (!file) return failf("open {}: {}", path, file.error().message());
  // A freshly opened handle stands at offset 0, so this cuts the file to nothing. Devices have no
  // length to set and are left out.
  if (parsed->truncate && ::GetFileType(file->get()) == FILE_TYPE_DISK &&
      !::SetEndOfFile(file->get())) {
    return failf("open {}: {}", path, fileErrorText(::GetLastError()));
  }
  // On failure the handle is still ours and closes with `file`. On success closing the descriptor
  // closes it too, so it must be released before anything else can return.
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

Status checkTrustedProgram(const std::string& path) {
  const std::string cleaned = windowspath::clean(path);
  const std::string folder = windowspath::dir(cleaned);
  auto held = holdLevels(folder);
  if (!held) return failf("program {}: {}", path, held.error().message());
  // Sharing read only makes this fail while someone has the file open for writing, and keeps new
  // writers out until the check returns.
  auto file = openPlainFile(cleaned, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return failf("program {}: {}", path, file.error().message());
  // The folder counts as much as the file: whoever can write there could put another program under
  // the same name, however strict the file's own list is.
  for (const std::string& at : {folder, cleaned}) {
    auto who = otherWriters(at);
    if (!who) return failf("program {}: {}", path, who.error().message());
    if (!who->empty()) {
      return at == folder ? failf("program {}: folder {} can be written by {}", path, folder, *who)
                          : failf("program {}: {} can change it", path, *who);
    }
  }
  return {};
}

Result<HeldFile> HeldFile::hold(const std::string& path) {
  // Sharing read only: the run itself may open it, no one may write, rename or delete it.
  auto file = openPlainFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return failf("hold {}: {}", path, file.error().message());
  // openPlainFile lets devices through, and there is no content to hold in one.
  if (::GetFileType(file->get()) != FILE_TYPE_DISK)
    return failf("hold {}: not a regular file", path);
  // Ownership passes to the HeldFile, which stores the handle as an integer.
  return HeldFile(reinterpret_cast<std::intptr_t>(file->release()));
}

// -1 marks an empty hold, so a second call does nothing.
void HeldFile::release() noexcept {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace pelira
