#include "host_expectations.hpp"

namespace pelira::testing {

const char kHostTextEditor[] = "xdg-open";
const char kOpenDirectoryForWritingError[] = "is a directory";

}  // namespace pelira::testing
