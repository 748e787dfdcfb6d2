#pragma once
// Resolving a redirect's Location against the URL that answered with it (RFC 3986,
// section 5.2), for HTTP clients that follow redirects themselves.

#include <string>
#include <string_view>

namespace pelira {

// The target URL of `reference` seen from the absolute URL `base`. A reference that has
// a scheme of its own is taken as it is, dot segments removed from its path.
std::string resolveUrlReference(std::string_view base, std::string_view reference);

}  // namespace pelira
