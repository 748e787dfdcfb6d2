#include "host_expectations.hpp"

namespace pelira::testing {

const char kHostTextEditor[] = "notepad.exe";
// Windows refuses a directory with ERROR_ACCESS_DENIED.
const char kOpenDirectoryForWritingError[] = "permission denied";

}  // namespace pelira::testing
