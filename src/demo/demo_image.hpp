#pragma once
// The demo's image server content: an appliance cut into parts with its manifest, laid
// out as the real image server lays out a release.

#include <string>

#include "support/error.hpp"

namespace pelira {

// Writes <dir>/<imageName>.1 .. .<parts> and <dir>/<manifestName> ("<md5> <name>" for
// the whole image, then one line per part) from the appliance at ovaPath. Files already
// holding the same bytes are left alone.
Status writeDemoImage(const std::string& ovaPath, const std::string& dir,
                      const std::string& imageName, const std::string& manifestName, int parts);

}  // namespace pelira
