#pragma once
// An appliance cut into parts the way the file server publishes it.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelira::testing {

struct SplitImage {
  std::vector<std::pair<std::string, std::string>> parts;  // name, bytes
  std::string manifest;  // "<md5><separator><name>" lines: the whole first, then each part
};

// image cut into `count` parts named "<name>.1" .. "<name>.<count>".
SplitImage splitImage(const std::string& image, const std::string& name, int count,
                      std::string_view separator = " ");
// The same written into dir: the parts, and the manifest as "<name>.md5".
void writeSplitImage(const std::filesystem::path& dir, const std::string& image,
                     const std::string& name, int count);

}  // namespace pelira::testing
