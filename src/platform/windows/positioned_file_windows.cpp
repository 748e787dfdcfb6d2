#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/positioned_file.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

HANDLE handleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// An offset for ReadFile and WriteFile: on a handle opened for synchronous use the call
// still waits, and the offset is the call's own, whatever another thread does.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

Status PositionedFile::writeAt(std::uint64_t offset, std::span<const char> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
    if (!::WriteFile(handleOf(file_.get()), bytes.data(), piece, &written, &where)) {
      return failf("write {}: {}", path_, windowsErrorText(::GetLastError()));
    }
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

Result<std::size_t> PositionedFile::readAt(std::uint64_t offset, std::span<char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED where = at(offset + done);
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
    if (!::ReadFile(handleOf(file_.get()), bytes.data() + done, piece, &got, &where)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return failf("read {}: {}", path_, windowsErrorText(error));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Status PositionedFile::resize(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handleOf(file_.get()), FileEndOfFileInfo, &end, sizeof(end))) {
    return failf("resize {}: {}", path_, windowsErrorText(::GetLastError()));
  }
  return {};
}

// Parts are written out of order, and NTFS fills everything between a file's valid data
// and a write past it with zeros first, which would write those bytes twice. A sparse file
// has no such gap to fill; where the volume cannot make one, the zeros are the cost.
Status PositionedFile::reserve(std::uint64_t size) {
  DWORD returned = 0;
  ::DeviceIoControl(handleOf(file_.get()), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                    nullptr);
  return resize(size);
}

Result<std::uint64_t> PositionedFile::size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handleOf(file_.get()), &size)) {
    return failf("read {}: {}", path_, windowsErrorText(::GetLastError()));
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Windows has no request to start writing back without waiting; its cache manager
// writes dirty pages by itself within seconds.
void PositionedFile::startWriteback(std::uint64_t, std::uint64_t) {}

Status PositionedFile::sync() {
  if (!::FlushFileBuffers(handleOf(file_.get()))) {
    return failf("sync {}: {}", path_, windowsErrorText(::GetLastError()));
  }
  return {};
}

}  // namespace pelira
