#pragma once
// The path rules of the host the program is built for: callers write
// hostpath::join(...), hostpath::clean(...). The rule sets themselves live in support/.

#ifdef _WIN32
#include "support/windows_path.hpp"
namespace pelira {
namespace hostpath = windowspath;
}
#else
#include "support/posix_path.hpp"
namespace pelira {
namespace hostpath = posixpath;
}
#endif
