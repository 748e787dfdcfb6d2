#include "support/split_image.hpp"

#include "support/md5_hex.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {

SplitImage splitImage(const std::string& image, const std::string& name, int count,
                      std::string_view separator) {
  SplitImage split;
  split.manifest = md5Hex(image) + std::string(separator) + name + "\n";
  const std::size_t partSize = image.size() / static_cast<std::size_t>(count) + 1;
  for (int i = 1; i <= count; ++i) {
    std::string partName = name + "." + std::to_string(i);
    std::string bytes = image.substr(static_cast<std::size_t>(i - 1) * partSize, partSize);
    split.manifest += md5Hex(bytes) + std::string(separator) + partName + "\n";
    split.parts.emplace_back(std::move(partName), std::move(bytes));
  }
  return split;
}

void writeSplitImage(const std::filesystem::path& dir, const std::string& image,
                     const std::string& name, int count) {
  const SplitImage split = splitImage(image, name, count);
  for (const auto& [partName, bytes] : split.parts) writeFile(dir / partName, bytes);
  writeFile(dir / (name + ".md5"), split.manifest);
}

}  // namespace pelira::testing
