#pragma once
// Helpers every step shares, and the step tags the page keys its progress on.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "log/logger.hpp"
#include "support/error.hpp"

namespace pelira {

namespace steptag {
inline constexpr std::string_view kPrepare = "[step:prepare]";
inline constexpr std::string_view kVirtualBox = "[step:virtualbox]";
inline constexpr std::string_view kVmImage = "[step:vmimage]";
inline constexpr std::string_view kVmImport = "[step:vmimport]";
inline constexpr std::string_view kNetwork = "[step:network]";
inline constexpr std::string_view kStartVm = "[step:startvm]";
inline constexpr std::string_view kInitVm = "[step:initvm]";
}  // namespace steptag

// Logs "<tag> <message>" at info; nothing when logger is null.
template <class... Args>
void logStepInfo(Logger* logger, std::string_view tag, fmt::format_string<Args...> format,
                 Args&&... args) {
  if (logger == nullptr) return;
  logger->infof("{} {}", tag, fmt::format(format, std::forward<Args>(args)...));
}

// True when path exists and is not a directory; false on any error.
bool fileExists(const std::string& path);
// Creates the directory tree writable by the administrators only, and refuses a folder
// other accounts can write to (see ensureGuardedDir). "dir path is empty" for "";
// "create dir <path>: <error>" on failure.
Status ensureDirExists(const std::string& path);
// Removes the file if it is there; any error is ignored.
void removeFileQuietly(const std::string& path);
// Whole file as text; empty on any error, a missing file included.
std::string readFileIfExists(const std::string& path);
// Whole file as text, or "open <path>: <reason>" / "read <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

}  // namespace pelira
