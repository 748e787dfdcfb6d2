#pragma once
// NO_PROXY in the proxy bypass syntax of Windows' HTTP client: entries separated by
// ";", "*" as a wildcard.

#include <string>
#include <string_view>

namespace pelira {

// Each NO_PROXY host (comma-separated, a leading dot ignored) bypasses the proxy for
// itself and every name below it; "*" alone bypasses it for all hosts.
std::string winHttpBypassList(std::string_view noProxy);

}  // namespace pelira
