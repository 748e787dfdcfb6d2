#include "pipeline/restart_advice.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/replace_file.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/boot_time.hpp"
#include "platform/host_path.hpp"
#include "support/parse_int.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr fs::perms kNotePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string notePath(const std::string& workDir) {
  return hostpath::join(workDir, "restart_advised");
}

long long secondsSinceEpoch(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Status recordRestartAdvice(const std::string& workDir, std::string_view why) {
  return replaceFileContents(notePath(workDir),
                             fmt::format("{}\n{}\n", secondsSinceEpoch(system_clock::now()), why),
                             kNotePerms);
}

std::string pendingRestartAdvice(const std::string& workDir) {
  const std::string path = notePath(workDir);
  const std::string note = readFileIfExists(path);
  if (note.empty()) return {};
  const auto lineEnd = note.find('\n');
  const auto given = parseLeadingInt(note);
  const std::string why(trimSpace(lineEnd == std::string::npos ? "" : note.substr(lineEnd + 1)));
  auto boot = hostBootTime();
  // A start within the same minute as the advice is not taken for a restart.
  if (given && boot && secondsSinceEpoch(*boot) > *given + 60) {
    std::error_code ec;
    fs::remove(fsPath(path), ec);
    return {};
  }
  return why.empty() ? std::string("restart advised") : why;
}

}  // namespace pelira
