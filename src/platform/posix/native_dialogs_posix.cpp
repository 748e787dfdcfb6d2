#include "platform/native_dialogs.hpp"

namespace pelira {

// The window shell brings its own GTK dialogs; there is no system-wide one to fall back to.
Result<std::optional<std::string>> chooseFolderNatively(const std::string&) {
  return std::nullopt;
}

bool showNativeMessageBox(const std::string&, const std::string&) {
  return false;
}

}  // namespace pelira
