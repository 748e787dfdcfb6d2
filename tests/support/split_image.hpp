#pragma once
// An appliance cut into parts the way the file server publishes it.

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

}  // namespace pelira::testing
