#include <filesystem>
#include <system_error>

#include "platform/open_in_editor.hpp"
#include "platform/posix/desktop_opener.hpp"

namespace pelira {

Status openInTextEditor(ProcessRunner& runner, const std::string& file) {
  // xdg-open takes a leading "-" as an option and "name:rest" as a URL; an absolute path
  // is always a file.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return launchDesktopOpener(runner, ec ? file : absolute.string());
}

}  // namespace pelira
