#pragma once
// The system's own dialogs, for shells that have none of their own.

#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelira {

// Lets the user pick a folder in the system's folder chooser titled `title`: the chosen
// folder, "" when the user cancels, nullopt where this host has no such chooser.
Result<std::optional<std::string>> chooseFolderNatively(const std::string& title);

// Shows `message` in the system's message box with one OK button and waits for it; false
// where this host has no such box.
bool showNativeMessageBox(const std::string& title, const std::string& message);

}  // namespace pelira
