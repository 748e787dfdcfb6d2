#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/file_copy.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

HANDLE osHandle(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

}  // namespace

// Windows has no call that appends a file's rest to another inside the system, so the
// bytes go through the buffer. The system's handles are used, not the C runtime's
// descriptors, so no text-mode translation can touch them.
Status appendRestOfFile(std::FILE* from, const std::string& fromPath, std::FILE* to,
                        const std::string& toPath, std::span<char> buffer) {
  HANDLE in = osHandle(from);
  HANDLE out = osHandle(to);
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buffer.data(), chunk, &n, nullptr)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {};
      return failf("read {}: {}", fromPath, windowsErrorText(error));
    }
    if (n == 0) return {};
    for (DWORD done = 0; done < n;) {
      DWORD written = 0;
      if (!::WriteFile(out, buffer.data() + done, n - done, &written, nullptr)) {
        return failf("write {}: {}", toPath, windowsErrorText(::GetLastError()));
      }
      done += written;
    }
  }
}

}  // namespace pelira
