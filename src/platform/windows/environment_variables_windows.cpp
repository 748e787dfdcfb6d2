#include "platform/environment_variables.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// The system's own block, in UTF-16: the C runtime's copy holds the ANSI code page's
// rendering, which loses what that page cannot show.
class ProcessEnvironment final : public EnvironmentVariables {
 public:
  std::optional<std::string> lookup(const std::string& name) override {
    const std::wstring wideName = toWide(name);
    std::wstring value(64, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                          static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return fromWide(value);
      }
      value.resize(n);  // n counts the terminating zero here
    }
  }
};

}  // namespace

std::unique_ptr<EnvironmentVariables> makeHostEnvironmentVariables() {
  return std::make_unique<ProcessEnvironment>();
}

}  // namespace pelira
