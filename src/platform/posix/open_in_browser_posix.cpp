/*
 * Opens a URL by passing it unchanged to the desktop opener.
 */
#include "platform/open_in_browser.hpp"
#include "platform/posix/desktop_opener.hpp"

namespace pelira {

Status openInBrowser(ProcessRunner& runner, const std::string& url) {
  return launchDesktopOpener(runner, url);
}

}  // namespace pelira
