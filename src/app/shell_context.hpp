#pragma once
// What the UI service needs from the shell it is bound to: events to the page, the
// dialogs only a shell can show, and quitting. Each shell implements it. The service
// calls it from the worker threads that serve the page's calls, never from the shell's
// user-interface thread, so a dialog may wait for the user there.

#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // Sends a named event to the page; data is the payload text (none for a bare event).
  // Safe to call from any thread. The run log calls it with its own lock held, so it
  // must not call back into the service; it should not block on the page either.
  virtual void emitEvent(const std::string& name, const std::optional<std::string>& data) = 0;
  // Native folder chooser with that title (no start folder, no filters). The chosen
  // path, "" when the user cancelled, nullopt when this shell has no chooser (the page
  // then asks for the path itself), or the chooser's error.
  virtual Result<std::optional<std::string>> chooseDirectory(const std::string& title) = 0;
  // Native message box with the default type and buttons; the answer is not needed.
  // false when this shell has none and the page must show the message itself.
  virtual bool showMessageBox(const std::string& title, const std::string& message) = 0;
  virtual void minimise() = 0;
  // Ends the program (the window closes; the browser shell's process exits). May return
  // before it has ended; the call that asked for it still gets its answer if it can.
  virtual void quit() = 0;
  // The credentials this shell hands out (the page's token and sessions), so that what
  // leaves the machine can be cleaned of them; none for a shell that has no such thing.
  virtual std::vector<std::string> credentials() const { return {}; }
};

}  // namespace pelira
