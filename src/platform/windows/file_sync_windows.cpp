/*
 * Brings a stream's data to the disk in two stages, the C runtime's buffer first and then the
 * system's cache; reversed, bytes still in the runtime would miss the flush.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/file_sync.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

Status syncToStableStorage(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0) return failf("sync {}: {}", path, systemErrorText(errno));
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (!::FlushFileBuffers(handle)) {
    return failf("sync {}: {}", path, windowsErrorText(::GetLastError()));
  }
  return {};
}

}  // namespace pelira
