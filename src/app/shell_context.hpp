#pragma once
// What the UI service needs from the shell it is bound to: events to the page, the
// dialogs only a shell can show, and quitting. Each shell implements it.

#include <optional>
#include <string>

#include "support/error.hpp"

namespace pelira {

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // Sends a named event to the page; data is the payload text (none for a bare event).
  // Safe to call from any thread.
  virtual void emitEvent(const std::string& name, const std::optional<std::string>& data) = 0;
  // Native folder chooser. The chosen path, "" when the user cancelled, or an error
  // when this shell has no chooser.
  virtual Result<std::string> chooseDirectory(const std::string& title,
                                              const std::string& startDir) = 0;
  // Native message box. false when this shell has none and the page must show it.
  virtual bool showMessageBox(const std::string& title, const std::string& message,
                              const std::string& kind) = 0;
  virtual void minimise() = 0;
  // Ends the program (the window closes; the browser shell's process exits).
  virtual void quit() = 0;
};

}  // namespace pelira
