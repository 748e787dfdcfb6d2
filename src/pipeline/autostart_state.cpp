#include "pipeline/autostart_state.hpp"

#include <filesystem>
#include <system_error>

#include "pipeline/replace_file.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/autostart.hpp"
#include "platform/code_pages.hpp"
#include "platform/host_path.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFailureNote = "autostart_error";
constexpr fs::perms kNotePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string notePath(const std::string& workDir) {
  return hostpath::join(workDir, std::string(kFailureNote));
}

}  // namespace

std::string autostartStatus(const AutostartTarget& target, ProcessRunner& runner,
                            const std::string& workDir) {
  auto enabled = autostartEnabled(target, runner);
  if (enabled && *enabled) return "on";
  // Written by an earlier run, perhaps one that kept a tool's words in its code page: read
  // like that tool's output, so the status stays UTF-8 whatever the note holds.
  const std::string note = std::string(trimSpace(
      textFromProgram(readFileIfExists(notePath(workDir)), OutputEncoding::ConsoleCodePage)));
  if (!note.empty()) return "error: " + note;
  if (!enabled) return "error: " + enabled.error().message();
  return "off";
}

Status recordAutostartFailure(const std::string& workDir, const std::string& reason) {
  return replaceFileContents(notePath(workDir), reason, kNotePerms);
}

Status clearAutostartFailure(const std::string& workDir) {
  std::error_code ec;
  const std::string path = notePath(workDir);
  fs::remove(fsPath(path), ec);
  if (ec) return failf("remove {}: {}", path, systemErrorText(ec));
  return {};
}

}  // namespace pelira
