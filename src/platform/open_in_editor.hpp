#pragma once
// Showing a text file to the user in an editor window.

#include <string>

#include "platform/process_runner.hpp"
#include "support/error.hpp"

namespace pelira {

// Opens `file` in the desktop's text editor, visibly, and does not wait for it.
// Fails with the start error when the editor cannot be started.
Status openInTextEditor(ProcessRunner& runner, const std::string& file);

}  // namespace pelira
