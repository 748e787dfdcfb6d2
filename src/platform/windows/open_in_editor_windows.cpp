#include <filesystem>
#include <system_error>

#include "platform/desktop_user.hpp"
#include "platform/host_defaults.hpp"
#include "platform/open_in_editor.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

Status openInTextEditor(ProcessRunner& runner, const std::string& file) {
  // Absolute, so that Notepad cannot take it for one of its "/" options.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(toWide(file), ec);
  return launchForDesktopUser(runner, systemToolPath("notepad"),
                              {ec ? file : fromWide(absolute.native())});
}

}  // namespace pelira
